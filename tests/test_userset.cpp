// User writer: account-file lines of created, changed and renamed users, the
// all-or-nothing batch checks, the user limit, and the list rewriter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "accounts.h"
#include "support/sandbox.h"
#include "updt_migrate.h"
#include "vexo_crypt.h"
#include "vexo_netbkp.h"
#include "vexo_sysbackup.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_list.h"

namespace {

using vexo::test::Contains;

using vexo::test::SplitLines;

const char kSmbpw[] = "/usr/vexo/etc/private/smbpasswd";
const char kSmbConf[] = "/usr/vexo/etc/smb.conf";
// bob's stored hash. Passing it back as the password leaves the password as it is.
const char kBobHash[] = "$1$ab$0123456789abcdefghijkl";
// bob's whole smbpasswd line, compared in full to show that a change left its hash fields and LCT
// field alone.
const char kBobSmb[] =
    "bob:1026:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB:[U          ]:LCT-00000010:\n";

class UserSetTest : public vexo::test::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // A limit of 10 accounts allows creation here; tests that fill many UIDs raise it.
        sb.Write("/etc.defaults/vexoinfo.conf", "maxaccounts=\"10\"\n");
        // bob's description holds ";,", and his home and shell differ from the defaults a created
        // user gets.
        passwd_ =
            "root:x:0:0::/root:/bin/sh\n"
            "admin:x:1024:100:Admin:/:/bin/sh\n"
            "guest:x:1025:100::/:/bin/csh\n"
            "bob:x:1026:100:Bob;,B:/home/bob:/bin/sh\n";
        // bob alone has an expiry day, 20000.
        shadow_ =
            "root:*:1:0:99999:7:::\n"
            "admin:$1$zz$abcdefghijklmnopqrstuv:1:0:99999:7:::\n"
            "guest::1:0:99999:7:::\n"
            "bob:" + std::string(kBobHash) + ":5:0:99999:7::20000:\n";
        smbpw_ = std::string(
                     "admin:1024:CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC:DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD:[U          ]:LCT-00000001:\n") +
                 kBobSmb;
        sb.Write("/etc/passwd", passwd_);
        sb.Write("/etc/shadow", shadow_, 0600);
        sb.Write(kSmbpw, smbpw_, 0600);
        // staff names BOB in other letters and carl, who has no account. The write list names Bob
        // and ends in an empty item.
        sb.Write("/etc/group", "users:x:100:nobody,nobody\nstaff:x:65536:nobody,BOB,carl,nobody\n");
        sb.Write(kSmbConf, "[data]\n\tpath=/volume1/data\n\twrite list=nobody,Bob,carl,\n\tread list=nobody,nobody\n");
    }
    // Kept so tests can check that a refused call left each file unchanged byte for byte.
    std::string passwd_, shadow_, smbpw_;
};

// A null oldName makes a creation. Otherwise the record changes oldName, or renames it when name
// differs.
VEXOUSER Rec(const char* oldName, const char* name, const char* pw, const char* desc = nullptr,
                 const char* mail = nullptr, int expire = 0) {
    return vexo::test::UserRecord(oldName, name, pw, desc, mail, expire);
}

