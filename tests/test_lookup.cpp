// Account lookups over the root's passwd, shadow and group files, and the
// made-up entries of domain users.
#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_user.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

// Each account tests one case: admin's comment field holds ";" and ",", eight has an eighth field,
// noshadow has no shadow line, and longhome's home is 41 characters, longer than the 31 a
// looked-up entry keeps.
const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "admin:x:1024:100:The ;,boss:/:/bin/sh\n"
    "eight:x:1030:100:c:/:/bin/sh:extra\n"
    "noshadow:x:1031:100::/:/bin/csh\n"
    "longhome:x:1032:100::/volume1/homes/a-very-long-home-directory:/bin/csh\n";
// longhome's shadow line ends with "::" instead of ":::", which gives it eight fields instead of
// nine; noshadow is missing on purpose.
const char kShadow[] =
    "root:$1$rt$hash:14000:0:99999:7:::\n"
    "admin:$1$ad$adminhash:14000:0:99999:7:::\n"
    "longhome:$1$lh$h:14000:0:99999:7::\n";

// Returns true as soon as any line contains text as a substring, so a check can match the start of
// a syslog message without its variable tail.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class LookupTest : public SandboxTest {
protected:
    // The base SetUp runs first so the sandbox exists before the account files are written into
    // it.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/passwd", kPasswd);
        sb.Write("/etc/shadow", kShadow);
        // The users group lists an empty member and nobody twice, and mapped carries seven fields
        // where a plain group has four.
        sb.Write("/etc/group",
                 "users:x:100:nobody,,admin,nobody\n"
                 "team:x:65536:nobody,admin,nobody\n"
                 "mapped:x:65537:nobody,nobody:3:orig:7\n");
    }
    // A winbind stand-in: -n gives a SID, -S a UID, -r a GID.
    void FakeWinbind(const std::string& uid = "20001", const std::string& gid = "30001") {
        // The script answers only the first argument; any other option exits 1, so a lookup that
        // asks something else fails.
        sb.ScriptTool("/usr/vexo/bin/wbinfo",
                      "case \"$1\" in -n) echo 'S-1-5-21-7 SID_USER (1)';; -S) echo " + uid +
                          ";; -r) echo " + gid + ";; *) exit 1;; esac");
    }
};

TEST_F(LookupTest, LocalUserIsFoundWithoutRegardToCaseAndKeepsItsStoredName) {
    struct passwd* pw = PpwVLIBGetLocalPwNam("ADMIN");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "admin");
    EXPECT_STREQ(pw->pw_passwd, "x");
    EXPECT_EQ(pw->pw_uid, 1024u);
    EXPECT_EQ(pw->pw_gid, 100u);
    EXPECT_STREQ(pw->pw_gecos, "The ;,boss");
    EXPECT_STREQ(pw->pw_dir, "/");
    EXPECT_STREQ(pw->pw_shell, "/bin/sh");

    // The shadow lookup puts the shadow hash into the same entry.
    pw = PpwVLIBGetLocalPwNamShadow("Admin");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "admin");
    EXPECT_STREQ(pw->pw_passwd, "$1$ad$adminhash");

    // Fixed storage cuts long fields silently.
    pw = PpwVLIBGetLocalPwNam("longhome");
    ASSERT_NE(pw, nullptr);
    // The 41-character home keeps its first 31 characters, with no error reported.
    EXPECT_EQ(strlen(pw->pw_dir), 31u);
    EXPECT_EQ(std::string(pw->pw_dir), std::string("/volume1/homes/a-very-long-home-directory").substr(0, 31));
}

