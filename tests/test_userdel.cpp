// User deletion: protected names, lines and list entries removed in one
// rewrite, connections ended afterwards, and a mail failure leaving the
// account files alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform.h"
#include "support/sandbox.h"
#include "vexo_service.h"
#include "vexo_user.h"
#include "vlib_err.h"

namespace {

const char kSmbpw[] = "/usr/vexo/etc/private/smbpasswd";
const char kSmbConf[] = "/usr/vexo/etc/smb.conf";

class UserDelTest : public vexo::test::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        passwd_ =
            "root:x:0:0::/root:/bin/sh\nadmin:x:1024:100::/:/bin/sh\nguest:x:1025:100::/:/bin/csh\n"
            "bob:x:1026:100::/:/bin/csh\ncarl:x:1027:100::/:/bin/csh\n";
        shadow_ = "root:*:1:0:99999:7:::\nbob:h:1:0:99999:7:::\ncarl:h:1:0:99999:7:::\n";
        sb.Write("/etc/passwd", passwd_);
        sb.Write("/etc/shadow", shadow_, 0600);
        sb.Write(kSmbpw, "bob:1026:A:B:[U          ]:LCT-1:\ncarl:1027:A:B:[U          ]:LCT-1:\n", 0600);
        group_ = "users:x:100:nobody,nobody\nstaff:x:65536:nobody,BOB,carl,dan,nobody\n";
        sb.Write("/etc/group", group_);
        sb.Write(kSmbConf, "[data]\n\twrite list=nobody,bob,dan,nobody\n\tread list=nobody,Carl,nobody\n");
        sb.FakeTool("/usr/vexo/bin/smbstatus", 0, "");
    }
    std::string passwd_, shadow_, group_;
};

