/*
 * Exercises the process layer of vlib inside a sandbox: running programs with VLIBSysExec,
 * VLIBSysExecNoWait and vexo::Run, finding and signalling processes by name through a faked ps,
 * reading pid files, and probing TCP ports. ProcTest puts a grep at /bin/grep in every test and
 * FakePs installs a ps that only prints a stored listing. The tests then read back what the
 * simulation records under /.sim, such as sent signals in /.sim/signals, and compare it with
 * expected lists. The probe scripts write what they see into a report file that the test splits
 * into lines and compares line by line.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"
#include "simtools.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Pids no machine hands out (the kernel's limit is 2^22).
const int kNoPid = 5000000;

class ProcTest : public SandboxTest {
protected:
    // Every test gets this grep, which both the searches' ps pipeline and the probe scripts below
    // call.
    void SetUp() override {
        SandboxTest::SetUp();
        // The machine's grep behind the root's /bin/grep.
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
    }
    // A ps of the appliance that lists exactly `listing`.
    void FakePs(const std::string& listing) {
        // The listing stays in the sandbox and the fake ps only prints it, so every search sees
        // the same processes until FakePs is called again.
        sb.Write("/.sim/ps.out", listing);
        sb.ScriptTool("/bin/ps", "cat " + vexo::ShellWord(sb.P("/.sim/ps.out")));
    }
    static std::string PsLine(int pid, const std::string& command) {
        // Builds one line in ps -awx columns: pid, terminal, state, time, then the command, e.g.
        // PsLine(5000000, "smbd -D") gives "5000000 ?        S      0:00 smbd -D".
        return std::to_string(pid) + " ?        S      0:00 " + command + "\n";
    }
    // Each recorded line is "<pid> <signal number>", e.g. "5000000 15", which is the form the kill
    // tests compare.
    std::vector<std::string> Signals() { return SplitLines(sb.Read("/.sim/signals")); }
    std::vector<std::string> TempFilesLeft() {
        std::vector<std::string> left;
        if (DIR* d = opendir(sb.P("/tmp").c_str())) {
            // The prefix is compared over its 10 characters, so any file named like the searches'
            // temporary files counts, whatever follows; if /tmp cannot be opened the list is
            // empty.
            while (dirent* e = readdir(d))
                if (strncmp(e->d_name, "tempVLIBPs", 10) == 0) left.push_back(e->d_name);
            closedir(d);
        }
        return left;
    }
};

// ---- VLIBSysExec ------------------------------------------------------------------------

TEST_F(ProcTest, ExecStatusRules) {
    sb.ScriptTool("/usr/vexo/bin/ok", "exit 0");
    sb.ScriptTool("/usr/vexo/bin/three", "exit 3");
    // The script kills itself with SIGKILL, so this child ends by a signal instead of an exit
    // status.
    sb.ScriptTool("/usr/vexo/bin/killed", "kill -9 $$");
    // Written with mode 0644, so the file exists but cannot be executed.
    sb.Write("/usr/vexo/bin/notexec", "#!/bin/sh\nexit 0\n", 0644);
    struct Case {
        const char* path;
        int result;
        int err;
    } cases[] = {
        {"/usr/vexo/bin/ok", 0, 0},
        {"/usr/vexo/bin/three", 3, 0},
        {"/usr/vexo/bin/missing", 255, 0},
        {"/usr/vexo/bin/notexec", 255, 0},
        {"/usr/vexo/bin/killed", -1, VLIB_ERR_EXEC},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so an error code left by the previous case cannot satisfy this
        // case's check.
        VLIBErrSet(0);
        // Exit statuses come back as given; a missing or non-executable program comes back as 255
        // with no error set, and only a child ended by a signal gives -1 with VLIB_ERR_EXEC.
        EXPECT_EQ(VLIBSysExec(c.path, nullptr, nullptr, nullptr, nullptr), c.result) << c.path;
        EXPECT_EQ(VLIBErrGet(), c.err) << c.path;
    }
    // A null path is not reported as an error code either: it gives 255 like a program that could
    // not start.
    EXPECT_EQ(VLIBSysExec(nullptr, "a", nullptr, nullptr, nullptr), 255);
}

// A 255 that the program gave is an exit status; a 255 of a program that
// never started is told apart.
TEST_F(ProcTest, RunnerTellsAProgramThatNeverStarted) {
    // The one case where 255 is the program's own status and must not be flagged as not started.
    sb.ScriptTool("/usr/vexo/bin/ends255", "exit 255");
    // Executable, but its interpreter does not exist, so exec fails although the file is there.
    sb.Write("/usr/vexo/bin/badinterp", "#!/nonexistent/sh\nexit 0\n", 0755);
    sb.Write("/usr/vexo/bin/notexec", "#!/bin/sh\nexit 0\n", 0644);
    const struct {
        const char* path;
        bool notStarted;
    } cases[] = {
        {"/usr/vexo/bin/ends255", false},
        {"/usr/vexo/bin/badinterp", true},
        {"/usr/vexo/bin/notexec", true},
        {"/usr/vexo/bin/missing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The flag starts opposite to the expected answer, so the checks only pass if each call
        // writes it.
        bool notStarted = !c.notStarted;
        EXPECT_EQ(255, vexo::SysExec(c.path, "a", nullptr, &notStarted));
        EXPECT_EQ(c.notStarted, notStarted);
        vexo::RunOptions o;
        o.argv = {c.path};
        o.notStarted = &notStarted;
        // With wait false, Run returns the child's pid at once; the check below shows the
        // not-started flag is already set by then, even when exec failed.
        o.wait = false;
        const pid_t pid = vexo::Run(o);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(c.notStarted, notStarted);
        int status;
        // Reaps the child so no zombie is left behind by this case.
        waitpid(pid, &status, 0);
    }
    // The C entry point has no flag, so a bad interpreter still shows only as 255.
    EXPECT_EQ(255, VLIBSysExec("/usr/vexo/bin/badinterp", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ProcTest, ExecArgumentsEndAtTheFirstNull) {
    sb.FakeTool("/usr/vexo/bin/tool");
    EXPECT_EQ(VLIBSysExec("/usr/vexo/bin/tool", "a", "b c", "d", "e"), 0);
    // Arguments after the first null are dropped: this call passes none, and the next passes only
    // "a".
    EXPECT_EQ(VLIBSysExec("/usr/vexo/bin/tool", nullptr, "x", "y", "z"), 0);
    EXPECT_EQ(VLIBSysExec("/usr/vexo/bin/tool", "a", nullptr, "y", "z"), 0);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{"/usr/vexo/bin/tool a b c d e",
                                                        "/usr/vexo/bin/tool",
                                                        "/usr/vexo/bin/tool a"}));
}

// The child: /dev/null streams, its own session in "/", no inherited lock.
TEST_F(ProcTest, ExecPreparesTheChild) {
    // Holds the vexoinfo lock while the child runs, so a lock descriptor leaking into the child
    // would show among its /proc fd links; the probe's count of "lock_" links must be 0.
    ASSERT_EQ(ErrVLIBFileLock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, 0), 0);
    const std::string report = vexo::ShellWord(sb.P("/.sim/child"));
    // Everything is looked at before the report is opened.
    sb.ScriptTool("/usr/vexo/bin/probe",
                  "d=$(pwd); i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
                  "e=$(readlink /proc/$$/fd/2); s=$(cut -d' ' -f6 /proc/$$/stat)\n"
                  "l=$(ls -l /proc/$$/fd | grep -c lock_)\n"
                  "{ printf '%s\\n' \"$d\" \"$i\" \"$o\" \"$e\"\n"
                  "  test \"$s\" = $$ && echo leader; echo \"$l\"; } > " + report);
    // Field 6 of /proc/<pid>/stat is the session id; it equals the shell's own pid only when the
    // child leads a new session, and only then is "leader" printed.
    ASSERT_EQ(VLIBSysExec("/usr/vexo/bin/probe", nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SplitLines(sb.Read("/.sim/child")),
              (std::vector<std::string>{"/", "/dev/null", "/dev/null", "/dev/null", "leader", "0"}));

    // The no-wait form keeps the caller's session and directory.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The same probe without waiting: the test reaps it itself, and the expected report holds the
    // caller's directory and no "leader" line.
    int pid = VLIBSysExecNoWait("/usr/vexo/bin/probe", nullptr, nullptr, nullptr, nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SplitLines(sb.Read("/.sim/child")),
              (std::vector<std::string>{cwd, "/dev/null", "/dev/null", "/dev/null", "0"}));
    // Releases the lock taken at the start so it is not held past this test.
    EXPECT_EQ(VLIBErrVLIBFileUnlock(VLIB_LOCK_VEXOINFO), 0);
}

// A child the runner has to fork (it runs code of ours first) and one it
// can start directly are prepared alike: streams, session, directory and
// the environment the options add to.
void NothingInChild() {}

TEST_F(ProcTest, ForkedAndSpawnedChildrenArePreparedAlike) {
    const std::string report = vexo::ShellWord(sb.P("/.sim/child"));
    sb.ScriptTool("/usr/vexo/bin/probe",
                  "d=$(pwd); i=$(readlink /proc/$$/fd/0); e=$(readlink /proc/$$/fd/2)\n"
                  "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
                  "{ printf '%s\\n' \"$d\" \"$i\" \"$e\" \"$VEXO_PROBE_A\" \"$VEXO_PROBE_B\"\n"
                  "  test \"$s\" = $$ && echo leader; } > " + report + "\necho out; echo err >&2");
    // The caller already has a value, so a report of "new" shows that the entry given in o.env
    // replaces it.
    ASSERT_EQ(setenv("VEXO_PROBE_A", "old", 1), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // newSession gives "/" and "leader"; capture puts stdout in the string and keeps the caller's
    // directory; outputFile sends stdout and stderr to the log, so the third report line is the
    // log path instead of /dev/null.
    const struct {
        bool newSession, capture, outputFile;
        std::vector<std::string> child;
        std::string out, log;
    } cases[] = {
        {true, false, false, {"/", "/dev/null", "/dev/null", "new", "b", "leader"}, "", ""},
        {false, true, false, {cwd, "/dev/null", "/dev/null", "new", "b"}, "out\n", ""},
        {true, false, true, {"/", "/dev/null", sb.P("/.sim/run.log"), "new", "b", "leader"}, "", "out\nerr\n"},
    };
    for (const auto& c : cases) {
        for (const bool forked : {false, true}) {
            SCOPED_TRACE(std::string(forked ? "forked" : "spawned") + (c.newSession ? " session" : "") +
                         (c.capture ? " capture" : "") + (c.outputFile ? " log" : ""));
            // Removes the log of the previous pass so the log check sees only this run's output.
            unlink(sb.P("/.sim/run.log").c_str());
            vexo::RunOptions o;
            o.argv = {"/usr/vexo/bin/probe"};
            o.newSession = c.newSession;
            std::string out;
            if (c.capture) o.captureOut = &out;
            if (c.outputFile) o.outputFile = "/.sim/run.log";
            o.env = {"VEXO_PROBE_A=new", "VEXO_PROBE_B=b"};
            // NothingInChild does nothing, so any difference between the two passes can only come
            // from how the child is started.
            if (forked) o.inChild = &NothingInChild;
            bool notStarted = true;
            o.notStarted = &notStarted;
            // Run waits and returns the exit status 0; notStarted, set true above, turning false
            // shows the program did start.
            EXPECT_EQ(vexo::Run(o), 0);
            EXPECT_FALSE(notStarted);
            EXPECT_EQ(SplitLines(sb.Read("/.sim/child")), c.child);
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(c.outputFile ? sb.Read("/.sim/run.log") : "", c.log);
        }
    }
    // Removes the variable so it does not stay in the test process's environment.
    unsetenv("VEXO_PROBE_A");
}

// A bare name is looked for along the PATH the child is given, not ours.
TEST_F(ProcTest, BareNameIsFoundAlongTheChildsPath) {
    sb.ScriptTool("which-one", "echo ours");  // the sandbox's /bin leads our PATH
    sb.ScriptTool("/opt/tools/which-one", "echo given");
    for (const bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked" : "spawned");
        vexo::RunOptions o;
        o.argv = {"which-one"};
        // The child's PATH holds only the sandbox's /opt/tools, so printing "given" shows the
        // lookup used that PATH and not the test's own.
        o.env = {"PATH=" + sb.P("/opt/tools")};
        std::string out;
        o.captureOut = &out;
        if (forked) o.inChild = &NothingInChild;
        EXPECT_EQ(vexo::Run(o), 0);
        EXPECT_EQ(out, "given\n");
    }
}

TEST_F(ProcTest, NoWaitOfAMissingProgramEndsWith255) {
    // Even a missing program gets a pid; the failure shows only as the child's exit status 255.
    int pid = VLIBSysExecNoWait("/usr/vexo/bin/missing", "a", nullptr, nullptr, nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
    // A null path is refused before any child is made, with -1 and VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VLIBSysExecNoWait(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcTest, ExitCodeSurvivesAnIgnoredSigchld) {
    sb.ScriptTool("/usr/vexo/bin/three", "exit 3");
    struct sigaction ign = {}, noWait = {}, now = {};
    ign.sa_handler = SIG_IGN;
    noWait.sa_handler = SIG_DFL;
    noWait.sa_flags = SA_NOCLDWAIT;
    // With SIGCHLD ignored or SA_NOCLDWAIT set, the kernel reaps children by itself and waitpid
    // cannot collect their status; the call must still return 3 and leave the caller's setting as
    // it found it.
    for (const struct sigaction& caller : {ign, noWait}) {
        ASSERT_EQ(sigaction(SIGCHLD, &caller, nullptr), 0);
        EXPECT_EQ(VLIBSysExec("/usr/vexo/bin/three", nullptr, nullptr, nullptr, nullptr), 3);
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, caller.sa_handler);
        EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, caller.sa_flags & SA_NOCLDWAIT);
    }
    // Restores the default disposition so the changed one does not outlast the test.
    signal(SIGCHLD, SIG_DFL);
}

// A value with every shell special reaches the tool as one unchanged
// argument, both from an argument vector and as a quoted word in a shell line.
TEST_F(ProcTest, ValueReachesTheToolAsOneArgument) {
    // The value mixes a single quote, command substitutions, backticks, double quotes, a
    // backslash, separators and a newline; if a shell ran any of it, a marker file would appear.
    const std::string value = "it's $(touch " + sb.P("/pwned") + ") `touch " + sb.P("/pwned2") +
                              "` \"x\" \\ ;|&\nsecond line";
    const std::string out = vexo::ShellWord(sb.P("/.sim/args"));
    // The tool records the argument count on one line and the first argument raw after it, so
    // "1\n" followed by the value shows one unchanged argument.
    sb.ScriptTool("/usr/vexo/bin/argv", "printf '%s\\n' \"$#\" > " + out +
                                            "; printf '%s' \"$1\" >> " + out);
    const std::string expected = "1\n" + value;

    ASSERT_EQ(VLIBSysExec("/usr/vexo/bin/argv", value.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sb.Read("/.sim/args"), expected);
    // Path and value are each quoted with ShellWord; getting the same record back shows the
    // quoting round-trips through the shell.
    ASSERT_EQ(vexo::RunShell(vexo::ShellWord(sb.P("/usr/vexo/bin/argv")) + " " +
                             vexo::ShellWord(value)), 0);
    EXPECT_EQ(sb.Read("/.sim/args"), expected);
    EXPECT_FALSE(sb.Exists("/pwned"));
    EXPECT_FALSE(sb.Exists("/pwned2"));
}

// ---- Process searches -------------------------------------------------------------------

TEST_F(ProcTest, GetPidsSkipsTheSearchItselfAndCountsBeyondCapacity) {
    std::string listing = "  PID TTY      STAT   TIME COMMAND\n";
    for (int i = 0; i < 5; ++i) listing += PsLine(kNoPid + i, "/usr/vexo/sbin/smbd -D");
    listing += PsLine(kNoPid + 10, "/usr/vexo/sbin/nmbd -D");
    // This grep line and the next, the search's own pipeline, both contain "smbd" but must be left
    // out of the count.
    listing += PsLine(kNoPid + 11, "grep smbd");
    listing += PsLine(kNoPid + 12, "sh -c /bin/ps -awx | /bin/grep 'smbd' > /tmp/tempVLIBPs1");
    // One process with a very long command line counts once.
    listing += PsLine(kNoPid + 13, "/usr/vexo/sbin/smbd " + std::string(3000, 'x') + " 77");
    FakePs(listing);

    int pids[8] = {};
    // 6 is the five smbd lines plus the long one, stored in listing order; nmbd and the two search
    // lines are skipped.
    EXPECT_EQ(VLIBPsGetPids("smbd", pids, 8), 6);
    EXPECT_EQ(std::vector<int>(pids, pids + 6),
              (std::vector<int>{kNoPid, kNoPid + 1, kNoPid + 2, kNoPid + 3, kNoPid + 4,
                                kNoPid + 13}));
    int few[2] = {};
    // With room for two, only two pids are stored but the return is still the full count of 6.
    EXPECT_EQ(VLIBPsGetPids("smbd", few, 2), 6);
    EXPECT_EQ(few[1], kNoPid + 1);
    // A null array with size 0 just counts.
    EXPECT_EQ(VLIBPsGetPids("smbd", nullptr, 0), 6);
    EXPECT_EQ(VLIBPsGetPids("afpd", pids, 8), 0);
    EXPECT_EQ(BlVLIBPsIsRunning("nmbd"), 1);
    EXPECT_EQ(BlVLIBPsIsRunning("afpd"), 0);
    // Each search removes its temporary file from /tmp after reading it.
    EXPECT_TRUE(TempFilesLeft().empty());

    // A null name fails with -1 and VLIB_ERR_BAD_PARAM; BlVLIBPsIsRunning reports it as not
    // running and sets the same code.
    EXPECT_EQ(VLIBPsGetPids(nullptr, pids, 8), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // Cleared so the check below sees the code set by BlVLIBPsIsRunning itself.
    VLIBErrSet(0);
    EXPECT_EQ(BlVLIBPsIsRunning(nullptr), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcTest, NameIsOneLiteralPatternOfGrep) {
    FakePs(PsLine(kNoPid, "/usr/vexo/sbin/smbd"));
    const std::string marker = sb.P("/pwned");
    // Both names carry shell syntax; they match nothing and create no marker, so the name reaches
    // grep as one fixed pattern.
    EXPECT_EQ(VLIBPsGetPids(("x'; touch " + marker + "; echo '").c_str(), nullptr, 0), 0);
    EXPECT_EQ(VLIBPsGetPids(("$(touch " + marker + ")").c_str(), nullptr, 0), 0);
    EXPECT_FALSE(sb.Exists("/pwned"));
}

TEST_F(ProcTest, GetPidsFailsWhenItsTemporaryFileCannotBeMade) {
    FakePs(PsLine(kNoPid, "smbd"));
    // /tmp becomes a plain file, so the search has nowhere to create its temporary file.
    ASSERT_EQ(system(("rm -rf " + vexo::ShellWord(sb.P("/tmp"))).c_str()), 0);
    sb.Write("/tmp", "not a directory");
    EXPECT_EQ(VLIBPsGetPids("smbd", nullptr, 0), -1);
    // The failure is reported as VLIB_ERR_READ; killing by name fails the same way and writes to
    // syslog.
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    EXPECT_EQ(VLIBPsKillByName("smbd", 1), -1);
    EXPECT_FALSE(sb.SyslogLines().empty());
}

TEST_F(ProcTest, GrepNameLooksAtTheFirstLine) {
    FakePs(PsLine(kNoPid, "/usr/vexo/sbin/afpd") + PsLine(kNoPid + 1, "grep afpd"));
    EXPECT_EQ(BlVLIBPsGrepName("afpd"), 1);
    EXPECT_EQ(BlVLIBPsGrepName("smbd"), 0);
    EXPECT_EQ(BlVLIBPsGrepName(nullptr), 0);
    VLIBErrSet(0);
    // A 1100-character name is refused with VLIB_ERR_BAD_PARAM instead of being searched for.
    EXPECT_EQ(BlVLIBPsGrepName(std::string(1100, 'a').c_str()), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcTest, KillByNameCapsAt256AndKillsWhatIsLeft) {
    std::string listing;
    // 300 ftpd lines plus the pid-0 line make 301 matches.
    for (int i = 0; i < 300; ++i) listing += PsLine(kNoPid + i, "/usr/vexo/sbin/ftpd");
    listing += PsLine(0, "/usr/vexo/sbin/ftpd");  // never signalled
    FakePs(listing);
    int stored[300];
    // The count 301 includes the pid-0 line although only 256 pids fit in the array.
    EXPECT_EQ(VLIBPsGetPids("ftpd", stored, 256), 301);

    // Only the first 256 pids are signalled: each gets 15 (SIGTERM) in order, then a second round
    // sends 9 (SIGKILL) starting from the first pid again, 512 lines in all.
    EXPECT_EQ(VLIBPsKillByName("ftpd", 0), 256);
    std::vector<std::string> sent = Signals();
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(sent.front(), std::to_string(kNoPid) + " 15");
    EXPECT_EQ(sent[255], std::to_string(kNoPid + 255) + " 15");
    EXPECT_EQ(sent[256], std::to_string(kNoPid) + " 9");
    EXPECT_EQ(sent.back(), std::to_string(kNoPid + 255) + " 9");

    // Empties the record so the next size check counts only the second call.
    sb.Write("/.sim/signals", "");
    // Mode 1 also records 512 signals for the 256 pids, but the first one is 9.
    EXPECT_EQ(VLIBPsKillByName("ftpd", 1), 256);
    sent = Signals();
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(sent.front(), std::to_string(kNoPid) + " 9");

    // No match returns 0; a null name returns -1 with VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VLIBPsKillByName("nothing", 0), 0);
    EXPECT_EQ(VLIBPsKillByName(nullptr, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcTest, KillByNameEndsTheTestsOwnChild) {
    // A real child of the test, so the kill can be seen in its wait status.
    sb.ScriptTool("/usr/vexo/sbin/dummyd", "exec sleep 30");
    int pid = VLIBSysExecNoWait("/usr/vexo/sbin/dummyd", nullptr, nullptr, nullptr, nullptr);
    ASSERT_GT(pid, 0);
    vexo::plat::AllowSignal(pid);
    // The fake listing names the child's real pid, so the search finds it even though ps is faked.
    FakePs(PsLine(pid, "sleep 30 dummyd"));
    EXPECT_EQ(BlVLIBPidExists(pid), 1);
    // Mode 0 sends SIGTERM first, and the reaped status shows that signal ended the child.
    EXPECT_EQ(VLIBPsKillByName("dummyd", 0), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// ---- Pids and pid files -------------------------------------------------------------------

TEST_F(ProcTest, PidExistenceNeverAddressesGroups) {
    // The simulated process table: kNoPid+1 is alive, and kNoPid+2 exists but refuses signals with
    // EPERM.
    sb.Write("/.sim/processes", std::to_string(kNoPid + 1) + "\n" + std::to_string(kNoPid + 2) +
                                    " EPERM\n");
    struct Case {
        int pid;
        int exists;
    } cases[] = {{0, 0}, {-1, 0}, {INT_MIN, 0}, {kNoPid, 0}, {kNoPid + 1, 1}, {kNoPid + 2, 1}};
    // 0, -1 and INT_MIN give 0 like an unknown pid, while a pid refusing with EPERM still counts
    // as existing.
    for (const Case& c : cases) EXPECT_EQ(BlVLIBPidExists(c.pid), c.exists) << c.pid;
    // No recorded signal may address a group or every process: no line starts with a minus sign or
    // with pid 0.
    for (const std::string& line : Signals()) EXPECT_NE(line[0], '-') << line;
    for (const std::string& line : Signals()) EXPECT_NE(line.substr(0, 2), "0 ") << line;
}

TEST_F(ProcTest, ReadPidAndAliveness) {
    sb.Write("/.sim/processes", std::to_string(kNoPid + 1) + "\n" + std::to_string(kNoPid + 2) +
                                    " EPERM\n");
    struct Case {
        const char* content;  // nullptr: no file
        int pid;
        int alive;
    } cases[] = {
        {nullptr, -1, 0},
        {"", 0, 0},
        {"\n", 0, 0},
        {"abc\n", 0, 0},
        {"-5\n", 0, 0},
        {"99999999999\n", 0, 0},
        {"5000000\n", kNoPid, 0},
        {"5000001\n", kNoPid + 1, 1},
        {"5000001", kNoPid + 1, 1},
        {"5000002\n", kNoPid + 2, 0},  // refused for lack of permission: not alive here
    };
    for (const Case& c : cases) {
        if (c.content) sb.Write("/var/run/d.pid", c.content);
        else unlink(sb.P("/var/run/d.pid").c_str());
        // A missing file reads as -1; empty, non-numeric, negative or overflowing content reads as
        // 0; the trailing newline is optional.
        EXPECT_EQ(VLIBFileReadPid("/var/run/d.pid"), c.pid) << (c.content ? c.content : "none");
        // Alive needs more than existing: kNoPid+2 is read back but is not alive, although
        // BlVLIBPidExists counts it.
        EXPECT_EQ(BlVLIBPidFileIsAlive("/var/run/d.pid"), c.alive)
            << (c.content ? c.content : "none");
    }
    // A null path reads as -1 and is not alive.
    EXPECT_EQ(VLIBFileReadPid(nullptr), -1);
    EXPECT_EQ(BlVLIBPidFileIsAlive(nullptr), 0);
}

// ---- TCP probe ----------------------------------------------------------------------------

int Listener(int* port, bool listening) { return vexo::test::LoopbackListener(port, listening ? 4 : 0); }

TEST_F(ProcTest, TestConnect) {
    int open = 0, closed = 0;
    int lfd = Listener(&open, true);
    ASSERT_GE(lfd, 0);
    int cfd = Listener(&closed, false);
    ASSERT_GE(cfd, 0);
    // Only the port number in closed is used from here on, as a port with no listener.
    close(cfd);  // nothing listens there now

    // A successful probe returns 1 and sends one zero byte, which the accepted peer reads.
    EXPECT_EQ(VLIBNetTestConnect("127.0.0.1", open, 5), 1);
    int peer = accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char byte = 'x';
    EXPECT_EQ(read(peer, &byte, 1), 1);
    EXPECT_EQ(byte, '\0');
    close(peer);

    EXPECT_EQ(VLIBNetTestConnect("127.0.0.1", closed, 5), 0);
    // "localhost" gives 0 although a listener is there, and so do the broadcast address and a null
    // host.
    EXPECT_EQ(VLIBNetTestConnect("localhost", open, 5), 0);
    EXPECT_EQ(VLIBNetTestConnect("255.255.255.255", open, 5), 0);
    EXPECT_EQ(VLIBNetTestConnect(nullptr, open, 5), 0);
    close(lfd);
}

TEST_F(ProcTest, TestConnectGoesThroughTheSimulatedPortMap) {
    int open = 0;
    int lfd = Listener(&open, true);
    ASSERT_GE(lfd, 0);
    // The simulation maps port 873 to the real listener's port, so the probe to 873 reaches it.
    sb.Write("/.sim/net", "port.873=" + std::to_string(open) + "\n");
    EXPECT_EQ(VLIBNetTestConnect("127.0.0.1", 873, 5), 1);
    // With the connect fault injected, the same probe returns 0.
    sb.InjectFault("net.connect");
    EXPECT_EQ(VLIBNetTestConnect("127.0.0.1", 873, 5), 0);
    close(lfd);
}

}  // namespace

namespace {

// 0 and negative ids address process groups or every process, 1 is init: the
// platform's kill refuses them on every platform, before anything is sent.
TEST_F(ProcTest, NoSignalEverGoesToAPidBelowTwo) {
    // The guard stands before either platform's call, so the simulation shows it.
    for (pid_t pid : {pid_t(1), pid_t(0), pid_t(-1), pid_t(-4242)}) {
        SCOPED_TRACE(pid);
        errno = 0;
        // Each of these pids is refused before anything is sent, with -1 and errno ESRCH.
        EXPECT_EQ(-1, vexo::plat::Kill(pid, 0));
        EXPECT_EQ(ESRCH, errno);
    }
    // Pid 1 is listed as alive, so the refusal of SIGTERM below cannot come from a missing
    // process.
    sb.Write("/.sim/processes", "1\n");
    EXPECT_EQ(-1, vexo::plat::Kill(1, SIGTERM));
    // No signal record is created at all.
    EXPECT_FALSE(sb.Exists("/.sim/signals"));
    size_t refusals = 0;
    for (const auto& line : sb.SyslogLines()) refusals += line.find("refused signal") != std::string::npos;
    EXPECT_EQ(5u, refusals);  // the simulation's log: four asks and the SIGTERM
    // Through the process helpers: a ps line for pid 1 signals nothing.
    FakePs("    1 ?        S      0:00 smbd -D\n");
    // The search counts the pid-1 line and returns 1, but the kill it asks for is refused and
    // nothing is recorded.
    EXPECT_EQ(1, VLIBPsKillByName("smbd", 1));
    EXPECT_FALSE(sb.Exists("/.sim/signals"));
}

}  // namespace
