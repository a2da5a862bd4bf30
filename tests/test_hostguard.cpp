// Under the simulation the machine's own disk tools are never started: a bare
// name that PATH finds outside the sandbox root is refused with 255 and one
// syslog line, at every place the library starts a program.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "updt_progress.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_proc.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Each of these names gets a script outside the sandbox root, so a bare-name run would find it on
// PATH.
const char* const kDiskTools[] = {"mount", "umount",  "mkfs",  "mkfs.ext3", "mke2fs",         "sfdisk", "resize2fs",
                                  "quotacheck", "quotaon", "mdadm", "dd",  "flash_eraseall", "rsync"};

class HostGuardTest : public SandboxTest {
protected:
    // Stand-ins for the machine's tools in a directory outside the root,
    // after the sandbox's /bin in PATH: each run leaves a mark.
    void SetUp() override {
        SandboxTest::SetUp();
        // The host directory is a sibling of the root, and realpath makes its path match the one
        // the refusal names.
        std::string tmpl = sb.root() + "-host-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(tmpl.c_str(), real), nullptr);
        host_ = real;
        for (const char* t : kDiskTools) {
            const std::string file = host_ + "/" + t;
            // Each script appends its own path to `marks`, so any run that gets past the guard
            // leaves a line.
            std::ofstream(file) << "#!/bin/sh\necho \"$0\" >> " << vexo::ShellWord(host_ + "/marks") << "\n";
            chmod(file.c_str(), 0755);
        }
        // Sandbox /bin comes before the host directory, so a sandbox tool of the same name wins
        // the search.
        setenv("PATH", (sb.P("/bin") + ":" + host_ + ":" + getenv("PATH")).c_str(), 1);
        sb.FakeTool("probe");
    }
    void TearDown() override {
        // The return value of rm is ignored; the empty block only absorbs it.
        if (system(("rm -rf " + vexo::ShellWord(host_)).c_str()) != 0) {}
    }
    std::vector<std::string> Marks() const {
        std::ifstream in(host_ + "/marks");
        std::stringstream text;
        text << in.rdbuf();
        return SplitLines(text.str());
    }
    // Syslog lines that refused `tool`.
    int Refusals(const std::string& tool) const {
        // A refusal counts only if it names both the tool and its path in the host directory.
        int n = 0;
        for (const auto& l : sb.SyslogLines())
            if (l.find("refused to start " + tool + ":") != std::string::npos &&
                l.find(host_ + "/" + tool) != std::string::npos)
                ++n;
        return n;
    }
    void ClearLogs() const {
        // Both logs are emptied so each case counts only its own syslog lines and tool calls.
        sb.Write("/var/log/syslog.sim", "");
        sb.Write("/.sim/tools.log", "");
    }
    std::string host_;
};

TEST_F(HostGuardTest, EachDiskToolIsRefusedUnlessTheSandboxHasItFirst) {
    for (const char* t : kDiskTools) {
        SCOPED_TRACE(t);
        ClearLogs();
        // The host copy is refused with 255 and exactly one syslog line.
        EXPECT_EQ(vexo::Run({t, "arg"}), 255);
        EXPECT_EQ(sb.SyslogLines().size(), 1u);
        EXPECT_EQ(Refusals(t), 1);

        // Once the sandbox has its own copy earlier on PATH, that copy runs and no new refusal is
        // logged.
        sb.FakeTool(t, 7);
        EXPECT_EQ(vexo::Run({t, "arg"}), 7);
        EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{std::string(t) + " arg"}));
        EXPECT_EQ(Refusals(t), 1);
    }
    // No host script ever ran.
    EXPECT_TRUE(Marks().empty());
}

// A link in the sandbox to the machine's tool is still the machine's tool;
// an absolute path is the sandbox's own and runs as it is.
TEST_F(HostGuardTest, LinksAreFollowedAndAbsolutePathsUnaffected) {
    // The sandbox link resolves to the host file, so it is refused like the host tool itself.
    ASSERT_EQ(symlink((host_ + "/rsync").c_str(), sb.P("/bin/rsync").c_str()), 0);
    EXPECT_EQ(vexo::Run({"rsync", "-a"}), 255);
    EXPECT_EQ(Refusals("rsync"), 1);

    // An absolute path is taken as inside the sandbox and runs with no PATH check.
    sb.FakeTool("/sbin/mkfs.ext3", 0);
    EXPECT_EQ(vexo::Run({"/sbin/mkfs.ext3", "img"}), 0);
    EXPECT_EQ(VLIBSysExec("/sbin/mkfs.ext3", "img", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{"/sbin/mkfs.ext3 img", "/sbin/mkfs.ext3 img"}));
    EXPECT_TRUE(Marks().empty());
}