TEST_F(UserDelTest, ProtectedNamesAreLeftAlone) {
    char* names[] = {const_cast<char*>("ADMIN"), const_cast<char*>("Root"), nullptr, const_cast<char*>("guest")};
    EXPECT_EQ(VEXOUserDelete(4, names), 0);
    EXPECT_EQ(VLIBErrGet(), 0x1A00);
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
    EXPECT_EQ(VEXOUserDelete(0, names), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(UserDelTest, TwoUsersLeaveEveryFileAndListsAndTheirConnectionsEnd) {
    sb.FakeTool("/usr/vexo/bin/smbstatus", 0, "x\t4321\tx\tbob\tx\n");
    sb.Write("/etc/mail", "bob=\"b@x\"\ncarl=\"c@x\"\ndan=\"d@x\"\n");
    char* names[] = {const_cast<char*>("bob"), const_cast<char*>("carl")};
    EXPECT_EQ(VEXOUserDelete(2, names), 2);
    EXPECT_EQ(sb.Read("/etc/passwd"),
              "root:x:0:0::/root:/bin/sh\nadmin:x:1024:100::/:/bin/sh\nguest:x:1025:100::/:/bin/csh\n");
    EXPECT_EQ(sb.Read("/etc/shadow"), "root:*:1:0:99999:7:::\n");
    EXPECT_EQ(sb.Read(kSmbpw), "");
    struct stat st;
    ASSERT_EQ(stat(sb.P("/etc/shadow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.Read("/etc/group"), "users:x:100:nobody,nobody\nstaff:x:65536:nobody,dan,nobody\n");
    EXPECT_EQ(sb.Read(kSmbConf), "[data]\n\twrite list=nobody,dan,nobody\n\tread list=nobody,nobody\n");
    EXPECT_EQ(sb.Read("/etc/mail"), "dan=\"d@x\"\n");
    EXPECT_NE(sb.Read(vexo::plat::SimDir().substr(sb.root().size()) + "/signals").find("4321 15"), std::string::npos);
}

TEST_F(UserDelTest, UnchangedGroupFileIsNotReplacedAndMailFailureKeepsAccounts) {
    sb.Write("/etc/group", "users:x:100:nobody,nobody\n");
    struct stat before;
    ASSERT_EQ(stat(sb.P("/etc/group").c_str(), &before), 0);
    char* one[] = {const_cast<char*>("carl")};
    EXPECT_EQ(VEXOUserDelete(1, one), 1);
    struct stat after;
    ASSERT_EQ(stat(sb.P("/etc/group").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // The second name's mail line cannot be removed: the first one's is gone,
    // the account files stay.
    sb.Write("/etc/passwd", passwd_);
    sb.Write("/etc/mail", "bob=\"b@x\"\n");
    sb.InjectFault("copy /etc/mail");
    char* two[] = {const_cast<char*>("dan"), const_cast<char*>("bob")};
    EXPECT_EQ(VEXOUserDelete(2, two), -1);
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));
}

TEST_F(UserDelTest, SystemAccountsAreSkippedLikeProtectedNames) {
    passwd_ += "nobody:x:65534:65534::/:/bin/false\nftp:x:21:21::/:/bin/false\nsshd:x:105:65534::/:/bin/false\n";
    shadow_ += "nobody:*:1:0:99999:7:::\nftp:*:1:0:99999:7:::\nsshd:*:1:0:99999:7:::\n";
    sb.Write("/etc/passwd", passwd_);
    sb.Write("/etc/shadow", shadow_, 0600);
    const std::string smb = sb.Read(kSmbConf);
    for (const std::vector<const char*>& names :
         {std::vector<const char*>{"nobody"}, {"FTP", "sshd", "Nobody", "root"}}) {
        EXPECT_EQ(VEXOUserDelete(int(names.size()), const_cast<char**>(names.data())), 0);
        EXPECT_EQ(VLIBErrGet(), 0x1A00);
        EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
        EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
        EXPECT_EQ(sb.Read("/etc/group"), group_);
        EXPECT_EQ(sb.Read(kSmbConf), smb);
    }
    // With an ordinary user in the call, only that user goes.
    const char* mixed[] = {"nobody", "bob", "sshd"};
    EXPECT_EQ(VEXOUserDelete(3, const_cast<char**>(mixed)), 1);
    EXPECT_EQ(sb.Read("/etc/group"), "users:x:100:nobody,nobody\nstaff:x:65536:nobody,carl,dan,nobody\n");
    EXPECT_NE(sb.Read("/etc/passwd").find("nobody:x:65534:"), std::string::npos);
    EXPECT_NE(sb.Read("/etc/passwd").find("sshd:x:105:"), std::string::npos);
    EXPECT_EQ(sb.Read("/etc/passwd").find("bob:"), std::string::npos);
}

TEST_F(UserDelTest, ConnectionsNeverSignalPidsBelowTwo) {
    sb.FakeTool("/usr/vexo/bin/smbstatus", 0,
                "x\t1\tx\tbob\tx\nx\t0\tx\tbob\tx\nx\t-1\tx\tbob\tx\nx\t4321\tx\tbob\tx\n");
    // The download scheduler's pid file names init.
    sb.Write("/etc.defaults/vexoinfo.conf", "support_download=\"yes\"\n");
    sb.Write("/var/run/scheduler.pid", "1\n");
    char* names[] = {const_cast<char*>("bob")};
    EXPECT_EQ(VEXOUserDelete(1, names), 1);
    EXPECT_EQ(vexo::test::SplitLines(sb.Read("/.sim/signals")), std::vector<std::string>{"4321 15"});
    // The list itself, and the platform's kill below it.
    EXPECT_EQ(VEXOKillUserConnOfSmb("1,0,-1,4321"), 4);
    for (pid_t pid : {1, 0, -1, -4321}) {
        errno = 0;
        EXPECT_EQ(vexo::plat::Kill(pid, SIGKILL), -1) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
    EXPECT_EQ(vexo::test::SplitLines(sb.Read("/.sim/signals")), (std::vector<std::string>{"4321 15", "4321 15"}));
}

// One call's names take their mail lines one after the other: a name finds
// the first line left in its letter case, and that line's key goes in every
// spelling the file writes exactly.
TEST_F(UserDelTest, MailLinesGoNameAfterName) {
    struct {
        std::vector<const char*> names;
        const char* mail;
        const char* left;
    } cases[] = {
        {{"bob"}, "Bob=\"1\"\nBOB=\"2\"\ncarl=\"3\"\nBob=\"4\"\n", "BOB=\"2\"\ncarl=\"3\"\n"},
        {{"bob", "BOB"}, "Bob=\"1\"\nBOB=\"2\"\ncarl=\"3\"\n", "carl=\"3\"\n"},
        {{"bob", "carl"}, "# bob=\"0\"\n bob =\"1\"\ncarl=\"3\"\ndan=\"4\"\n", "# bob=\"0\"\ndan=\"4\"\n"},
        {{"carl"}, "dan=\"4\"\n", "dan=\"4\"\n"},
    };
    for (const auto& c : cases) {
        sb.Write("/etc/passwd", passwd_);
        sb.Write("/etc/shadow", shadow_, 0600);
        sb.Write("/etc/mail", c.mail);
        EXPECT_GT(VEXOUserDelete(int(c.names.size()), const_cast<char**>(c.names.data())), 0) << c.mail;
        EXPECT_EQ(sb.Read("/etc/mail"), c.left) << c.mail;
    }
}

// A name that fails the call midway: the names before it have lost their
// mail lines, as they would one by one; the names after it and every account
// file are untouched.
TEST_F(UserDelTest, NameFailingMidwayKeepsWhatTheNamesBeforeItDid) {
    sb.Write("/etc/mail", "bob=\"b@x\"\ncarl=\"c@x\"\n");
    const std::string smb = sb.Read(kSmbConf), smbpw = sb.Read(kSmbpw);
    const char* names[] = {"bob", "\xFF", "carl"};
    EXPECT_EQ(VEXOUserDelete(3, const_cast<char**>(names)), -1);
    EXPECT_EQ(sb.Read("/etc/mail"), "carl=\"c@x\"\n");
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_);
    EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
    EXPECT_EQ(sb.Read("/etc/group"), group_);
    EXPECT_EQ(sb.Read(kSmbConf), smb);
    EXPECT_EQ(sb.Read(kSmbpw), smbpw);
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));
}

// The connection listing runs once per call; each name still gets exactly
// its own processes.
TEST_F(UserDelTest, ConnectionsOfSeveralNamesComeFromOneListing) {
    sb.FakeTool("/usr/vexo/bin/smbstatus", 0, "x\t4321\tx\tbob\tx\nx\t4322\tx\tcarl\tx\nx\t4323\tx\tcarlo\tx\n");
    char* names[] = {const_cast<char*>("bob"), const_cast<char*>("carl")};
    EXPECT_EQ(VEXOUserDelete(2, names), 2);
    int listings = 0;
    for (const std::string& call : sb.ToolCalls())
        listings += call.find("smbstatus") != std::string::npos;
    EXPECT_EQ(listings, 1);
    std::vector<std::string> signals = vexo::test::SplitLines(sb.Read("/.sim/signals"));
    std::sort(signals.begin(), signals.end());
    EXPECT_EQ(signals, (std::vector<std::string>{"4321 15", "4322 15"}));
}

TEST_F(UserDelTest, MailLineIsFoundInAnyLetterCase) {
    sb.Write("/etc/mail", "Carl=\"c@x.org\"\ndan=\"d@x.org\"\n");
    char* names[] = {const_cast<char*>("CARL")};
    EXPECT_EQ(VEXOUserDelete(1, names), 1);
    EXPECT_EQ(sb.Read("/etc/mail"), "dan=\"d@x.org\"\n");
}

// Names outside ASCII match through the Unicode casing, the ASCII names
// beside them byte by byte; a UID written with many leading zeros still
// marks a system account.
TEST_F(UserDelTest, NonAsciiNamesGoInAnyLetterCase) {
    const std::string lower = "j\xC3\xBCrgen";
    sb.Write("/etc/passwd", passwd_ + lower + ":x:1028:100::/:/bin/csh\nsys:x:000000000000012:100::/:/bin/sh\n");
    sb.Write("/etc/shadow", shadow_ + lower + ":h:1:0:99999:7:::\n", 0600);
    sb.Write(kSmbpw, lower + ":1028:A:B:[U          ]:LCT-1:\nbob:1026:A:B:[U          ]:LCT-1:\n", 0600);
    sb.Write("/etc/group", "staff:x:65536:nobody," + lower + ",bob,nobody\n");
    sb.Write(kSmbConf, "[data]\n\twrite list=nobody,J\xC3\x9CRGEN,bob,nobody\n");
    sb.Write("/etc/mail", "J\xC3\xBCrgen=\"j@x\"\nbob=\"b@x\"\n");
    const char* names[] = {"J\xC3\x9CRGEN", "sys"};
    EXPECT_EQ(VEXOUserDelete(2, const_cast<char**>(names)), 1);
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd_ + "sys:x:000000000000012:100::/:/bin/sh\n");
    EXPECT_EQ(sb.Read("/etc/shadow"), shadow_);
    EXPECT_EQ(sb.Read(kSmbpw), "bob:1026:A:B:[U          ]:LCT-1:\n");
    EXPECT_EQ(sb.Read("/etc/group"), "staff:x:65536:nobody,bob,nobody\n");
    EXPECT_EQ(sb.Read(kSmbConf), "[data]\n\twrite list=nobody,bob,nobody\n");
    EXPECT_EQ(sb.Read("/etc/mail"), "bob=\"b@x\"\n");
}

}  // namespace

// Quotas are cleared before the account files change: on every mounted data
// array on RAID models, on the single disk otherwise, not at all when the
// model has no quotas.
TEST_F(UserDelTest, QuotasOfDeletedUsersAreCleared) {
    struct {
        const char* factory;
        const char* device;  // where bob's limit is cleared, or none
    } cases[] = {
        {"supportquota=\"yes\"\nsupportraid=\"yes\"\nmaxdisks=\"4\"\n", "md2"},
        {"supportquota=\"Yes\"\n", "hda3"},
        {"supportquota=\"no\"\nsupportraid=\"yes\"\nmaxdisks=\"4\"\n", nullptr},
    };
    sb.Mkdir("/volume1");
    sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n");
    for (const auto& c : cases) {
        sb.Write("/etc/passwd", passwd_);
        sb.Write("/etc/shadow", shadow_, 0600);
        sb.Write(kSmbpw, "bob:1026:A:B:[U          ]:LCT-1:\n", 0600);
        sb.Write(kSmbConf, "[global]\n\tsecurity = user\n\tworkgroup = WG\n");
        sb.Write("/etc.defaults/vexoinfo.conf", c.factory);
        for (const char* dev : {"md2", "hda3"}) {
            sb.Write(std::string("/dev/") + dev, "");
            sb.Write(std::string("/.sim/quota/") + dev, "on=1\nuid.1026=100 100 7\n");
        }
        char* names[] = {const_cast<char*>("bob")};
        EXPECT_EQ(VEXOUserDelete(1, names), 1) << c.factory;
        for (const char* dev : {"md2", "hda3"}) {
            const bool cleared = c.device && std::string(dev) == c.device;
            EXPECT_EQ(sb.Read(std::string("/.sim/quota/") + dev),
                      cleared ? "on=1\nuid.1026=0 0 7\n" : "on=1\nuid.1026=100 100 7\n")
                << c.factory << dev;
        }
    }
}
