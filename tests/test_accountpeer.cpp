// The account files after a table of user and group changes, checked by the
// system's own checkers (shadow-utils pwck and grpck, read-only) chrooted into
// the sandbox, so that they read the sandbox's files and nothing of the
// machine's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform.h"
#include "accounts.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Seeds the sandbox with four users, their shadow and smbpasswd entries, four groups and one
// share. The users group and the share's read and write lists each name nobody twice. smbstatus is
// a fake tool, so any call to it only gets logged.
class AccountPeerTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The last-change field of every shadow line gets today's day count, which is Now()
        // divided by 86400.
        const std::string today = std::to_string(vexo::plat::Now() / 86400);
        sb.Write("/etc.defaults/vexoinfo.conf", "maxaccounts=\"100\"\n");
        sb.Write("/etc/passwd",
                 "root:x:0:0:root:/root:/bin/sh\n"
                 "nobody:x:65534:65534:nobody:/:/bin/sh\n"
                 "admin:x:1024:100:System default user:/:/bin/sh\n"
                 "guest:x:1025:100:Guest:/:/bin/csh\n");
        sb.Write("/etc/shadow",
                 "root:*:" + today + ":0:99999:7:::\n" + "nobody:*:" + today + ":0:99999:7:::\n" +
                     "admin:$1$zz$abcdefghijklmnopqrstuv:" + today + ":0:99999:7:::\n" + "guest::" + today +
                     ":0:99999:7:::\n",
                 0600);
        sb.Write("/usr/vexo/etc/private/smbpasswd",
                 "admin:1024:CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC:DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD:[U          ]:LCT-00000001:\n",
                 0600);
        sb.Write("/etc/group", "root:x:0:\nusers:x:100:nobody,nobody\nsmmsp:x:25:\nnogroup:x:65534:\n");
        sb.Write("/usr/vexo/etc/smb.conf",
                 "[global]\n\tworkgroup=HOME\n[data]\n\tpath=/volume1/data\n"
                 "\twrite list=nobody,nobody\n\tread list=nobody,nobody\n");
        sb.FakeTool("/usr/vexo/bin/smbstatus");
    }

    // A checker run chrooted into the sandbox: its exit code, its output in *out.
    int Check(const std::vector<std::string>& argv, std::string* out) {
        vexo::RunOptions run;
        run.argv = argv;
        run.mapProgram = false;
        run.outputFile = "/.sim/peer.out";
        // The old output is removed first, so a run that writes nothing can't leave an earlier
        // Check's output to be read as its own.
        unlink(sb.P("/.sim/peer.out").c_str());
        const int r = vexo::Run(run);
        *out = sb.Read("/.sim/peer.out");
        return r;
    }
};

VEXOUSER User(const char* oldName, const char* name, const char* pw, const char* desc = nullptr,
                  const char* mail = nullptr, int expire = 0) {
    return vexo::test::UserRecord(oldName, name, pw, desc, mail, expire);
}

// VEXOGroupSet takes a null-terminated char** member list. So a null is appended to the copied
// vector, and its data is passed with constness cast away.
int SetGroup(const char* oldName, std::vector<const char*> group) {
    group.push_back(nullptr);
    return VEXOGroupSet(1, 1, oldName, const_cast<char**>(group.data()));
}