TEST_F(LookupTest, LocalLookupRefusals) {
    const std::string name65(65, 'a');
    const std::string name64(64, 'a');
    // Names of 64 and 65 characters sit on either side of the length limit the lookups enforce.
    sb.Write("/etc/passwd", std::string(kPasswd) + name65 + ":x:1040:100::/:/bin/csh\n" + name64 +
                                ":x:1041:100::/:/bin/csh\n");
    // name65 also gets a shadow line, so the shadow lookup's refusal comes from the length and not
    // from a missing line.
    sb.Write("/etc/shadow", std::string(kShadow) + name65 + ":h:1:0:99999:7:::\n");
    struct Case {
        const char* name;
        int code;  // -1: any
    } cases[] = {
        {nullptr, VLIB_ERR_BAD_PARAM},
        {"", VLIB_ERR_BAD_PARAM},
        {"nobodyhere", VLIB_ERR_ACCOUNT_LINE},
        {"eight", VLIB_ERR_ACCOUNT_FORMAT},  // eight fields
        {name65.c_str(), -1},                // more than 64 characters
        {"root:x", VLIB_ERR_ACCOUNT_LINE},   // would match root's line by its prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        VLIBErrSet(0);
        EXPECT_EQ(PpwVLIBGetLocalPwNam(c.name), nullptr);
        // A code of -1 leaves the error value unchecked.
        if (c.code >= 0) {
            EXPECT_EQ(VLIBErrGet(), c.code);
        }
        EXPECT_EQ(PpwVLIBGetLocalPwNamShadow(c.name), nullptr);
    }
    // The 64-character name is at the limit and is still found.
    EXPECT_NE(PpwVLIBGetLocalPwNam(name64.c_str()), nullptr);
}

TEST_F(LookupTest, ShadowLookupFailures) {
    // The passwd line exists, but with no shadow line the combined lookup returns null and logs
    // the name.
    EXPECT_EQ(PpwVLIBGetLocalPwNamShadow("noshadow"), nullptr);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "cant get line by noshadow("));

    // Eight shadow fields: the name and the count are logged, never the hash.
    EXPECT_EQ(PpwVLIBGetLocalPwNamShadow("LongHome"), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ACCOUNT_FORMAT);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "shadow line of [longhome] has 8 entries format error"));
    // Every syslog line is scanned to confirm the shadow hash never appears.
    for (const auto& l : sb.SyslogLines()) EXPECT_EQ(l.find("$1$lh$h"), std::string::npos) << l;
}