TEST_F(UserSetTest, CreatedUserGetsItsLinesInEveryAccountFile) {
    VEXOUSER u = Rec(nullptr, "carl", "secret", "C:arl", "carl@example.com");
    // Type 1 with one record. The result is the number of records set.
    ASSERT_EQ(VEXOUserSet(1, &u, 1), 1);
    const long today = long(vexo::plat::Now() / 86400);

    auto p = SplitLines(sb.Read("/etc/passwd"));
    ASSERT_EQ(p.size(), 5u);
    // The colon in "C:arl" is stored as ";,". A created user gets GID 100, home "/" and shell
    // /bin/csh.
    EXPECT_EQ(p[4], "carl:x:1027:100:C;,arl:/:/bin/csh");  // 1025 and 1026 are taken
    // The counter file records the UID that was handed out.
    EXPECT_EQ(sb.Read("/etc/curUID.conf"), "UID=1027\n");

    auto s = SplitLines(sb.Read("/etc/shadow"));
    ASSERT_EQ(s.size(), 5u);
    std::smatch m;
    // An MD5-crypt hash with a two-character salt and 22 hash characters, then the day of the
    // change and fixed aging fields with no expiry.
    ASSERT_TRUE(std::regex_match(s[4], m, std::regex(R"(carl:(\$1\$[0-9A-Za-z./]{2}\$[0-9A-Za-z./]{22}):(\d+):0:99999:7:::)")))
        << s[4];
    // today is the number of UTC days since the epoch, from Now()/86400.
    EXPECT_EQ(std::stol(m[2]), today);
    EXPECT_EQ(s[3], "bob:" + std::string(kBobHash) + ":5:0:99999:7::20000:");  // others untouched

    auto w = SplitLines(sb.Read(kSmbpw));
    // Three lines: admin, bob and carl. carl's line holds his UID, two 32-character hash fields,
    // the flags and an 8-digit LCT field.
    ASSERT_EQ(w.size(), 3u);
    // The LAN Manager hash is 32 'X' when the code page cannot take the password.
    EXPECT_TRUE(std::regex_match(w[2], std::regex("carl:1027:[0-9A-FX]{32}:[0-9A-F]{32}:\\[U          \\]:LCT-[0-9A-F]{8}:")))
        << w[2];
    // The mail file, absent before, gets one line.
    EXPECT_EQ(sb.Read("/etc/mail"), "carl=\"carl@example.com\"\n");
    // Secrets stay private; no copies left behind.
    EXPECT_EQ(sb.Read("/etc/shadow").find("secret"), std::string::npos);
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));
    EXPECT_FALSE(sb.Exists("/etc/shadow.tmp"));
    for (const auto& l : sb.SyslogLines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

// Users created in one call take UIDs one after the other from the counter,
// which ends on the last one handed out; when the UIDs run out midway, the
// counter keeps the ones already handed out and no account file changes.
TEST_F(UserSetTest, CreatedUsersTakeUidsInTurnAndTheCounterKeepsTheLast) {
    // The limit is high, so only the UIDs can run out.
    sb.Write("/etc.defaults/vexoinfo.conf", "maxaccounts=\"5000\"\n");
    sb.Write("/etc/curUID.conf", "UID=1030\n");
    // dan holds 1032, inside the range the counter walks through.
    passwd_ += "dan:x:1032:100::/:/bin/csh\n";
    sb.Write("/etc/passwd", passwd_);
    VEXOUSER three[] = {Rec(nullptr, "carl", "pw"), Rec(nullptr, "eve", "pw"), Rec(nullptr, "fay", "pw")};
    // Starting after 1030, the three users get 1031, then 1033 and 1034, since 1032 is taken. The
    // sort hides which record got which UID.
    ASSERT_EQ(VEXOUserSet(1, three, 3), 3);
    std::vector<std::string> uids;
    for (const std::string& line : SplitLines(sb.Read("/etc/passwd")))
        if (line.compare(0, 4, "carl") == 0 || line.compare(0, 3, "eve") == 0 || line.compare(0, 3, "fay") == 0)
            uids.push_back(line.substr(line.find(":x:") + 3, 4));
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, (std::vector<std::string>{"1031", "1033", "1034"}));  // 1032 is taken
    EXPECT_EQ(sb.Read("/etc/curUID.conf"), "UID=1034\n");

    // Only 1027 is left of 1024..2048.
    std::string full = passwd_;
    // passwd_ already holds 1024 to 1026 and dan's 1032. Adding every other UID up to 2048 leaves
    // only 1027 free.
    for (int uid = 1027; uid <= 2048; ++uid)
        if (uid != 1027 && uid != 1032) full += "u" + std::to_string(uid) + ":x:" + std::to_string(uid) + ":100::/:/bin/csh\n";
    sb.Write("/etc/passwd", full);
    sb.Write("/etc/curUID.conf", "UID=1026\n");
    const std::string shadow = sb.Read("/etc/shadow"), smbpw = sb.Read(kSmbpw);
    VEXOUSER two[] = {Rec(nullptr, "gil", "pw"), Rec(nullptr, "hal", "pw")};
    // gil would get 1027 and hal would find none, so the whole call fails.
    EXPECT_EQ(VEXOUserSet(1, two, 2), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_FREE_UID);
    EXPECT_EQ(sb.Read("/etc/curUID.conf"), "UID=1027\n");
    EXPECT_EQ(sb.Read("/etc/passwd"), full);
    EXPECT_EQ(sb.Read("/etc/shadow"), shadow);
    EXPECT_EQ(sb.Read(kSmbpw), smbpw);
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));
}

// The records' mail lines land as if each were set in turn: an unterminated
// last line is ended, a key in another letter case is a different key, and
// a rename between two creations moves its line after the first one's.
TEST_F(UserSetTest, MailLinesOfABatchLandInRecordOrder) {
    // The last line has no newline, and Carl differs from the carl created below only in case.
    sb.Write("/etc/mail", "bob=\"b@x\"\nCarl=\"old@x\"\ndan=\"d@x\"");
    VEXOUSER recs[] = {Rec(nullptr, "carl", "pw", nullptr, "c@x"), Rec("bob", "bobby", "pw"),
                       Rec(nullptr, "eve", "pw", nullptr, "e@x")};
    // carl's line is appended after the dan line, which now gets its newline. bob's line moves to
    // bobby after carl's, and eve's line comes last. Carl's line stays.
    ASSERT_EQ(VEXOUserSet(1, recs, 3), 3);
    EXPECT_EQ(sb.Read("/etc/mail"), "Carl=\"old@x\"\ndan=\"d@x\"\ncarl=\"c@x\"\nbobby=\"b@x\"\neve=\"e@x\"\n");

    // Without a file the first line makes it.
    unlink(sb.P("/etc/mail").c_str());
    VEXOUSER two[] = {Rec(nullptr, "fay", "pw", nullptr, "f@x"), Rec(nullptr, "gil", "pw", nullptr, "g@x")};
    ASSERT_EQ(VEXOUserSet(1, two, 2), 2);
    EXPECT_EQ(sb.Read("/etc/mail"), "fay=\"f@x\"\ngil=\"g@x\"\n");
}