TEST_F(AccountPeerTest, SystemCheckersAcceptTheFilesAfterATableOfChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "the checkers chroot into the sandbox, which needs root";
    ASSERT_EQ(access("/usr/sbin/pwck", X_OK), 0) << "pwck missing (Debian package passwd)";
    ASSERT_EQ(access("/usr/sbin/grpck", X_OK), 0) << "grpck missing (Debian package passwd)";

    // The lambdas capture nothing, so each one converts to the plain function pointer that run
    // holds. result is the return value each step must give.
    struct Step {
        const char* what;
        int (*run)();
        int result;
    } const steps[] = {
        {"create three users", [] {
             // The names differ in case across steps (ALICE, BOB and carl here and in later steps,
             // alice, Robert and CARL elsewhere). The final group lines below show which spelling
             // ends up stored.
             VEXOUSER u[] = {User(nullptr, "alice", "pw1", "Alice: Doe; sales", "alice@example.com"),
                             User(nullptr, "bob", "pw2"), User(nullptr, "Carl", "pw3", nullptr, nullptr, 30000)};
             return VEXOUserSet(1, u, 3);
         }, 3},
        {"create two groups", [] { return SetGroup(nullptr, {"team", "ALICE", "bob"}) + SetGroup(nullptr, {"crew", "carl"}); }, 2},
        {"rename a user", [] {
             VEXOUSER u = User("BOB", "robert", "pw2b");
             return VEXOUserSet(1, &u, 1);
         }, 1},
        {"change a password and the expiry", [] {
             VEXOUSER u = User("carl", "Carl", "pw3b", "Carl", nullptr, 0);
             return VEXOUserSet(1, &u, 1);
         }, 1},
        {"rename a group and change its members", [] { return SetGroup("team", {"staff", "alice", "Robert", "CARL"}); }, 1},
        {"add a member to smmsp", [] { return VEXOSmmspGroupSet(nullptr, "robert", VEXO_SMMSP_ADD); }, 0},
        {"delete a user", [] {
             // Two names are passed, but the expected result is 1.
             const char* names[] = {"Alice", "nobody"};
             return VEXOUserDelete(2, const_cast<char**>(names));
         }, 1},
        {"delete a group", [] {
             const char* names[] = {"crew"};
             return VEXOGroupDelete(const_cast<char**>(names), 1);
         }, 1},
    };
    // ASSERT stops at the first step that returns the wrong count, because later steps rename or
    // delete what earlier ones made. The library error is printed in hex to help find the cause.
    for (const Step& s : steps) ASSERT_EQ(s.run(), s.result) << s.what << " (0x" << std::hex << VLIBErrGet() << ")";

    const std::string group = sb.Read("/etc/group");
    // team was created, renamed to staff with new members, and then lost alice to the deletion.
    // The expected line shows robert and Carl between two nobody entries, under GID 65536.
    EXPECT_NE(group.find("staff:x:65536:nobody,robert,Carl,nobody\n"), std::string::npos) << group;
    EXPECT_NE(group.find("smmsp:x:25:nobody,robert,nobody\n"), std::string::npos) << group;

    // What the checkers look at besides the files: home directories and shells.
    sb.Mkdir("/root");
    sb.Write("/bin/sh", "", 0755);
    sb.Write("/bin/csh", "", 0755);
    // The group file without its comment lines (the GID index the appliance
    // keeps there; the system's readers skip comments, grpck knows none), and
    // a group shadow file that matches it (the appliance keeps none).
    std::string plain, gshadow;
    int comments = 0;
    // Comment lines are dropped, and the test expects exactly one, carrying the GID index marker.
    // Every other line is copied to the plain group file and also turned into a gshadow line.
    for (const std::string& line : SplitLines(group)) {
        if (!line.empty() && line[0] == '#') {
            EXPECT_EQ(line.rfind("#$_@GID__INDEX@_$", 0), 0u) << line;
            ++comments;
            continue;
        }
        plain += line + "\n";
        const size_t colon = line.find(':');
        // The member list is whatever follows the last colon. For example,
        // "users:x:100:nobody,nobody" becomes "users:!::nobody,nobody", and "root:x:0:" becomes
        // "root:!::".
        gshadow += line.substr(0, colon) + ":!::" + line.substr(line.rfind(':') + 1) + "\n";
    }
    EXPECT_EQ(comments, 1);
    sb.Write("/etc/group.peer", plain);
    sb.Write("/etc/gshadow", gshadow, 0600);

    std::string out;
    // -r keeps the checker read-only and -R chroots it into the sandbox root, so the file paths
    // given are resolved inside the sandbox.
    EXPECT_EQ(Check({"/usr/sbin/pwck", "-r", "-R", sb.root(), "/etc/passwd", "/etc/shadow"}, &out), 0) << out;
    // Every output line must be exactly the no-changes message, so any warning line fails the
    // test.
    for (const std::string& line : SplitLines(out)) EXPECT_EQ(line, "pwck: no changes");
    EXPECT_EQ(Check({"/usr/sbin/grpck", "-r", "-R", sb.root(), "/etc/group.peer", "/etc/gshadow"}, &out), 0) << out;
    for (const std::string& line : SplitLines(out)) EXPECT_EQ(line, "grpck: no changes");

    // The checkers do see faults here: a member that is no user.
    sb.Write("/etc/group.peer", plain + "ghosts:x:65600:nobody,casper,nobody\n");
    sb.Write("/etc/gshadow", gshadow + "ghosts:!::nobody,casper,nobody\n", 0600);
    EXPECT_NE(Check({"/usr/sbin/grpck", "-r", "-R", sb.root(), "/etc/group.peer", "/etc/gshadow"}, &out), 0);
    EXPECT_NE(out.find("casper"), std::string::npos) << out;
}

}  // namespace