TEST_F(LookupTest, PlainGroupIntoCallerBuffer) {
    int needed = 0;
    EXPECT_EQ(VLIBGetLocalGrNameR("USERS", nullptr, 0, &needed), 0);
    // The header plus five pointer slots, four members and a null terminator, then each string
    // with its terminator: users 6, x 2, nobody 7, empty 1, admin 6, nobody 7, which is 29 bytes.
    // The duplicate nobody is stored twice.
    const int expected = int(sizeof(struct group) + 5 * sizeof(char*)) + 6 + 2 + 7 + 1 + 6 + 7;
    EXPECT_EQ(needed, expected);

    // One byte short shows the size check is exact.
    std::vector<char> buf(size_t(needed) - 1);
    struct group* gr = reinterpret_cast<struct group*>(buf.data());
    VLIBErrSet(0);
    EXPECT_EQ(VLIBGetLocalGrNameR("users", gr, int(buf.size()), &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);

    // The call reuses needed. Filling with 0x55 means the strings and the null slot must be
    // written by the call and cannot come from zeroed memory.
    buf.assign(size_t(needed), '\x55');
    gr = reinterpret_cast<struct group*>(buf.data());
    // The fillers and empty entries are members here.
    ASSERT_EQ(VLIBGetLocalGrNameR("users", gr, needed, &needed), 4);
    EXPECT_STREQ(gr->gr_name, "users");
    EXPECT_STREQ(gr->gr_passwd, "x");
    EXPECT_EQ(gr->gr_gid, 100u);
    const char* members[] = {"nobody", "", "admin", "nobody"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(gr->gr_mem[i], members[i]);
    EXPECT_EQ(gr->gr_mem[4], nullptr);
    // The pointer array itself must lie inside the caller's buffer, not in separate storage.
    for (int i = 0; i < 5; ++i) {
        const char* p = reinterpret_cast<const char*>(gr->gr_mem + i);
        EXPECT_TRUE(p >= buf.data() && p < buf.data() + buf.size());
    }
}

TEST_F(LookupTest, GroupBufferRefusals) {
    int needed = 0;
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {nullptr, VLIB_ERR_BAD_PARAM},
        {"", VLIB_ERR_BAD_PARAM},
        {"mapped", VLIB_ERR_ACCOUNT_FORMAT},  // an extended line is no plain group
        {"absent", VLIB_ERR_ACCOUNT_LINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(VLIBGetLocalGrNameR(c.name, nullptr, 0, &needed), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
    }
    // A 16-character group name is refused as well; its error code is not checked.
    sb.Write("/etc/group", "sixteen-chars-ab:x:65540:nobody,nobody\n");
    EXPECT_EQ(VLIBGetLocalGrNameR("sixteen-chars-ab", nullptr, 0, &needed), -1);
    // A null needed pointer is refused even for a group that exists.
    EXPECT_EQ(VLIBGetLocalGrNameR("users", nullptr, 0, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(LookupTest, DomainUserEntry) {
    FakeWinbind();
    // The UID comes from the -S answer and the GID from -r; the name fills both pw_name and
    // pw_gecos, and home and shell are fixed.
    struct passwd* pw = PpwGetDomainPwNam("EXAMPLE\\bob");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "EXAMPLE\\bob");
    EXPECT_EQ(pw->pw_passwd, nullptr);
    EXPECT_EQ(pw->pw_uid, 20001u);
    EXPECT_EQ(pw->pw_gid, 30001u);
    EXPECT_STREQ(pw->pw_gecos, "EXAMPLE\\bob");
    EXPECT_STREQ(pw->pw_dir, "/");
    EXPECT_STREQ(pw->pw_shell, "/bin/csh");

    // The domain entry is separate from the local one.
    ASSERT_NE(PpwVLIBGetLocalPwNam("admin"), nullptr);
    // The domain entry still names bob after the local lookup, so the two lookups return different
    // storage.
    EXPECT_STREQ(pw->pw_name, "EXAMPLE\\bob");

    EXPECT_EQ(PpwGetDomainPwNam(nullptr), nullptr);
    EXPECT_EQ(PpwGetDomainPwNam(""), nullptr);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "PpwGetDomainPwNam("));
    // A 65-character name fails the character count, which is logged.
    EXPECT_EQ(PpwGetDomainPwNam(std::string(65, 'b').c_str()), nullptr);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "VLIBUnicodeUTF8StrCountChar fail"));
}

TEST_F(LookupTest, DomainUserWithoutIdsHasNoEntry) {
    FakeWinbind("0", "30001");  // a UID of 0 is refused by the id lookup
    EXPECT_EQ(PpwGetDomainPwNam("EXAMPLE\\bob"), nullptr);
}

TEST_F(LookupTest, DispatchByDomainMode) {
    FakeWinbind();
    // No smb.conf: the mode cannot be read.
    VLIBErrSet(0);
    // Without a readable mode, even a local name gets no entry.
    EXPECT_EQ(PpwGetPwNam("admin"), nullptr);
    EXPECT_EQ(PpwGetPwNam(nullptr), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity=user\n\tworkgroup=HOME\n");
    struct passwd* pw = PpwGetPwNam("admin");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_passwd, "$1$ad$adminhash");
    EXPECT_EQ(PpwGetPwNam("EXAMPLE\\bob"), nullptr);  // looked up locally

    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity=domain\n\tworkgroup=EXAMPLE\n");
    // In domain mode a name without a backslash is still looked up locally and gets its shadow
    // hash.
    pw = PpwGetPwNam("admin");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_passwd, "$1$ad$adminhash");
    // A name with a backslash now goes through winbind and gets the fixed home and shell.
    pw = PpwGetPwNam("EXAMPLE\\bob");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_dir, "/");
    EXPECT_STREQ(pw->pw_shell, "/bin/csh");
}

}  // namespace