TEST_F(UserSetTest, ChangeWithTheCurrentHashKeepsThePassword) {
    VEXOUSER u = Rec("bob", "bob", kBobHash, "New desc");
    ASSERT_EQ(VEXOUserSet(1, &u, 1), 1);
    const long today = long(vexo::plat::Now() / 86400);
    // The description is replaced and the home is kept, while the shell becomes /bin/csh.
    EXPECT_EQ(SplitLines(sb.Read("/etc/passwd"))[3], "bob:x:1026:100:New desc:/home/bob:/bin/csh");
    // The hash stays and the last-change day becomes today. The expiry 20000 is cleared because
    // the record gives 0.
    EXPECT_EQ(SplitLines(sb.Read("/etc/shadow"))[3],
              "bob:" + std::string(kBobHash) + ":" + std::to_string(today) + ":0:99999:7:::");
    EXPECT_EQ(SplitLines(sb.Read(kSmbpw))[1] + "\n", kBobSmb);  // hashes and last change kept

    // A new password reuses the stored salt and sets new sharing hashes.
    VEXOUSER v = Rec("bob", "bob", "other", nullptr, nullptr, 21000);
    ASSERT_EQ(VEXOUserSet(1, &v, 1), 1);
    const std::string sh = SplitLines(sb.Read("/etc/shadow"))[3];
    // The new hash keeps the "$1$ab$" salt from the stored line.
    EXPECT_EQ(sh.rfind("bob:$1$ab$", 0), 0u) << sh;
    EXPECT_NE(sh.find(":0:99999:7::21000:"), std::string::npos) << sh;
    const std::string w = SplitLines(sb.Read(kSmbpw))[1];
    // Both smbpasswd hashes and the LCT field are replaced.
    EXPECT_EQ(w.find("AAAAAAAA"), std::string::npos);
    EXPECT_EQ(w.find("LCT-00000010"), std::string::npos);
}

TEST_F(UserSetTest, RenameEditsListsInAnyCaseAndMovesTheMail) {
    sb.Write("/etc/mail", "bob=\"b@x.org\"\n");
    // The old name in other letters still finds the stored line.
    VEXOUSER u = Rec("BOB", "robert", kBobHash);
    ASSERT_EQ(VEXOUserSet(1, &u, 1), 1);
    // The description is empty because the record gives none; the home is kept.
    EXPECT_EQ(SplitLines(sb.Read("/etc/passwd"))[3], "robert:x:1026:100::/home/bob:/bin/csh");
    // The smbpasswd line keeps its hashes under the new name.
    EXPECT_EQ(SplitLines(sb.Read(kSmbpw))[1].rfind("robert:1026:AAAAAAAA", 0), 0u);
    // BOB in staff's list is rewritten too, matched in any letter case.
    EXPECT_EQ(sb.Read("/etc/group"), "users:x:100:nobody,nobody\nstaff:x:65536:nobody,robert,carl,nobody\n");
    // The trailing empty item keeps its comma.
    EXPECT_NE(sb.Read(kSmbConf).find("\twrite list=nobody,robert,carl,\n"), std::string::npos) << sb.Read(kSmbConf);
    // No address given: the stored one moves to the new name.
    EXPECT_EQ(sb.Read("/etc/mail"), "robert=\"b@x.org\"\n");

    VEXOUSER v = Rec("robert", "bob", kBobHash, nullptr, "new@x.org");
    ASSERT_EQ(VEXOUserSet(1, &v, 1), 1);
    // A given address replaces the one that was moved.
    EXPECT_EQ(sb.Read("/etc/mail"), "bob=\"new@x.org\"\n");
    // A user without an address gets none.
    VEXOUSER w = Rec("guest", "visitor", "");
    // Renaming a user who has no address, here with an empty password, adds no mail line.
    ASSERT_EQ(VEXOUserSet(1, &w, 1), 1);
    EXPECT_EQ(sb.Read("/etc/mail"), "bob=\"new@x.org\"\n");
}

