// Windows domain membership: the mode and name questions, the lookup files,
// the join account, and whole joins against fake net, wbinfo, kinit,
// nmblookup and winbindd, with the restore after a failing step.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_hash.h"

using vexo::test::SandboxTest;

namespace {

// The sandboxed smb.conf; tests read it before and after a refused or failed join and expect the
// same bytes.
const char kSmb[] = "/usr/vexo/etc/smb.conf";
const char kInfo[] = "/etc/vexoinfo.conf";
// The quote and the space would show if this password were split or quoted into a command line;
// the fake net sees it only through the PASSWD environment variable.
const char kSecret[] = "s3cr'et pw";

// Each test starts from a sandbox where the Samba daemons, killall, winbindd and wbinfo are fakes,
// grep, cp and mv run the host tools, and smb.conf is in user security with workgroup OFFICE.
class DomainTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // These are replaced by fakes so nothing real is started, stopped or queried; tests that
        // need output install their own FakeTool or ScriptTool later.
        for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall",
                              "/usr/vexo/sbin/winbindd", "/usr/vexo/bin/wbinfo"})
            sb.FakeTool(t);
        // PATH is pinned to /usr/bin:/bin so the script execs the host's grep; cp and mv below are
        // forwarded the same way.
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        // ps prints nothing and exits 0.
        sb.ScriptTool("/bin/ps", "true");
        sb.ScriptTool("/bin/cp", "PATH=/usr/bin:/bin exec cp \"$@\"");
        sb.ScriptTool("/bin/mv", "PATH=/usr/bin:/bin exec mv \"$@\"");
        sb.Mkdir(SZD_WIN_PRIVATE);
        // There are two nsswitch variants: a join leaves a copy of the domain one in
        // /etc/nsswitch.conf, and leaving a domain leaves the workgroup one; the tests check this
        // by content.
        sb.Write("/etc/nsswitch.conf.domain", "domain\n");
        sb.Write("/etc/nsswitch.conf.workgroup", "workgroup\n");
        sb.Write("/etc/passwd", "admin:x:1024:100::/home/admin:/bin/sh\n");
        sb.Write(kInfo, "runsamba=\"yes\"\n");
        // The default [global] has user security, workgroup OFFICE and no realm, so WINIQuery1
        // reports mode 0 and the name OFFICE.
        Smb("\tsecurity=user\n\tworkgroup=OFFICE\n");
    }
    // Writes a whole smb.conf: the given [global] lines followed by a fixed [public] share, so
    // each call replaces the file.
    void Smb(const std::string& global) const {
        sb.Write(kSmb, "[global]\n" + global + "[public]\n\tpath=/volume1/public\n");
    }
    // The winlock state file holds one line of the form function=message for the last recorded
    // step.
    std::string State() const { return sb.Read(SZF_WINLOCK_STATE); }
    // net: lookups by exit code, joins printing the given text; smb.ads and
    // the password it was given are kept for the test.
    void FakeNet(int ldap, int dc, const std::string& joinOut) const {
        // This is written before the script so that each join prints whatever the latest FakeNet
        // call set.
        sb.Write("/tmp/join.out", joinOut);
        sb.ScriptTool("/usr/vexo/bin/net",
                      "echo \"net $*\" >> " + sb.P("/tmp/net.log") + "\n"
                      "case \"$1 $2\" in\n"
                      "'lookup ldap') [ " + std::to_string(ldap) + " = 0 ] && echo 10.0.0.9:389; exit " +
                          std::to_string(ldap) + ";;\n"
                      "'ads info') echo 'Realm: EXAMPLE.LOCAL'; echo 'Server_time: 1700000000';;\n"
                      "'lookup dc') echo 10.0.0.8; exit " + std::to_string(dc) + ";;\n"
                      "'rpc join'|'ads join') prev=; for a; do [ \"$prev\" = -s ] && cp \"$a\" " +
                          sb.P("/tmp/smb.ads.seen") + "; prev=$a; done;"
                      " printf '%s' \"$PASSWD\" > " + sb.P("/tmp/passwd.seen") + "; cat " +
                          sb.P("/tmp/join.out") + ";;\n"
                      "esac\nexit 0");
    }
};

