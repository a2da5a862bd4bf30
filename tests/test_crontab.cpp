/*
 * Tests the crontab schedule calls against a sandboxed /etc/crontab, checking the file text, the
 * fields read back, the VLIBErrGet code and the syslog lines after each call. SetUp seeds the
 * crontab with a shell setting, a comment that names a job and one tab-separated job line for
 * /usr/bin/other. It also writes a crond pid file and a simulated process list holding that pid,
 * so each reload shows up in /.sim/signals as a "pid signal" line. A test that rewrites the
 * crontab or the pid file changes what the following calls see.
 */
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_sys.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

// The comment line holds a job's full text, so lookups must skip comments; the last line is the
// one job that Set replaces and Remove deletes.
const char kBase[] =
    "SHELL=/bin/sh\n"
    "# 0 1 * * * root /usr/vexo/bin/job\n"
    "0\t3\t*\t*\t*\troot\t/usr/bin/other\n";

// The struct is zeroed first, so fields not set here, such as nRunsPerDay, start at 0. Copying at
// most size-1 bytes keeps the last byte zero, so the command stays terminated unless a test
// overwrites the field afterwards.
VEXOSCHEDULE Schedule(int wday, int start, int interval, int end, int minute, const char* cmd) {
    VEXOSCHEDULE s;
    memset(&s, 0, sizeof s);
    s.nWeekday = wday;
    s.nStartHour = start;
    s.nHourInterval = interval;
    s.nEndHour = end;
    s.nMinute = minute;
    strncpy(s.szCommand, cmd, sizeof s.szCommand - 1);
    return s;
}

class CrontabTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/crontab", kBase);
        // crond runs as pid 4242.
        sb.Write("/var/run/crond.pid", "4242\n");
        sb.Write("/.sim/processes", "4242\n");
    }
    std::string Crontab() const { return sb.Read("/etc/crontab"); }
    // Each line is the signalled pid and the signal number; "4242 1" is crond's pid with signal 1,
    // the hangup that makes it reload.
    std::vector<std::string> Signals() const { return vexo::test::SplitLines(sb.Read("/.sim/signals")); }
    // A substring match over all syslog lines, so a fragment such as "3 VEXOScheduleSet(" matches
    // any level-3 message from that function.
    bool Logged(const std::string& text) const {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(CrontabTest, SetWritesTheLineAndReadsItBack) {
    // The start, interval, end and run count here are the values expected back from Get, which can
    // differ from what was passed in.
    struct Case {
        VEXOSCHEDULE s;
        const char* line;
        int start, interval, end, runs;
    };
    // 127 sets all seven weekday bits and is written as "*". 0x41 sets bits 0 and 6 and is written
    // as "0,6". Every 6 hours from 0 to 23 runs at 0, 6, 12 and 18, so 4 times. In case d an
    // interval of 0 writes only hour 7 and reads back with end 7. In case e, 0xFF lists bits 0 to
    // 6, and hours 1 to 9 every 2 give 1, 3, 5, 7 and 9, so 5 runs.
    const Case cases[] = {
        {Schedule(127, 2, 0, 2, 30, "/usr/vexo/bin/a"), "30\t2\t*\t*\t*\troot\t/usr/vexo/bin/a", 2, 0, 2, 1},
        {Schedule(0x41, 0, 6, 23, 0, "/usr/vexo/bin/b"), "0\t0-23/6\t*\t*\t0,6\troot\t/usr/vexo/bin/b", 0, 6, 23, 4},
        // An interval within one hour is once a day.
        {Schedule(0x22, 5, 3, 5, 15, "/usr/vexo/bin/c"), "15\t5\t*\t*\t1,5\troot\t/usr/vexo/bin/c", 5, 0, 5, 1},
        {Schedule(127, 7, 0, 20, 59, "/usr/vexo/bin/d"), "59\t7\t*\t*\t*\troot\t/usr/vexo/bin/d", 7, 0, 7, 1},
        // Bits beyond Saturday are not "every day".
        {Schedule(0xFF, 1, 2, 9, 5, "/usr/vexo/bin/e"), "5\t1-9/2\t*\t*\t0,1,2,3,4,5,6\troot\t/usr/vexo/bin/e", 1, 2, 9, 5},
    };
    // Each case uses a new command, so each Set appends a line after kBase rather than replacing
    // one.
    std::string expected = kBase;
    for (const Case& c : cases) {
        VEXOSCHEDULE s = c.s;
        ASSERT_EQ(VEXOScheduleSet(&s), 0) << c.line;
        expected += std::string(c.line) + "\n";
        VEXOSCHEDULE got;
        // Filling with 0x55 makes any field that Get leaves unset show up as wrong.
        memset(&got, 0x55, sizeof got);
        ASSERT_EQ(VEXOScheduleGet(s.szCommand, &got), 1) << c.line;
        // Get returns only the seven day bits, so 0xFF comes back as 0x7F.
        EXPECT_EQ(got.nWeekday, s.nWeekday & 0x7F) << c.line;
        EXPECT_EQ(got.nStartHour, c.start) << c.line;
        EXPECT_EQ(got.nHourInterval, c.interval) << c.line;
        EXPECT_EQ(got.nEndHour, c.end) << c.line;
        EXPECT_EQ(got.nMinute, s.nMinute) << c.line;
        EXPECT_EQ(got.nRunsPerDay, c.runs) << c.line;
        EXPECT_STREQ(got.szCommand, s.szCommand) << c.line;
    }
    // Comparing the whole file shows that the five lines were appended in call order and that
    // kBase is untouched.
    EXPECT_EQ(Crontab(), expected);
    // Every change reloads crond.
    EXPECT_EQ(Signals(), std::vector<std::string>(5, "4242 1"));
}

// A second Set for the same command rewrites that line where it stands; only the minute changes
// here.
TEST_F(CrontabTest, SetReplacesTheLineInPlace) {
    VEXOSCHEDULE s = Schedule(127, 4, 0, 4, 0, "/usr/bin/other");
    ASSERT_EQ(VEXOScheduleSet(&s), 0);
    s.nMinute = 45;
    ASSERT_EQ(VEXOScheduleSet(&s), 0);
    EXPECT_EQ(Crontab(),
              "SHELL=/bin/sh\n"
              "# 0 1 * * * root /usr/vexo/bin/job\n"
              "45\t4\t*\t*\t*\troot\t/usr/bin/other\n");

    // A comment holding the command is no job line; a last line without its
    // newline is ended before the new one.
    sb.Write("/etc/crontab", "# 0 1 * * * root /usr/vexo/bin/job");
    // Weekday 2 is bit 1 alone, so the line names day 1.
    s = Schedule(2, 1, 0, 1, 0, "/usr/vexo/bin/job");
    ASSERT_EQ(VEXOScheduleSet(&s), 0);
    EXPECT_EQ(Crontab(), "# 0 1 * * * root /usr/vexo/bin/job\n0\t1\t*\t*\t1\troot\t/usr/vexo/bin/job\n");
}

TEST_F(CrontabTest, OutOfRangeSchedulesWriteNothing) {
    // In order: weekdays 0 and 128 are outside 1 to 127, a start after its end, minutes 60 and -1,
    // hour 24, start -1, interval 24 and interval -1.
    const VEXOSCHEDULE bad[] = {
        Schedule(0, 2, 0, 2, 30, "/bin/x"),     Schedule(128, 2, 0, 2, 30, "/bin/x"),
        Schedule(127, 5, 1, 4, 30, "/bin/x"),   Schedule(127, 2, 0, 2, 60, "/bin/x"),
        Schedule(127, 2, 0, 2, -1, "/bin/x"),   Schedule(127, 24, 0, 24, 0, "/bin/x"),
        Schedule(127, -1, 0, 2, 0, "/bin/x"),   Schedule(127, 0, 24, 23, 0, "/bin/x"),
        Schedule(127, 0, -1, 23, 0, "/bin/x"),
        // An empty command would match, and replace, any job's line.
        Schedule(127, 2, 0, 2, 30, ""),
    };
    for (const VEXOSCHEDULE& b : bad) {
        VEXOSCHEDULE s = b;
        // Clearing the error before each call shows that this call set BAD_PARAM.
        VLIBErrSet(0);
        EXPECT_EQ(VEXOScheduleSet(&s), -1) << s.nWeekday << " " << s.nStartHour << " " << s.nMinute;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_TRUE(Logged("3 VEXOScheduleSet("));
    // The message lists start, minute, interval, end and command; for Schedule(127, 2, 0, 2, 60)
    // that gives "2,60,0,2,/bin/x".
    EXPECT_TRUE(Logged("): time or command error 2,60,0,2,/bin/x"));
    EXPECT_EQ(VEXOScheduleSet(nullptr), -1);
    EXPECT_TRUE(Logged("VEXOScheduleSet(209): PVEXOSCHEDULE is NULL"));
    // A command that fills the field with no terminator is refused too.
    VEXOSCHEDULE full = Schedule(127, 2, 0, 2, 30, "");
    // All bytes are 'a', so the command has no terminator anywhere in the field.
    memset(full.szCommand, 'a', sizeof full.szCommand);
    EXPECT_EQ(VEXOScheduleSet(&full), -1);
    // None of the refused calls touched the file or signalled crond.
    EXPECT_EQ(Crontab(), kBase);
    EXPECT_TRUE(Signals().empty());
}

TEST_F(CrontabTest, GetReadsLinesOfOtherWriters) {
    struct Case {
        const char* line;
        int result, wday, start, interval, end, runs;
        const char* log;
    };
    const Case cases[] = {
        {"10\t1\t*\t*\t1,7\troot\t/bin/job -x", 1, 0x02, 1, 0, 1, 1, nullptr},
        {"10\t1\t*\t*\t1,9\troot\t/bin/job", 1, 0x02, 1, 0, 1, 1, "VEXOScheduleGet(94): wday field exceeded. : 9"},
        {"10\t1\t*\t*\t3,3,,0\troot\t/bin/job", 1, 0x09, 1, 0, 1, 1, nullptr},
        {"10 2-20/3 * * * root /bin/job", 1, 127, 2, 3, 20, 7, nullptr},
        {"10\t1-5\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "VEXOScheduleGet(134): hour field format error. : 1-5"},
        {"10\t24\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "VEXOScheduleGet(142): hour field exceeded. : "},
        {"10\t1-24/2\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "VEXOScheduleGet(142): hour field exceeded. : "},
        {"*/5\t1\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0,
         "VEXOScheduleGet(75): wday or hours field from /etc/crontab is empty "},
        {"10\t1\t2\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0,
         "VEXOScheduleGet(75): wday or hours field from /etc/crontab is empty "},
        {"10\t1\t*\t*\t0,1,2,3,4,5,6,0,1\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "wday field format error"},
    };
    for (const Case& c : cases) {
        // Each case replaces the crontab and empties the simulated syslog, so Logged only sees
        // this case's messages.
        sb.Write("/etc/crontab", std::string(c.line) + "\n");
        sb.Write("/var/log/syslog.sim", "");
        // The -7 fields show whether a failing Get left the output alone.
        VEXOSCHEDULE got = Schedule(-7, -7, -7, -7, -7, "unchanged");
        EXPECT_EQ(VEXOScheduleGet("/bin/job", &got), c.result) << c.line;
        if (c.log) {
            EXPECT_TRUE(Logged(c.log)) << c.line;
        }
        // Every message Get logs is at level 3.
        for (const std::string& l : sb.SyslogLines()) EXPECT_EQ(l.substr(0, 2), "3 ") << l;
        if (c.result != 1) {
            EXPECT_EQ(got.nWeekday, -7) << c.line;
            continue;
        }
        EXPECT_EQ(got.nWeekday, c.wday) << c.line;
        EXPECT_EQ(got.nStartHour, c.start) << c.line;
        EXPECT_EQ(got.nHourInterval, c.interval) << c.line;
        EXPECT_EQ(got.nEndHour, c.end) << c.line;
        EXPECT_EQ(got.nRunsPerDay, c.runs) << c.line;
        EXPECT_EQ(got.nMinute, 10) << c.line;
        // Only the command's first word is read back.
        EXPECT_STREQ(got.szCommand, "/bin/job") << c.line;
    }

    VEXOSCHEDULE got;
    VLIBErrSet(0);
    // An absent command is not an error return: Get gives 0 and sets NOT_FOUND.
    EXPECT_EQ(VEXOScheduleGet("/bin/none", &got), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_EQ(VEXOScheduleGet(nullptr, &got), -1);
    EXPECT_EQ(VEXOScheduleGet("/bin/job", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // Without a crontab, Get fails and logs that it could not read the line.
    unlink(sb.P("/etc/crontab").c_str());
    EXPECT_EQ(VEXOScheduleGet("/bin/job", &got), -1);
    EXPECT_TRUE(Logged("VEXOScheduleGet(63): fail to get schedule line from /etc/crontab"));
}

TEST_F(CrontabTest, RemoveAndSetLine) {
    ASSERT_EQ(VEXOScheduleRemove("/usr/bin/other"), 0);
    EXPECT_EQ(Crontab(), "SHELL=/bin/sh\n# 0 1 * * * root /usr/vexo/bin/job\n");
    // Nothing to remove still succeeds and still reloads crond.
    VLIBErrSet(0);
    ASSERT_EQ(VEXOScheduleRemove("/usr/bin/other"), 0);
    EXPECT_EQ(VLIBErrGet(), 0);
    // Both removes signalled crond, including the one that found nothing.
    EXPECT_EQ(Signals(), std::vector<std::string>(2, "4242 1"));

    // A job line of 128 characters or more can still be rescheduled.
    const std::string cmd = "/usr/vexo/bin/vexonetbkp " + std::string(120, 's');
    const std::string longLine = "0\t1\t*\t*\t*\troot\t" + cmd;
    ASSERT_EQ(VEXOCrontabSetLine(cmd.c_str(), longLine.c_str()), 0);
    // Only the minute changes from 0 to 5, and the long line is matched and replaced rather than
    // appended.
    ASSERT_EQ(VEXOCrontabSetLine(cmd.c_str(), ("5" + longLine.substr(1)).c_str()), 0);
    EXPECT_EQ(Crontab(), "SHELL=/bin/sh\n# 0 1 * * * root /usr/vexo/bin/job\n5" + longLine.substr(1) + "\n");

    EXPECT_EQ(VEXOCrontabSetLine(nullptr, "x"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOCrontabSetLine("", nullptr), -1);
    EXPECT_EQ(VEXOScheduleRemove(nullptr), -1);
    // A line may not carry a line break of its own.
    EXPECT_EQ(VEXOCrontabSetLine("/bin/new", "0\t1\t*\t*\t*\troot\t/bin/new\n* * * * * root /bin/evil"), -1);
    EXPECT_TRUE(Logged("3 sdk/vexosys (123) Failed to add line in crontab (0xd00)"));
    EXPECT_EQ(Crontab(), "SHELL=/bin/sh\n# 0 1 * * * root /usr/vexo/bin/job\n5" + longLine.substr(1) + "\n");
}

TEST_F(CrontabTest, FailuresAndTheReloadSignal) {
    // Without a crontab the line cannot be looked up.
    unlink(sb.P("/etc/crontab").c_str());
    // Even a new line is refused when the crontab is missing, because the lookup step fails first
    // with 0x900.
    EXPECT_EQ(VEXOCrontabSetLine("/bin/x", "0\t1\t*\t*\t*\troot\t/bin/x"), -1);
    EXPECT_TRUE(Logged("3 sdk/vexosys (110) Failed to get line in crontab (0x900)"));
    VEXOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "/bin/x");
    EXPECT_EQ(VEXOScheduleSet(&s), -1);
    EXPECT_TRUE(Logged("3 VEXOScheduleSet(261): fail to set the schedule to /etc/crontab"));
    EXPECT_TRUE(Signals().empty());

    // A failed reload is only logged.
    sb.Write("/etc/crontab", kBase);
    // With no pid file the schedule is still written and the call still returns 0.
    unlink(sb.P("/var/run/crond.pid").c_str());
    EXPECT_EQ(VEXOScheduleSet(&s), 0);
    EXPECT_TRUE(Logged("3 sdk/vexosys (136) Failed to hup crond"));
    // A pid file naming a process group is never signalled.
    sb.Write("/var/run/crond.pid", "-1\n");
    EXPECT_EQ(VEXOScheduleRemove("/bin/x"), 0);
    sb.Write("/var/run/crond.pid", "0\n");
    EXPECT_EQ(VEXOScheduleRemove("/bin/x"), 0);
    EXPECT_TRUE(Signals().empty());
    EXPECT_EQ(Crontab(), kBase);
}

TEST_F(CrontabTest, TouchNoRoot) {
    // The marker is created empty; a second call keeps existing content, and a directory at that
    // path gives VLIB_ERR_CREATE.
    ASSERT_EQ(VEXOSysTouchNoRoot(), 0);
    EXPECT_TRUE(sb.Exists("/.noroot"));
    EXPECT_EQ(sb.Read("/.noroot"), "");
    sb.Write("/.noroot", "kept");
    EXPECT_EQ(VEXOSysTouchNoRoot(), 0);
    EXPECT_EQ(sb.Read("/.noroot"), "kept");
    unlink(sb.P("/.noroot").c_str());
    sb.Mkdir("/.noroot");
    VLIBErrSet(0);
    EXPECT_EQ(VEXOSysTouchNoRoot(), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_CREATE);
}