TEST_F(UserSetTest, BatchChecksWriteNothingAndNameTheFailures) {
    VLIBSZLIST* failed = PslVLIBSzListAlloc(1024);
    // bob is renamed onto the existing admin in other letters, and nobody, who has no account, is
    // renamed to dan.
    VEXOUSER batch[] = {Rec(nullptr, "carl", "pw"), Rec("bob", "ADMIN", "pw"), Rec("nobody", "dan", "pw")};
    // The clash gives -3 with 0x1C00, and the list names only ADMIN, although the third record
    // alone gives -4 below.
    EXPECT_EQ(VEXOUserSetLocal(batch, 3, &failed), -3);
    EXPECT_EQ(VLIBErrGet(), 0x1C00);
    ASSERT_EQ(failed->nItem, 1);
    EXPECT_STREQ(SzVLIBSzListGet(failed, 0), "ADMIN");

    struct Case { VEXOUSER rec; int result; int code; };
    const Case cases[] = {
        {Rec(nullptr, "bad:name", "pw"), -2, 0x1A00},
        {Rec("nobody", "dan", "pw"), -4, 0x1D00},
    };
    for (const auto& c : cases) {
        VEXOUSER two[] = {Rec(nullptr, "carl", "pw"), c.rec};
        EXPECT_EQ(VEXOUserSetLocal(two, 2, &failed), c.result);
        EXPECT_EQ(VLIBErrGet(), c.code);
    }
    // A rename onto a name being created.
    VEXOUSER cross[] = {Rec(nullptr, "carl", "pw"), Rec("bob", "Carl", "pw")};
    // Renaming bob to Carl clashes with the carl being created. The reused list now starts with
    // BOB, the old name in upper case, so each call starts the list afresh.
    EXPECT_EQ(VEXOUserSetLocal(cross, 2, &failed), -5);
    EXPECT_EQ(VLIBErrGet(), 0x2F00);
    EXPECT_STREQ(SzVLIBSzListGet(failed, 0), "BOB");
    VLIBSzListFree(failed);

    // Every record fails.
    VEXOUSER none[] = {Rec("nobody", "x1", "pw"), Rec(nullptr, "", "pw")};
    // When no record passes, VEXOUserSet fails and logs. None of the files is written, and no mail
    // file is created.
    EXPECT_EQ(VEXOUserSet(1, none, 2), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "vexouser: VEXOUserSet(): no one is allowed to set"));
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
    EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
    EXPECT_EQ(sb.Read(kSmbpw), smbpw_);
    EXPECT_FALSE(sb.Exists("/etc/mail"));
    // Type 2 is refused before any record is read.
    EXPECT_EQ(VEXOUserSet(2, none, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// A name outside ASCII matches through the Unicode casing, in any letter
// case; the lines of such a user pass through a creation unchanged.
TEST_F(UserSetTest, NonAsciiNameExistsInAnyLetterCase) {
    // Adds a user whose name has a non-ASCII letter, with UID 1027.
    passwd_ += "j\xC3\xBCrgen:x:1027:100::/:/bin/csh\n";
    shadow_ += "j\xC3\xBCrgen:h:5:0:99999:7:::\n";
    smbpw_ += "j\xC3\xBCrgen:1027:A:B:[U          ]:LCT-1:\n";
    sb.Write("/etc/passwd", passwd_);
    sb.Write("/etc/shadow", shadow_, 0600);
    sb.Write(kSmbpw, smbpw_, 0600);
    VLIBSZLIST* failed = PslVLIBSzListAlloc(1024);
    // The upper-case form of that name counts as the same name, and it is listed as given.
    VEXOUSER batch[] = {Rec(nullptr, "carl", "pw"), Rec(nullptr, "J\xC3\x9CRGEN", "pw")};
    EXPECT_EQ(VEXOUserSetLocal(batch, 2, &failed), -3);
    EXPECT_EQ(VLIBErrGet(), 0x1C00);
    ASSERT_EQ(failed->nItem, 1);
    EXPECT_STREQ(SzVLIBSzListGet(failed, 0), "J\xC3\x9CRGEN");
    VLIBSzListFree(failed);

    VEXOUSER u = Rec(nullptr, "carl", "pw");
    ASSERT_EQ(VEXOUserSet(1, &u, 1), 1);
    // carl gets 1028, after the non-ASCII user's 1027. The earlier lines of all three files stay
    // byte for byte.
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_ + "carl:x:1028:100::/:/bin/csh\n");
    EXPECT_EQ(sb.Read("/etc/shadow").compare(0, shadow_.size(), shadow_), 0);
    EXPECT_EQ(sb.Read(kSmbpw).compare(0, smbpw_.size(), smbpw_), 0);
}

TEST_F(UserSetTest, LimitsAndCorruptFiles) {
    VEXOUSER u = Rec(nullptr, "carl", "pw");
    VLIBSZLIST* failed = PslVLIBSzListAlloc(1024);
    sb.Write("/etc.defaults/vexoinfo.conf", "");
    // Without maxaccounts, no creation is allowed: -6 with 0x1F00.
    EXPECT_EQ(VEXOUserSetLocal(&u, 1, &failed), -6);
    EXPECT_EQ(VLIBErrGet(), 0x1F00);
    // Changes need no room.
    VEXOUSER c = Rec("bob", "bob", kBobHash);
    // A change passes with 0, even with no limit set.
    EXPECT_EQ(VEXOUserSetLocal(&c, 1, &failed), 0);

    // Every candidate UID taken.
    sb.Write("/etc.defaults/vexoinfo.conf", "maxaccounts=\"5000\"\n");
    std::string all = passwd_;
    for (int uid = 1027; uid <= 2048; ++uid) all += "u" + std::to_string(uid) + ":x:" + std::to_string(uid) + ":100::/:/bin/csh\n";
    sb.Write("/etc/passwd", all);
    // With 5000 allowed but every UID from 1027 to 2048 taken, the creation fails with the same
    // code. passwd stays as it was, and no temporary file is left.
    EXPECT_EQ(VEXOUserSetLocal(&u, 1, &failed), -1);
    EXPECT_EQ(VLIBErrGet(), 0x1F00);
    EXPECT_EQ(sb.Read("/etc/passwd"), all);
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));

    // root with a UID other than 0.
    sb.Write("/etc/passwd", "root:x:5:0::/root:/bin/sh\n" + passwd_.substr(passwd_.find('\n') + 1));
    // A root line with UID 5 makes even a change fail, with 0x8100.
    EXPECT_EQ(VEXOUserSetLocal(&c, 1, &failed), -1);
    EXPECT_EQ(VLIBErrGet(), 0x8100);
    VLIBSzListFree(failed);
}