TEST_F(HostGuardTest, EveryEntryPointRefuses) {
    struct Case {
        const char* name;
        int (*run)();
        int result;
    } cases[] = {
        {"Run", [] { return vexo::Run({"dd", "if=a"}); }, 255},
        {"RunShell", [] { return vexo::RunShell("dd if=a"); }, 255},
        {"VLIBSysExec", [] { return VLIBSysExec("dd", "if=a", nullptr, nullptr, nullptr); }, 255},
        {"VLIBSysExecNoWait", [] { return VLIBSysExecNoWait("dd", "if=a", nullptr, nullptr, nullptr); }, -1},
        {"VLIBSysSystem", [] { return VLIBSysSystem("dd if=a"); }, 255 << 8},
        {"UPDTExecute", [] { return UPDTExecute("dd if=a"); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLogs();
        // Each entry point reports the refusal in its own form: 255 as an exit code, 255 << 8 as a
        // wait status from VLIBSysSystem, or -1 where a call fails outright.
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(Refusals("dd"), 1);
    }
    EXPECT_TRUE(Marks().empty());
}

// The command words of a line are checked; a refused line runs nothing of it.
TEST_F(HostGuardTest, ShellLinesAreRefusedWhole) {
    struct Case {
        const char* line;
        const char* refused;  // nullptr: runs, exit 0
    } cases[] = {
        {"probe | dd of=/dev/null", "dd"},
        {"probe; rsync -a a b", "rsync"},
        {"probe && mount /x", "mount"},
        {"probe || umount /x", "umount"},
        {"probe\nflash_eraseall /dev/mtd1", "flash_eraseall"},
        {"(probe; mdadm --stop /dev/md0)", "mdadm"},
        {"probe $(sfdisk -l)", "sfdisk"},
        {"probe \"x$(resize2fs img)\"", "resize2fs"},
        {"probe `quotaon -a`", "quotaon"},
        {"X=1 Y='a b' mkfs.ext3 img", "mkfs.ext3"},
        {"2>/dev/null mke2fs img", "mke2fs"},
        {"if probe; then quotacheck -a; fi", "quotacheck"},
        {"'d'd if=a", "dd"},
        {"probe dd rsync mount", nullptr},
        {"probe 'x; dd' \"| rsync\" # ; mount", nullptr},
        {"probe >/dev/null; probe X=dd", nullptr},
        {"probe $((1+2)) dd", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClearLogs();
        // A refused line starts nothing, not even probe, which comes first in most cases.
        if (c.refused) {
            EXPECT_EQ(vexo::RunShell(c.line), 255);
            EXPECT_EQ(sb.SyslogLines().size(), 1u);
            EXPECT_EQ(Refusals(c.refused), 1);
            EXPECT_TRUE(sb.ToolCalls().empty());
        } else {
            // Names used only as arguments, inside quotes, after #, in an assignment given as an
            // argument, or inside $(( )) are not command words, so the line runs and probe is
            // recorded.
            EXPECT_EQ(vexo::RunShell(c.line), 0);
            EXPECT_TRUE(sb.SyslogLines().empty());
            EXPECT_FALSE(sb.ToolCalls().empty());
        }
    }
    EXPECT_TRUE(Marks().empty());
}

TEST_F(HostGuardTest, LinuxPlatformRunsTheMachinesTools) {
    // Without the simulation platform the guard is off, and the host scripts run and leave marks.
    unsetenv("VEXO_PLATFORM");
    EXPECT_EQ(vexo::Run({"dd", "if=a"}), 0);
    EXPECT_EQ(vexo::RunShell("probe | rsync -a"), 0);
    EXPECT_EQ(Marks(), (std::vector<std::string>{host_ + "/dd", host_ + "/rsync"}));
    // Only probe is a sandbox tool; dd and rsync ran from the host directory.
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{"probe"}));
    EXPECT_TRUE(sb.SyslogLines().empty());
}

}  // namespace