// Mode and name depend only on smb.conf: user security gives OFFICE and mode 0, ads gives the
// realm and mode 1, and with no security key both WINIQuery1 and IsDomainUG give -1.
TEST_F(DomainTest, ModeQueriesAndDomainNames) {
    char buf[64];
    int mode = -1;
    ASSERT_EQ(WINIQuery1(buf, sizeof buf, &mode), 0);
    EXPECT_STREQ(buf, "OFFICE");
    EXPECT_EQ(mode, 0);
    // With user security a backslash name still yields 1; under ads the same name yields 2 while a
    // plain name yields 1.
    EXPECT_EQ(IsDomainUG("EXAMPLE\\bob"), 1);
    EXPECT_EQ(BlWINISecurityIsADS(), 0);

    Smb("\tsecurity=ads\n\trealm=EXAMPLE.LOCAL\n\tworkgroup=EXAMPLE\n");
    ASSERT_EQ(WINIQuery1(buf, sizeof buf, &mode), 0);
    EXPECT_STREQ(buf, "EXAMPLE.LOCAL");
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(IsDomainUG("admin"), 1);
    EXPECT_EQ(IsDomainUG("EXAMPLE\\bob"), 2);
    EXPECT_EQ(BlWINISecurityIsADS(), 1);
    // EXAMPLE.LOCAL needs 14 bytes with its terminator, so a 4-byte buffer gets -1.
    EXPECT_EQ(WINIQuery1(buf, 4, &mode), -1);  // too small, never cut

    Smb("\tworkgroup=OFFICE\n");
    EXPECT_EQ(WINIQuery1(buf, sizeof buf, &mode), -1);
    EXPECT_EQ(IsDomainUG("bob"), -1);
}

TEST_F(DomainTest, NameChecksAndMapping) {
    // WINICheckName accepts a plain name with 0 and refuses a name containing any one of the
    // listed punctuation characters with -1.
    EXPECT_EQ(WINICheckName("WORKGROUP"), 0);
    for (const char* bad : {"WORK;GROUP", "A=B", "A\"B", "A>B", "A<B", "A*", "A+", "A:B", "A\\B", "A|B", "A?", "A,B"})
        EXPECT_EQ(WINICheckName(bad), -1) << bad;

    VLIBSZHASH* users = PshVLIBSzHashAlloc(256);
    VLIBSZHASH* groups = PshVLIBSzHashAlloc(256);
    // The users hash maps bare names and the groups hash maps @-prefixed names to their
    // domain-qualified form.
    ASSERT_GE(VLIBSzHashSetValue(&users, "bob", "EXAMPLE\\bob"), 0);
    ASSERT_GE(VLIBSzHashSetValue(&groups, "@staff", "@EXAMPLE\\staff"), 0);
    // Each comma-separated item is looked up: bob through users and @staff through groups. @bob is
    // not in groups and stays as written even though bob is in users, and carol is in neither.
    char* mapped = WINIMapNameList("bob,@staff,@bob,carol", users, groups);
    ASSERT_NE(mapped, nullptr);
    EXPECT_STREQ(mapped, "EXAMPLE\\bob,@EXAMPLE\\staff,@bob,carol");
    // The result is heap memory owned by the caller and released with free.
    free(mapped);
    // An empty list gives an empty string, not null; only a null list gives null.
    mapped = WINIMapNameList("", users, groups);
    ASSERT_NE(mapped, nullptr);
    EXPECT_STREQ(mapped, "");
    free(mapped);
    EXPECT_EQ(WINIMapNameList(nullptr, users, groups), nullptr);
    VLIBSzHashFree(users);
    VLIBSzHashFree(groups);
}