TEST_F(UserSetTest, GuestPasswordSwitchesAppleTalkGuestLogin) {
    sb.Write("/usr/vexo/etc/afpd.conf", "- -uamlist uams_guest.so,uams_clrtxt.so\n");
    VEXOUSER g = Rec("guest", "guest", "pw");
    ASSERT_EQ(VEXOUserSet(1, &g, 1), 1);
    // Giving guest a password replaces uams_guest.so with uams_noguest.so. Clearing the password
    // puts uams_guest.so back.
    EXPECT_EQ(sb.Read("/usr/vexo/etc/afpd.conf"), "- -uamlist uams_noguest.so,uams_clrtxt.so\n");
    g.szPasswd = "";
    ASSERT_EQ(VEXOUserSet(1, &g, 1), 1);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/afpd.conf"), "- -uamlist uams_guest.so,uams_clrtxt.so\n");
}

TEST_F(UserSetTest, NameTakenTwiceInOneBatchIsRefused) {
    struct Case {
        const char* what;
        std::vector<VEXOUSER> batch;
        std::vector<std::string> failed;
    } const cases[] = {
        {"two renames onto one name", {Rec("bob", "zed", kBobHash), Rec("guest", "ZED", "")}, {"BOB", "GUEST"}},
        {"a rename onto a created name", {Rec("bob", "Zed", kBobHash), Rec(nullptr, "zed", "pw")}, {"BOB"}},
        {"two creations of one name", {Rec(nullptr, "zed", "pw"), Rec(nullptr, "Zed", "pw")}, {"ZED"}},
        {"three creations", {Rec(nullptr, "zed", "a"), Rec(nullptr, "ann", "b"), Rec(nullptr, "ZED", "c"),
                             Rec(nullptr, "zeD", "d")}, {"ZED"}},
    };
    // The failed list holds upper-case names: the old names of clashing renames, or a created name
    // once, however many records repeat it. ann, in the last case, is not listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VLIBSZLIST* failed = PslVLIBSzListAlloc(1024);
        VLIBErrSet(0);
        EXPECT_EQ(VEXOUserSetLocal(c.batch.data(), int(c.batch.size()), &failed), -5);
        EXPECT_EQ(VLIBErrGet(), 0x2F00);
        std::vector<std::string> got;
        for (int i = 0; i < failed->nItem; ++i) got.push_back(SzVLIBSzListGet(failed, i));
        EXPECT_EQ(got, c.failed);
        VLIBSzListFree(failed);
        // The same batch sent through VEXOUserSet fails and touches no file, and the UID counter
        // file is not created.
        EXPECT_EQ(VEXOUserSet(1, c.batch.data(), int(c.batch.size())), -1);
        EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
        EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
        EXPECT_EQ(sb.Read(kSmbpw), smbpw_);
        EXPECT_FALSE(sb.Exists("/etc/curUID.conf"));
    }
}

TEST_F(UserSetTest, ValuesThatWouldBreakALineAreRefused) {
    sb.Write("/etc/mail", "bob=\"b@x.org\"\n");
    const std::string mail = sb.Read("/etc/mail");
    struct Case {
        const char* what;
        const char* pw;
        const char* desc;
        const char* mail;
    } const cases[] = {
        {"LF in the description", "pw", "one\nbob2:x:0:0::/:/bin/sh", nullptr},
        {"CR in the description", "pw", "a\rb", nullptr},
        {"ESC in the description", "pw", "\x1b[31mred", nullptr},
        {"tab in the description", "pw", "a\tb", nullptr},
        {"not a mail address", "pw", nullptr, "not-an-address"},
        {"LF in the mail address", "pw", nullptr, "a@b.org\nroot=\"x@y.org\""},
        {"no password", nullptr, nullptr, nullptr},
        {"LF in the password", "pw\nx", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Each value is tried as a creation of carl and as a change of bob.
        for (const char* oldName : {static_cast<const char*>(nullptr), "bob"}) {
            SCOPED_TRACE(std::string(c.what) + (oldName ? " (change)" : " (create)"));
            // Each refusal adds exactly one log line.
            const size_t logged = sb.SyslogLines().size();
            VEXOUSER u = Rec(oldName, oldName ? "bob" : "carl", c.pw, c.desc, c.mail);
            VLIBErrSet(0);
            EXPECT_EQ(VEXOUserSet(1, &u, 1), -1);
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
            EXPECT_EQ(sb.SyslogLines().size(), logged + 1);
            EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
            EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
            EXPECT_EQ(sb.Read(kSmbpw), smbpw_);
            EXPECT_EQ(sb.Read("/etc/mail"), mail);
        }
    }
    // An empty password and an empty address stay allowed.
    VEXOUSER ok = Rec(nullptr, "carl", "", "C. Arl", "");
    EXPECT_EQ(VEXOUserSet(1, &ok, 1), 1);
    // "C. Arl" is stored unchanged, and carl gets 1027.
    EXPECT_EQ(SplitLines(sb.Read("/etc/passwd"))[4], "carl:x:1027:100:C. Arl:/:/bin/csh");
}

TEST_F(UserSetTest, PasswordOfALockedAccountGetsAFreshSalt) {
    // Whatever the stored value is, the new line must hold an MD5-crypt hash that crypt reproduces
    // from the new password.
    for (const char* stored : {"!", "*", "!$1$ab$0123456789abcdefghijkl", "!!"}) {
        SCOPED_TRACE(stored);
        sb.Write("/etc/shadow", "root:*:1:0:99999:7:::\nbob:" + std::string(stored) + ":5:0:99999:7:::\n", 0600);
        VEXOUSER u = Rec("bob", "bob", "n3w pass");
        ASSERT_EQ(VEXOUserSet(1, &u, 1), 1);
        const std::string line = SplitLines(sb.Read("/etc/shadow"))[1];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(bob:(\$1\$[0-9A-Za-z./]{2}\$[0-9A-Za-z./]{22}):.*)")))
            << line;
        const std::string hash = m[1];
        // crypt with the stored hash as its setting recomputes that hash; equality shows the hash
        // belongs to "n3w pass".
        EXPECT_STREQ(crypt("n3w pass", hash.c_str()), hash.c_str());
    }
}

TEST_F(UserSetTest, ChangeWithoutAShadowLineFailsAndWritesNothing) {
    const std::string shadow = "root:*:1:0:99999:7:::\nadmin:$1$zz$abcdefghijklmnopqrstuv:1:0:99999:7:::\n";
    // bob has no shadow line.
    sb.Write("/etc/shadow", shadow, 0600);
    VLIBSZLIST* failed = PslVLIBSzListAlloc(1024);
    VEXOUSER batch[] = {Rec(nullptr, "carl", "pw"), Rec("bob", "bob", "new")};
    // The change fails the whole batch with SYSCALL, so carl's creation is not written either.
    EXPECT_EQ(VEXOUserSetLocal(batch, 2, &failed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SYSCALL);
    VLIBSzListFree(failed);
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
    EXPECT_EQ(sb.Read("/etc/shadow"), shadow);
    EXPECT_EQ(sb.Read(kSmbpw), smbpw_);
    // The UID counter stays unwritten, although carl came first in the batch.
    EXPECT_FALSE(sb.Exists("/etc/curUID.conf"));
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));
    EXPECT_FALSE(sb.Exists("/etc/shadow.tmp"));
}