// Each line of the address files is reduced to its address: ports are dropped, non-address lines
// are skipped, and the kept addresses are joined with commas. The result is 1 when an address is
// found and -1 when there is none or no room.
TEST_F(DomainTest, AddressListsKeepOnlyAddresses) {
    char buf[64];
    sb.Write(SZF_DOMAIN_KDC_IP, "10.0.0.1:389\n10.0.0.2:389\n");
    EXPECT_EQ(VEXOWinIGetKDCIP(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "10.0.0.1,10.0.0.2");
    EXPECT_EQ(VEXOWinIGetKDCIP(buf, 8), -1);
    // The last line without a line end keeps its last digit.
    sb.Write(SZF_DOMAIN_PDC_IP, "garbage\n10.0.0.300\n10.0.0.8");
    EXPECT_EQ(VEXOWinIGetPDCIP(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "10.0.0.8");
    sb.Write(SZF_DOMAIN_PDC_IP, "none\n");
    EXPECT_EQ(VEXOWinIGetPDCIP(buf, sizeof buf), -1);
    // The PDC failure does not touch the KDC file, which still yields its addresses.
    EXPECT_EQ(VEXOWinIGetKDCIP(buf, sizeof buf), 1);
    unlink(sb.P(SZF_DOMAIN_KDC_IP).c_str());
    // A missing file gives -1, the same as a file with no addresses.
    EXPECT_EQ(VEXOWinIGetKDCIP(buf, sizeof buf), -1);
}

// WINISetAccount replaces any old file with user%password at mode 0600. WINIGetAccount splits at
// the first %, so a % inside the password survives: admin%p%w gives admin and p%w.
TEST_F(DomainTest, AccountFileIsPrivateAndSplitsAtPercent) {
    sb.Write(SZF_DOMAIN_ACCOUNT, "old", 0644);
    char user[] = "admin", pw[] = "p%w";
    // The initializer order is join flag, name, user, password, KDC address; storing the account
    // does not need the name.
    VEXOWINJOIN req = {1, nullptr, user, pw, nullptr};
    ASSERT_EQ(WINISetAccount(&req), 0);
    struct stat st;
    ASSERT_EQ(stat(sb.P(SZF_DOMAIN_ACCOUNT).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.Read(SZF_DOMAIN_ACCOUNT), "admin%p%w");
    VEXOWINJOIN got = {};
    ASSERT_EQ(WINIGetAccount(&got), 0);
    EXPECT_STREQ(got.szUser, "admin");
    EXPECT_STREQ(got.szPassword, "p%w");
    sb.Write(SZF_DOMAIN_ACCOUNT, "");
    // An empty account file gives -1.
    EXPECT_EQ(WINIGetAccount(&got), -1);
}

// A symlink at the account path is replaced, not followed: the target keeps its mode 0644 and its
// text, and the path becomes a regular 0600 file.
TEST_F(DomainTest, AccountFileNeverWritesThroughALink) {
    sb.Write("/etc/victim", "victim\n", 0644);
    ASSERT_EQ(symlink(sb.P("/etc/victim").c_str(), sb.P(SZF_DOMAIN_ACCOUNT).c_str()), 0);
    char user[] = "admin", pw[] = "pw";
    VEXOWINJOIN req = {1, nullptr, user, pw, nullptr};
    ASSERT_EQ(WINISetAccount(&req), 0);
    struct stat st;
    ASSERT_EQ(stat(sb.P("/etc/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(sb.Read("/etc/victim"), "victim\n");
    ASSERT_EQ(lstat(sb.P(SZF_DOMAIN_ACCOUNT).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.Read(SZF_DOMAIN_ACCOUNT), "admin%pw");

    // The backup copy is private from its creation: after every copy step of
    // the backup its mode is looked at.
    sb.Write(SZF_DOMAIN_ACCOUNT, "old%acc", 0644);
    const std::string bak = sb.P(SZF_DOMAIN_ACCOUNT_BAK);
    // The cp wrapper runs the real cp, then appends the backup's octal mode to bakmodes whenever
    // the backup exists, and keeps cp's exit status.
    sb.ScriptTool("/bin/cp", "PATH=/usr/bin:/bin cp \"$@\"; r=$?; [ -e '" + bak + "' ] && stat -c %a '" + bak +
                                 "' >> '" + sb.P("/tmp/bakmodes") + "'; exit $r");
    ASSERT_EQ(WINIBackupFiles(), 0);
    // Every recorded mode must be 600; if there is no bakmodes file, the loop checks nothing.
    for (const auto& mode : vexo::test::SplitLines(sb.Exists("/tmp/bakmodes") ? sb.Read("/tmp/bakmodes") : ""))
        EXPECT_EQ(mode, "600");
    ASSERT_EQ(stat(bak.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.Read(SZF_DOMAIN_ACCOUNT_BAK), "old%acc");

    // An account file that is a link is not copied at all.
    unlink(sb.P(SZF_DOMAIN_ACCOUNT).c_str());
    ASSERT_EQ(symlink(sb.P("/etc/victim").c_str(), sb.P(SZF_DOMAIN_ACCOUNT).c_str()), 0);
    // With a link at the account path the backup is refused with -1 and no backup file appears.
    EXPECT_EQ(WINIBackupFiles(), -1);
    EXPECT_FALSE(sb.Exists(SZF_DOMAIN_ACCOUNT_BAK));
}

TEST_F(DomainTest, StateFileHoldsOneLine) {
    // Each set replaces the file, so only the later key remains, and the newline in the message
    // becomes a space.
    ASSERT_EQ(ErrWINIState1Set("VEXOWinJoin1", "start"), 0);
    ASSERT_EQ(ErrWINIState1Set("WINIDoKrb5Login", "bad\npassword"), 0);
    EXPECT_EQ(State(), "WINIDoKrb5Login=bad password\n");
    char key[32], value[32];
    // Get splits the stored line at = into the key and value buffers.
    ASSERT_EQ(ErrWINIState1Get(key, sizeof key, value, sizeof value), 0);
    EXPECT_STREQ(key, "WINIDoKrb5Login");
    EXPECT_STREQ(value, "bad password");
}

// Validation comes before anything is backed up or written. An invalid KDC address and an invalid
// workgroup name each give -1, a state line naming the reason, no smb.conf backup and an unchanged
// smb.conf.
TEST_F(DomainTest, RefusedRequestsChangeNothing) {
    const std::string before = sb.Read(kSmb);
    char name[] = "example.local", user[] = "admin", pw[] = "pw", kdc[] = "10.0.0.300";
    VEXOWINJOIN req = {1, name, user, pw, kdc};
    EXPECT_EQ(VEXOWinJoin1(&req), -1);
    EXPECT_EQ(State(), "VEXOWinJoin1=Invalid KDC ip.\n");
    EXPECT_FALSE(sb.Exists(SZF_SMB_CONF_BAK));

    char wg[] = "WORK;GROUP";
    VEXOWINJOIN leave = {0, wg, user, pw, nullptr};
    EXPECT_EQ(VEXOWinJoin1(&leave), -1);
    EXPECT_EQ(State(), "VEXOWinJoin1=Invalid workgroup name.\n");
    EXPECT_EQ(sb.Read(kSmb), before);
}

// The LDAP lookup fails and a DC is found, so the join takes the NT form. net sees an smb.ads with
// security=domain, the short name EXAMPLE from example.local and realm=*, and gets the password
// only through PASSWD.
TEST_F(DomainTest, NtJoinUsesShortNameAndKeepsPasswordOffArgv) {
    FakeNet(1, 0, "Joined domain EXAMPLE.\n");
    char name[] = "example.local", user[] = "admin";
    std::string pw = kSecret;
    // &pw[0] gives the mutable char* the request needs, and the string keeps the secret alive for
    // the call.
    VEXOWINJOIN req = {1, name, user, &pw[0], nullptr};
    ASSERT_EQ(VEXOWinJoin1(&req), 0) << State();
    EXPECT_EQ(State(), "VEXOWinJoin1=success\n");
    // smb.ads holds only [global] lines, without the tab indent that smb.conf uses.
    EXPECT_EQ(sb.Read("/tmp/smb.ads.seen"), "[global]\nsecurity=domain\nworkgroup=EXAMPLE\nrealm=*\n");
    EXPECT_EQ(sb.Read("/tmp/passwd.seen"), kSecret);
    const std::string smb = sb.Read(kSmb);
    EXPECT_NE(smb.find("\tsecurity=domain\n"), std::string::npos);
    EXPECT_NE(smb.find("\tworkgroup=EXAMPLE\n"), std::string::npos);
    // The domain nsswitch variant is copied into place.
    EXPECT_EQ(sb.Read("/etc/nsswitch.conf"), "domain\n");
    EXPECT_EQ(sb.Read(SZF_DOMAIN_ACCOUNT), std::string("admin%") + kSecret);
    // The temporary smb.ads is removed once the join ends.
    EXPECT_FALSE(sb.Exists(SZF_SMB_ADS));
    // The secret is in no argument vector and no log line.
    EXPECT_EQ(sb.Read("/tmp/net.log").find("s3cr"), std::string::npos);
    for (const std::string& l : sb.ToolCalls()) EXPECT_EQ(l.find("s3cr"), std::string::npos) << l;
    for (const std::string& l : sb.SyslogLines()) EXPECT_EQ(l.find("s3cr"), std::string::npos) << l;
}

TEST_F(DomainTest, NtJoinFailuresLeaveTheirReason) {
    struct Case { int dc; std::string out; std::string state; };
    const std::vector<Case> cases = {
        {1, "", "VEXOWinJoin1=Neither LDAP server nor PDC can be found.\n"},
        {0, "Could not join\r\nBad password!\n", "WINICheckAndJoinDomain=Could not join.Bad password.\n"},
    };
    for (const Case& c : cases) {
        // FakeNet is rewritten for each case, and the LDAP lookup always fails here.
        FakeNet(1, c.dc, c.out);
        const std::string before = sb.Read(kSmb);
        char name[] = "example.local", user[] = "admin", pw[] = "pw";
        VEXOWINJOIN req = {1, name, user, pw, nullptr};
        EXPECT_EQ(VEXOWinJoin1(&req), -1);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(sb.Read(kSmb), before);
        EXPECT_FALSE(sb.Exists(SZF_DOMAIN_ACCOUNT));
    }
}

TEST_F(DomainTest, KerberosFailureRestoresEveryFile) {
    FakeNet(0, 0, "");
    sb.FakeTool("/usr/vexo/bin/nmblookup", 0,
                "Looking up status of 10.0.0.9\n\tEXAMPLE        #1c$ - #GROUP$ B #ACTIVE$\n");
    sb.ScriptTool("/usr/vexo/sbin/kinit", "cat > /dev/null; echo 'kinit: Password incorrect.' >&2; exit 1");
    sb.Write(SZF_DOMAIN_USER, "old users\n");
    sb.Write(SZF_DOMAIN_ACCOUNT, "old%acc", 0600);
    const std::string smb = sb.Read(kSmb);
    char name[] = "example.local", user[] = "admin", pw[] = "pw", kdc[] = "10.0.0.9";
    VEXOWINJOIN req = {1, name, user, pw, kdc};
    EXPECT_EQ(VEXOWinJoin1(&req), -1);
    EXPECT_EQ(State(), "WINIDoKrb5Login=kinit: Password incorrect\n");
    EXPECT_EQ(sb.Read(kSmb), smb);
    EXPECT_EQ(sb.Read(SZF_DOMAIN_USER), "old users\n");
    EXPECT_EQ(sb.Read(SZF_DOMAIN_ACCOUNT), "old%acc");
    EXPECT_FALSE(sb.Exists(SZF_DOMAIN_WORKGROUP));  // made by this join, removed again
    // krb5.conf is not among the restored files: it keeps the kdc line written for 10.0.0.9.
    EXPECT_NE(sb.Read(SZF_KRB5_CONF).find("\tkdc = 10.0.0.9\n"), std::string::npos);
}

// WINICheckAndJoinDomain judges the join by net's printed text. A null request gives -1,
// short-domain-name output counts as success, and a "Failed to join" line fails, becomes the state
// message, and smb.ads is removed.
TEST_F(DomainTest, AdJoinOutputJudging) {
    EXPECT_EQ(WINICheckAndJoinDomain(nullptr, 1), -1);
    // The workgroup file is written first, in the form Workgroup: NAME.
    sb.Write(SZF_DOMAIN_WORKGROUP, "Workgroup: EXAMPLE\n");
    char name[] = "EXAMPLE.LOCAL";
    VEXOWINJOIN req = {1, name, nullptr, nullptr, nullptr};
    FakeNet(0, 0, "Using short domain name -- EXAMPLE\n");
    EXPECT_EQ(WINICheckAndJoinDomain(&req, 1), 0);
    FakeNet(0, 0, "Failed to join domain: no logon servers\n");
    EXPECT_EQ(WINICheckAndJoinDomain(&req, 1), -1);
    EXPECT_EQ(State(), "WINICheckAndJoinDomain=Failed to join domain: no logon servers\n");
    EXPECT_FALSE(sb.Exists(SZF_SMB_ADS));
}

// Leaving (flag 0) with the name office switches smb.conf to user security, empties realm,
// upper-cases the workgroup to OFFICE and copies the workgroup nsswitch variant.
TEST_F(DomainTest, LeavingAnAdDomainClearsRealm) {
    Smb("\tsecurity=ads\n\trealm=EXAMPLE.LOCAL\n\tworkgroup=EXAMPLE\n");
    char name[] = "office", user[] = "admin", pw[] = "pw";
    VEXOWINJOIN req = {0, name, user, pw, nullptr};
    ASSERT_EQ(VEXOWinJoin1(&req), 0) << State();
    const std::string smb = sb.Read(kSmb);
    EXPECT_NE(smb.find("\tsecurity=user\n"), std::string::npos) << smb;
    EXPECT_NE(smb.find("\trealm=\n"), std::string::npos) << smb;
    EXPECT_NE(smb.find("\tworkgroup=OFFICE\n"), std::string::npos) << smb;
    EXPECT_EQ(sb.Read("/etc/nsswitch.conf"), "workgroup\n");
}

// When wbinfo succeeds, its output becomes the domain user list. When it fails, the previous list
// stays even if wbinfo printed partial output.
TEST_F(DomainTest, DomainListsAndShareCache) {
    sb.FakeTool("/usr/vexo/bin/wbinfo", 0, "EXAMPLE\\bob\n");
    ASSERT_EQ(VEXOWinGetDomainUG(0), 0);
    EXPECT_EQ(sb.Read(SZF_DOMAIN_USER), "EXAMPLE\\bob\n");
    // Argument 2 is refused with -1 although wbinfo would succeed.
    EXPECT_EQ(VEXOWinGetDomainUG(2), -1);
    sb.FakeTool("/usr/vexo/bin/wbinfo", 1, "partial\n");
    EXPECT_EQ(VEXOWinGetDomainUG(0), -1);
    EXPECT_EQ(sb.Read(SZF_DOMAIN_USER), "EXAMPLE\\bob\n");
    sb.FakeTool("/usr/vexo/bin/wbinfo", 2);
    // WINIGetNTData refuses a null request, and with wbinfo exiting 2 it fails and leaves
    // VLIB_ERR_NO_FREE_UID.
    EXPECT_EQ(WINIGetNTData(nullptr, 0), -1);
    char name[] = "EXAMPLE";
    VEXOWINJOIN req = {1, name, nullptr, nullptr, nullptr};
    EXPECT_EQ(WINIGetNTData(&req, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_FREE_UID);

    // Without /tmp/webfm the cache clear gives -1. After the directory exists, the
    // .webfm.domain.validshare file is removed and the other file stays.
    EXPECT_EQ(WINIClearValidShareCache(), -1);
    sb.Write("/tmp/webfm/a.webfm.domain.validshare", "x");
    sb.Write("/tmp/webfm/keep", "x");
    EXPECT_EQ(WINIClearValidShareCache(), 0);
    EXPECT_FALSE(sb.Exists("/tmp/webfm/a.webfm.domain.validshare"));
    EXPECT_TRUE(sb.Exists("/tmp/webfm/keep"));
}

TEST_F(DomainTest, KdcSettingAndGidIndex) {
    // The KDC setting is stored as given. Reading it into an 8-byte buffer cuts it to 7 characters
    // plus the terminator and returns 7, unlike WINIQuery1, which refuses a short buffer.
    ASSERT_GE(VEXOWinConfKDCSet("10.100.100.100.5"), 0);
    char buf[8];
    EXPECT_EQ(VEXOWinConfKDCGet(buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "10.100.");
    // A null buffer gives -1, and so does VEXOWinTestJoin with a null request.
    EXPECT_EQ(VEXOWinConfKDCGet(nullptr, 8), -1);
    EXPECT_EQ(VEXOWinTestJoin(nullptr), -1);

    // The GID index lives in a comment line #$_@GID__INDEX@_$n$ in /etc/group. Setting it rewrites
    // n in place and returns 1; a file without that line gives 0 and VLIB_ERR_NOT_FOUND.
    sb.Write("/etc/group", "users:x:100:\n#$_@GID__INDEX@_$1030$\n");
    EXPECT_EQ(WINISetGidIndex(1042), 1);
    EXPECT_EQ(sb.Read("/etc/group"), "users:x:100:\n#$_@GID__INDEX@_$1042$\n");
    sb.Write("/etc/group", "users:x:100:\n");
    EXPECT_EQ(WINISetGidIndex(1042), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
}

}  // namespace