// Files holding hashes end private (the rsync secrets in their group's
// mode) whatever mode they had before a writer replaced them: user creation
// and change, the administrator's passwords, deletion, a restored backup's
// password reset and the updater's system accounts. A link at the name is
// replaced, never written through.
TEST_F(UserSetTest, SecretFilesEndPrivateWhateverTheirOldMode) {
    const char kHtpasswd[] = "/usr/vexo/etc/.htpasswd";
    // smbstatus exits 0 with no output, and the rsync service script does nothing.
    sb.FakeTool("/usr/vexo/bin/smbstatus", 0, "");
    sb.FakeTool("/usr/vexo/etc/rc.d/S84rsyncd.sh");
    const std::string group = sb.Read("/etc/group"), smbConf = sb.Read(kSmbConf);
    // Each case starts from the same files, with curUID removed so that carol always gets 1027.
    auto reset = [&] {
        sb.Write("/etc/passwd", passwd_);
        sb.Write("/etc/shadow", shadow_, 0600);
        sb.Write(kSmbpw, smbpw_, 0600);
        sb.Write("/etc/group", group);
        sb.Write(kSmbConf, smbConf);
        sb.Write(kHtpasswd, "admin:$1$old$x\n", 0600);
        sb.Write(SZF_RSYNCD_CONF, "uid = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n");
        sb.Write(SZF_RSYNCD_SECRETS, "root:old|x\n", 0640);
        unlink(sb.P("/etc/curUID.conf").c_str());
    };
    VEXOUSER carol = Rec(nullptr, "carol", "pw"), bob = Rec("bob", "bob", "n3w"), admin = Rec("admin", "admin", "n3w");
    // The name array VEXOUserDelete takes.
    char* bobName[] = {const_cast<char*>("bob")};
    const std::string hash = "$1$cd$abcdefghijklmnopqrstuv", lm(32, 'E'), nt(32, 'F');
    // Each writer returns true on its success result: 1 for the set and delete calls, 0 for the
    // restore.
    const std::function<bool()> create = [&] { return VEXOUserSet(1, &carol, 1) == 1; },
                                change = [&] { return VEXOUserSet(1, &bob, 1) == 1; },
                                password = [&] { return VEXOUserSet(1, &admin, 1) == 1; },
                                remove = [&] { return VEXOUserDelete(1, bobName) == 1; },
                                restore = [&] { return VEXOImportUserResetPasswd("bob", hash.c_str(), lm.c_str(), nt.c_str()) == 0; };
    struct Case {
        const char* what;
        const char* file;
        int before, after;
        std::function<bool()> write;
        std::string holds, gone;  // text the file holds afterwards, and text it lost
    } cases[] = {
        {"create", "/etc/shadow", 0644, 0600, create, "carol:$1$", ""},
        {"create", kSmbpw, 0666, 0600, create, "carol:1027:", ""},
        {"change", "/etc/shadow", 0666, 0600, change, "bob:$1$", kBobHash},
        {"change", kSmbpw, 0644, 0600, change, "bob:1026:", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"admin", kHtpasswd, 0644, 0600, password, "admin:$1$", "$1$old$x"},
        {"admin", SZF_RSYNCD_SECRETS, 0666, 0640, password, "root:", "root:old|x"},
        {"delete", "/etc/shadow", 0644, 0600, remove, "admin:", "bob:"},
        {"delete", kSmbpw, 0666, 0600, remove, "admin:", "bob:"},
        {"restore", "/etc/shadow", 0644, 0600, restore, "bob:" + hash + ":", ""},
        {"restore", kSmbpw, 0666, 0600, restore, lm + ":" + nt, ""},
        {"updater", "/etc/shadow", 0644, 0600, [] { return UPDTFixFtpAccounts() == 0; }, "ftp:*:10933:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.file);
        reset();
        // The odd mode is set on the file just before the writer runs.
        ASSERT_EQ(chmod(sb.P(c.file).c_str(), mode_t(c.before)), 0);
        ASSERT_TRUE(c.write());
        struct stat st;
        // lstat reports on the name itself, so a link left at the name would fail the mode check.
        ASSERT_EQ(lstat(sb.P(c.file).c_str(), &st), 0);
        // Every file ends at 0600, except the rsync secrets at 0640.
        EXPECT_EQ(int(st.st_mode & 07777), c.after);
        const std::string text = sb.Read(c.file);
        EXPECT_NE(text.find(c.holds), std::string::npos) << text;
        if (!c.gone.empty()) {
            EXPECT_EQ(text.find(c.gone), std::string::npos) << text;
        }
    }

    reset();
    // /etc/shadow becomes a link to victim, which holds the same lines with mode 0644.
    sb.Write("/etc/victim", shadow_, 0644);
    unlink(sb.P("/etc/shadow").c_str());
    ASSERT_EQ(symlink(sb.P("/etc/victim").c_str(), sb.P("/etc/shadow").c_str()), 0);
    ASSERT_TRUE(create());
    struct stat st;
    ASSERT_EQ(lstat(sb.P("/etc/shadow").c_str(), &st), 0);
    // The name now holds a regular 0600 file with the new user, while victim keeps its text and
    // its mode.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(sb.Read("/etc/shadow").find("carol:$1$"), std::string::npos);
    EXPECT_EQ(sb.Read("/etc/victim"), shadow_);
    ASSERT_EQ(stat(sb.P("/etc/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

class RsyncAccountTest : public UserSetTest {
protected:
    void SetUp() override {
        UserSetTest::SetUp();
        sb.FakeTool("/usr/vexo/etc/rc.d/S84rsyncd.sh");
        // root is the only auth user, so the admin's password becomes root's secret.
        sb.Write(SZF_RSYNCD_CONF, "uid = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n");
        sb.Write(SZF_RSYNCD_SECRETS, "root:old|x\n", 0600);
    }
    // The secret the backup server keeps for a password.
    static std::string Secret(const std::string& pw) {
        // The secret is the hash, then "|", then the first pw.size() enciphered bytes of a buffer
        // one byte longer than the password. Either call failing gives "".
        char hash[64];
        std::vector<char> enc(pw.size() + 1);
        if (VEXONetBkpCryptPass(pw.c_str(), hash, sizeof hash) < 0 ||
            VEXOStrCrypt(pw.c_str(), enc.data(), int(enc.size())) < 0)
            return "";
        return std::string(hash) + "|" + std::string(enc.data(), pw.size());
    }
    // The three-argument string keeps the NUL, where a plain literal would end.
    static bool Storable(const std::string& secret) { return secret.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }
};

TEST_F(RsyncAccountTest, LongPasswordKeepsItsWholeSecret) {
    std::string pw(70, 'p');
    for (size_t i = 0; i < pw.size(); ++i) pw[i] = char('a' + i % 26);
    const std::string secret = Secret(pw);
    // The 13-character hash, the bar and all 70 enciphered bytes: 84 characters.
    ASSERT_EQ(secret.size(), 13u + 1 + 70);
    ASSERT_TRUE(Storable(secret));
    VEXOUSER u = Rec("admin", "admin", pw.c_str());
    ASSERT_EQ(VEXOUserSet(1, &u, 1), 1);
    // root's line carries the admin's new secret.
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "root:" + secret + "\n");
    for (const auto& l : sb.SyslogLines()) EXPECT_EQ(l.find(pw), std::string::npos) << l;
}

TEST_F(RsyncAccountTest, PasswordTheSecretsLineCannotHoldIsRefused) {
    // A password whose enciphered bytes hold a line break, and one whose
    // secret would pass 128 characters.
    std::string broken;
    // Tries passwords of 1 to 39 "q"s plus one printable character, until one has enciphered bytes
    // holding CR, LF or NUL.
    for (int n = 1; n < 40 && broken.empty(); ++n)
        for (char c = '!'; c <= '~' && broken.empty(); ++c) {
            const std::string pw = std::string(size_t(n), 'q') + c;
            if (!Storable(Secret(pw))) broken = pw;
        }
    ASSERT_FALSE(broken.empty());
    const std::string conf = sb.Read(SZF_RSYNCD_CONF);
    // 115 "k"s would give a secret of 13 + 1 + 115 = 129 characters, past 128. "pw\r\n" breaks the
    // line directly.
    for (const std::string& pw : {broken, std::string(115, 'k'), std::string("pw\r\n")}) {
        SCOPED_TRACE(pw.size());
        VEXOUSER u = Rec("admin", "admin", pw.c_str());
        EXPECT_EQ(VEXOUserSet(1, &u, 1), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "root:old|x\n");
        EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
        // NetBackupAuthUserSet refuses the same passwords and also leaves the secrets file as it
        // was.
        EXPECT_EQ(NetBackupAuthUserSet("admin", "admin", pw.c_str()), -1);
        EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "root:old|x\n");
    }
    // 114 characters still fit.
    VEXOUSER u = Rec("admin", "admin", std::string(114, 'k').c_str());
    // 13 + 1 + 114 = 128 characters. The check runs only when that secret holds no break.
    const std::string secret = Secret(std::string(114, 'k'));
    if (Storable(secret)) {
        EXPECT_EQ(VEXOUserSet(1, &u, 1), 1);
        EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "root:" + secret + "\n");
    }
}

TEST(UserListRewriter, ReplacesDropsAndKeepsTrailingComma) {
    VLIBSZHASH* map = PshVLIBSzHashAlloc(1024);
    // Keys are upper case and match names in any letter case. An empty value drops the name.
    VLIBSzHashSetValue(&map, "BOB", "robert");
    VLIBSzHashSetValue(&map, "CARL", "");
    struct Case { const char* in; int result; const char* out; };
    // Cases: carl is dropped, the trailing empty item is kept, and 0 means nothing matched, with
    // out not read.
    const Case cases[] = {
        {"bob,nobody", 1, "robert,nobody"},
        {"Bob,carl,nobody", 1, "robert,nobody"},
        {"dan,BOB,", 1, "dan,robert,"},
        {"dan,nobody", 0, nullptr},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        EXPECT_EQ(SDKIModUserInList(map, c.in, &out), c.result) << c.in;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
        free(out);
    }
    char* out = nullptr;
    // An empty list is an error.
    EXPECT_EQ(SDKIModUserInList(map, "", &out), -1);
    VLIBSzHashFree(map);
}

}  // namespace
