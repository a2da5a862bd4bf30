/*
 * Exercises the network-backup task API against a sandboxed file tree. SetUp seeds a task file
 * with two sections, public and Photo, plus a crontab holding Photo's job, a crond pid file and a
 * simulated process list. Each test calls the library, then checks the task file, crontab, file
 * modes, syslog lines, recorded signals or tool calls through the sandbox helpers. Reads use a
 * two-call pattern: size first, then fill a caller-owned buffer.
 */
#include <signal.h>
#include <sys/stat.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_netbkp.h"
#include "vexo_sys.h"
#include "vlib_err.h"
#include "vlib_hash.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Section public sets only its server, so reading it back shows the defaults; Photo sets every
// field. Several tests compare the whole file with this text to prove nothing was written.
const char kTasks[] =
    "[public]\n"
    "\tbkp_server=\"nas2\"\n"
    "[Photo]\n"
    "\tbkp_server=\"10.0.0.9\"\n"
    "\tbkp_ip=\"10.0.0.9\"\n"
    "\tbkp_auth_user=\"admin\"\n"
    "\tserver_pass=\"h4sh\"\n"
    "\tlast_bkp_time=\"2026-12-01 03:00\"\n"
    "\tbkp_module=\"Mod\"\n"
    "\tserver_pass2=\"p2\"\n"
    "\tlast_bkp_status=\"43\"\n"
    "\tssh=\"1\"\n"
    "\tserver_type=\"1\"\n";

// The exact crontab command for Photo; tests search for it to tell whether Photo's job is still
// scheduled.
const char kCmdPhoto[] = "/usr/vexo/bin/vexonetbkp -a \"Photo\"";

class NetBkpTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The file starts private (0600) so that the mode checks later in the tests are
        // meaningful.
        sb.Write(SZF_NETBKP_CONF, kTasks, 0600);
        // The job line has minute 5 and hour 1, which Get with option 1 reads back into the
        // schedule.
        sb.Write("/etc/crontab", std::string("SHELL=/bin/sh\n5\t1\t*\t*\t*\troot\t") + kCmdPhoto + "\n");
        sb.Write("/var/run/crond.pid", "4242\n");
        // 4242 matches the crond pid file, so the daemon looks alive; 9876 is the rsync pid that
        // the delete test expects to see signalled.
        sb.Write("/.sim/processes", "4242\n9876\n");
    }
    // A task read back into an owned buffer.
    std::vector<char> Get(const char* share, int option = 3, VEXOSCHEDULE* sched = nullptr) {
        // The first call, with a null buffer and size 0, must return 0 and store the needed size;
        // the second, with a buffer of exactly that size, must return 1.
        int need = 0;
        EXPECT_EQ(VEXONetBackupGet(share, nullptr, 0, &need, option, sched), 0);
        std::vector<char> buf(static_cast<size_t>(need));
        EXPECT_EQ(VEXONetBackupGet(share, reinterpret_cast<PVEXONETBKPTASK>(buf.data()), need, &need, option, sched),
                  1);
        return buf;
    }
    static PVEXONETBKPTASK T(std::vector<char>& b) { return reinterpret_cast<PVEXONETBKPTASK>(b.data()); }
    // Reports whether any syslog line contains the text as a substring.
    bool Logged(const std::string& text) const {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Zeroing leaves every numeric field at 0 and szLastTime and szPass2 null, so each test sets only
// what it needs. The casts exist only because the struct's text fields are plain char pointers.
VEXONETBKPTASK Task(const char* name, const char* server) {
    VEXONETBKPTASK t;
    memset(&t, 0, sizeof t);
    t.szName = const_cast<char*>(name);
    t.szServer = const_cast<char*>(server);
    t.szIP = const_cast<char*>("10.1.1.1");
    t.szAuthUser = const_cast<char*>("root");
    t.szPass = const_cast<char*>("pw");
    t.szModule = const_cast<char*>("NetBackup");
    return t;
}

}  // namespace

// Only the server is stored for public; IP and password come back empty, auth user and module take
// the defaults root and NetBackup, and the numeric fields read as 0.
TEST_F(NetBkpTest, GetFillsDefaultsAndPacksTextsInsideTheBuffer) {
    std::vector<char> b = Get("public");
    PVEXONETBKPTASK t = T(b);
    EXPECT_STREQ(t->szName, "public");
    EXPECT_STREQ(t->szServer, "nas2");
    EXPECT_STREQ(t->szIP, "");
    EXPECT_STREQ(t->szAuthUser, "root");
    EXPECT_STREQ(t->szModule, "NetBackup");
    EXPECT_STREQ(t->szPass, "");
    EXPECT_EQ(t->nLastStatus, 0);
    EXPECT_EQ(t->fSsh, 0);
    EXPECT_EQ(t->nServerType, 0);
    // Every text pointer must lie after the struct but inside the caller's buffer, so the task
    // needs no other allocation and dies with the buffer.
    const char* lo = b.data() + sizeof(VEXONETBKPTASK);
    const char* hi = b.data() + b.size();
    for (const char* p : {t->szName, t->szServer, t->szIP, t->szAuthUser, t->szPass, t->szLastTime, t->szModule,
                          t->szPass2})
        EXPECT_TRUE(p >= lo && p < hi);

    // Option 1 with a schedule also parses Photo's crontab line, giving hour 1 and minute 5.
    VEXOSCHEDULE s;
    std::vector<char> p = Get("Photo", 1, &s);
    EXPECT_STREQ(T(p)->szLastTime, "2026-12-01 03:00");
    EXPECT_EQ(T(p)->nLastStatus, 43);
    EXPECT_EQ(T(p)->fSsh, 1);
    EXPECT_EQ(T(p)->nServerType, 1);
    EXPECT_EQ(s.nStartHour, 1);
    EXPECT_EQ(s.nMinute, 5);
}

// Each case must fail with -1 and set its own error code. The schedule argument is always null
// here, which is why options 1 and 2 are refused.
TEST_F(NetBkpTest, GetRefusesBadCallsAndMissingTasks) {
    int need = 0;
    VEXONETBKPTASK small;
    struct Case {
        const char* share;
        PVEXONETBKPTASK buf;
        int size;
        int* needed;
        int option;
        int code;
    } cases[] = {
        {"", nullptr, 0, &need, 3, VLIB_ERR_BAD_PARAM},
        {"public", nullptr, 0, nullptr, 3, VLIB_ERR_BAD_PARAM},
        {"public", nullptr, 8, &need, 3, VLIB_ERR_BAD_PARAM},
        {"public", nullptr, 0, &need, 1, VLIB_ERR_BAD_PARAM},  // option 1 needs a schedule
        {"public", nullptr, 0, &need, 2, VLIB_ERR_BAD_PARAM},
        {"nosuch", nullptr, 0, &need, 3, VLIB_ERR_NO_SUCH_SHARE},
        {"public", &small, int(sizeof small), &need, 3, VLIB_ERR_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        // The error is cleared first so that a code left over from an earlier case cannot satisfy
        // the check.
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetBackupGet(c.share, c.buf, c.size, c.needed, c.option, nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
    }
    // Once the task file is gone, the lookup reports a missing share rather than an open failure.
    sb.Write(SZF_NETBKP_CONF, "");
    ASSERT_EQ(0, remove(sb.P(SZF_NETBKP_CONF).c_str()));
    VLIBErrSet(0);
    EXPECT_EQ(VEXONetBackupGet("public", nullptr, 0, &need, 3, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_SUCH_SHARE);
}

// The needed size covers the pointer array, its null terminator and the name texts. The names come
// back in file order.
TEST_F(NetBkpTest, EnumListsTaskNames) {
    int need = 0;
    EXPECT_EQ(VEXONetBackupEnum(nullptr, 0, &need), 0);
    std::vector<char> buf(static_cast<size_t>(need));
    char** names = reinterpret_cast<char**>(buf.data());
    EXPECT_EQ(VEXONetBackupEnum(names, need, &need), 2);
    EXPECT_STREQ(names[0], "public");
    EXPECT_STREQ(names[1], "Photo");
    EXPECT_EQ(names[2], nullptr);
    VLIBErrSet(0);
    // One byte short is refused, and so is size 0 with a non-null buffer.
    EXPECT_EQ(VEXONetBackupEnum(names, need - 1, &need), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXONetBackupEnum(names, 0, &need), -1);
}

// Ten fields are refused and logged. The field order, as the later checks show, is name, server,
// IP, auth user, password, last time, module, second password, status, ssh and server type.
TEST_F(NetBkpTest, SetParamParsesElevenFields) {
    int size = 0;
    EXPECT_EQ(VEXONetBackupSetParam("a:b:c:d:e:f:g:h:0:1", nullptr, &size), -1);
    EXPECT_TRUE(Logged("field number = [10] < 11"));
    const char* param = "docs:nas9::admin:secret::Mod:p2:7:1:0";
    EXPECT_EQ(VEXONetBackupSetParam(param, nullptr, &size), 0);
    ASSERT_GT(size, int(sizeof(VEXONETBKPTASK)));
    std::vector<char> buf(static_cast<size_t>(size));
    // A buffer one byte short of the reported size fails.
    int have = size - 1;
    EXPECT_EQ(VEXONetBackupSetParam(param, T(buf), &have), -1);
    have = size;
    EXPECT_EQ(VEXONetBackupSetParam(param, T(buf), &have), 1);
    PVEXONETBKPTASK t = T(buf);
    EXPECT_STREQ(t->szName, "docs");
    EXPECT_STREQ(t->szServer, "nas9");
    // Unlike Get, an empty field yields a null pointer, not an empty string.
    EXPECT_EQ(t->szIP, nullptr);  // empty field
    EXPECT_STREQ(t->szAuthUser, "admin");
    EXPECT_STREQ(t->szPass, "secret");
    EXPECT_EQ(t->szLastTime, nullptr);
    EXPECT_STREQ(t->szModule, "Mod");
    EXPECT_STREQ(t->szPass2, "p2");
    EXPECT_EQ(t->nLastStatus, 7);
    EXPECT_EQ(t->fSsh, 1);
    EXPECT_EQ(t->nServerType, 0);
    // A null buffer must come with a size of 0; any other value is refused.
    int nonzero = 5;
    EXPECT_EQ(VEXONetBackupSetParam(param, nullptr, &nonzero), -1);
    EXPECT_EQ(VEXONetBackupSetParam(nullptr, nullptr, &size), -1);
}

TEST_F(NetBkpTest, SetAppendsANewTaskWithItsSchedule) {
    // A null old name appends a new section. The last time and status given are dropped, and an
    // ssh value of 7 is stored as 1.
    VEXONETBKPTASK t = Task("docs", "nas3");
    t.szLastTime = const_cast<char*>("yesterday");  // a new task starts with no history
    t.nLastStatus = 5;
    t.fSsh = 7;
    VEXOSCHEDULE s;
    memset(&s, 0, sizeof s);
    // With nWeekday 127 the expected job line has * in the weekday column, with minute 15 and hour
    // 4.
    s.nWeekday = 127;
    s.nStartHour = 4;
    s.nEndHour = 4;
    s.nMinute = 15;
    EXPECT_EQ(VEXONetBackupSet(nullptr, &t, 2, &s), 1);
    const std::string file = sb.Read(SZF_NETBKP_CONF);
    // The existing sections stay byte-for-byte at the head of the file, and the new one follows.
    EXPECT_EQ(file.compare(0, strlen(kTasks), kTasks), 0);
    EXPECT_NE(file.find("[docs]\n"), std::string::npos);
    EXPECT_NE(file.find("\tbkp_server=\"nas3\"\n"), std::string::npos);
    EXPECT_NE(file.find("\tssh=\"1\"\n"), std::string::npos);
    std::vector<char> b = Get("docs");
    EXPECT_STREQ(T(b)->szLastTime, "");
    EXPECT_EQ(T(b)->nLastStatus, 0);
    EXPECT_NE(sb.Read("/etc/crontab").find("15\t4\t*\t*\t*\troot\t/usr/vexo/bin/vexonetbkp -a \"docs\""),
              std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(sb.P(SZF_NETBKP_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Saving Photo with its own server keeps the supplied history, while the module is stored as
// NetBackup rather than Photo's Mod.
TEST_F(NetBkpTest, SetKeepsHistoryOnlyForTheSameServer) {
    VEXONETBKPTASK t = Task("Photo", "10.0.0.9");
    t.szLastTime = const_cast<char*>("2026-12-02 03:00");
    t.nLastStatus = 2;
    EXPECT_EQ(VEXONetBackupSet("Photo", &t, 3, nullptr), 1);
    std::vector<char> b = Get("Photo");
    EXPECT_STREQ(T(b)->szLastTime, "2026-12-02 03:00");
    EXPECT_EQ(T(b)->nLastStatus, 2);
    EXPECT_STREQ(T(b)->szModule, "NetBackup");

    // A different server resets the last time to empty and the status to 0.
    t.szServer = const_cast<char*>("nas7");
    EXPECT_EQ(VEXONetBackupSet("Photo", &t, 3, nullptr), 1);
    b = Get("Photo");
    EXPECT_STREQ(T(b)->szLastTime, "");
    EXPECT_EQ(T(b)->nLastStatus, 0);
    // find equals rfind, so exactly one Photo section remains after both saves.
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF).find("[Photo]"), sb.Read(SZF_NETBKP_CONF).rfind("[Photo]"));
    // Option 3 left the schedule; option 2 without one removes it.
    EXPECT_NE(sb.Read("/etc/crontab").find(kCmdPhoto), std::string::npos);
    EXPECT_EQ(VEXONetBackupSet("Photo", &t, 2, nullptr), 1);
    EXPECT_EQ(sb.Read("/etc/crontab").find(kCmdPhoto), std::string::npos);
}

// A task without a module, and names with command substitution or an embedded quote, are refused
// with a bad-parameter error. Option 1 and a null task also fail, and the file stays unchanged.
TEST_F(NetBkpTest, SetRefusesIncompleteTasksAndNamesThatWouldRunInCron) {
    VEXONETBKPTASK t = Task("docs", "nas3");
    VEXONETBKPTASK noModule = t;
    noModule.szModule = nullptr;
    VEXONETBKPTASK evil = Task("x$(reboot)", "nas3");
    VEXONETBKPTASK quote = Task("x\" ; reboot ; \"", "nas3");
    for (const VEXONETBKPTASK* c : {&noModule, &evil, &quote}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetBackupSet(nullptr, c, 3, nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VEXONetBackupSet(nullptr, &t, 1, nullptr), -1);
    EXPECT_EQ(VEXONetBackupSet(nullptr, nullptr, 3, nullptr), -1);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);
}

// Saving with no task file present creates it, even though the old name docs was never stored.
TEST_F(NetBkpTest, FirstTaskCreatesTheTaskFile) {
    ASSERT_EQ(0, remove(sb.P(SZF_NETBKP_CONF).c_str()));
    VEXONETBKPTASK t = Task("docs", "nas3");
    EXPECT_EQ(VEXONetBackupSet("docs", &t, 3, nullptr), 1);
    std::vector<char> b = Get("docs");
    EXPECT_STREQ(T(b)->szServer, "nas3");
}

// Names match sections case-insensitively: PUBLIC removes public, and photo and Photo together
// remove both Photo variants. All three go in a single rewrite that leaves no temp file, drops
// Photo's cron job and keeps mode 0600.
TEST_F(NetBkpTest, DeleteDropsSectionsOfAnyCaseInOnePass) {
    sb.Write(SZF_NETBKP_CONF, std::string(kTasks) + "[photo]\n\tbkp_server=\"x\"\n[Other]\n\tbkp_server=\"y\"\n", 0600);
    char* list[] = {const_cast<char*>("PUBLIC"), const_cast<char*>("photo"), const_cast<char*>("Photo")};
    EXPECT_EQ(VEXONetBackupDelete(list, 3), 3);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), "[Other]\n\tbkp_server=\"y\"\n");
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_CONF_TMP));
    EXPECT_EQ(sb.Read("/etc/crontab").find(kCmdPhoto), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(sb.P(SZF_NETBKP_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A name that matches nothing returns 0 and leaves both the file and the temp path untouched.
TEST_F(NetBkpTest, DeleteOfAMissingTaskLeavesTheFile) {
    EXPECT_EQ(VEXONetBackupDeleteOne("nosuch"), 0);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_CONF_TMP));
    // A null list or a negative count fails; a count of 0 succeeds with nothing removed.
    EXPECT_EQ(VEXONetBackupDelete(nullptr, 1), -1);
    char* one[] = {const_cast<char*>("public")};
    EXPECT_EQ(VEXONetBackupDelete(one, -1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXONetBackupDelete(one, 0), 0);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);
}

TEST_F(NetBkpTest, DeleteStopsTheRunningBackupOfTheTask) {
    // Both tasks are queued, but ps shows rsync working only on Photo's volume path; the grep line
    // must not count as a backup.
    sb.Write(SZF_NETBKP_QUEUE_TMP, "Photo\npublic\n");
    sb.FakeTool("/bin/ps", 0,
                " 9000 ?  S  0:00 grep rsync\n"
                " 9876 ?  S  0:01 /usr/bin/rsync  rsync -a -W --delete --timeout=600 /volume1/Photo x::y\n");
    // A queued task that is not running is deleted without any signal to the rsync pid.
    EXPECT_EQ(VEXONetBackupDeleteOne("public"), 1);  // waiting, not running
    EXPECT_EQ(sb.Read("/.sim/signals").find("9876"), std::string::npos);
    EXPECT_EQ(VEXONetBackupDeleteOne("Photo"), 1);
    // Deleting Photo sends SIGTERM to the rsync pid, and the file is then empty.
    EXPECT_NE(sb.Read("/.sim/signals").find("9876 " + std::to_string(SIGTERM)), std::string::npos);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), "");
}

// Pids 0, 1 and -1 are rejected before any signal is tried: nothing is recorded and no refusal
// line is logged. Syslog is cleared on each pass so the check sees only that pass.
TEST_F(NetBkpTest, RunningBackupAtPidZeroOrOneIsNeverSignalled) {
    for (const char* pid : {"0", "1", "-1"}) {
        SCOPED_TRACE(pid);
        sb.Write("/var/log/syslog.sim", "");
        sb.FakeTool("/bin/ps", 0,
                    std::string(" ") + pid + " ?  S  0:01 /usr/bin/rsync  rsync -a -W --delete /volume1/Photo x::y\n");
        EXPECT_EQ(VEXONetBkpGetCurrRsyncPid(), -1);
        EXPECT_EQ(VEXONetBkpCancelCurrRsync(), -1);
        EXPECT_FALSE(sb.Exists("/.sim/signals"));
        EXPECT_FALSE(Logged("refused signal"));
    }
}

// An rsync daemon line lacks the backup's own arguments, so no pid is found and nothing is
// cancelled.
TEST_F(NetBkpTest, GetCurrRsyncPidNeedsTheBackupsOwnLine) {
    sb.FakeTool("/bin/ps", 0, " 9000 ?  S  0:00 rsync --daemon\n");
    EXPECT_EQ(VEXONetBkpGetCurrRsyncPid(), -1);
    EXPECT_EQ(VEXONetBkpCancelCurrRsync(), -1);
}

// With the switch set to no, rename returns 0 and leaves the file as it was.
TEST_F(NetBkpTest, RenameFollowsTheFactorySwitch) {
    sb.Write("/etc.defaults/vexoinfo.conf", "netbkp=\"no\"\n");
    EXPECT_EQ(VEXONetBkpRename("Photo", "Pictures"), 0);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);

    // The value YES counts as on despite its case. A missing source name still returns 0.
    sb.Write("/etc.defaults/vexoinfo.conf", "netbkp=\"YES\"\n");
    EXPECT_EQ(VEXONetBkpRename("nosuch", "other"), 0);
    EXPECT_EQ(VEXONetBkpRename("Photo", "Pictures"), 0);
    const std::string file = sb.Read(SZF_NETBKP_CONF);
    EXPECT_EQ(file.find("[Photo]"), std::string::npos);
    // The renamed task keeps its server and password but clears its history. Its cron job moves
    // with the same minute 5 and hour 1, and the backup log names the new task.
    std::vector<char> b = Get("Pictures");
    EXPECT_STREQ(T(b)->szServer, "10.0.0.9");
    EXPECT_STREQ(T(b)->szPass, "h4sh");
    EXPECT_STREQ(T(b)->szLastTime, "");  // history starts anew with the new task
    const std::string cron = sb.Read("/etc/crontab");
    EXPECT_EQ(cron.find(kCmdPhoto), std::string::npos);
    EXPECT_NE(cron.find("5\t1\t*\t*\t*\troot\t/usr/vexo/bin/vexonetbkp -a \"Pictures\""), std::string::npos);
    const std::string log = sb.Read("/var/log/vexonetbkp.log");
    EXPECT_NE(log.find("Pictures"), std::string::npos);
}

TEST_F(NetBkpTest, TaskFileIsPrivateAfterEveryWrite) {
    VEXOSCHEDULE s;
    memset(&s, 0, sizeof s);
    s.nWeekday = 127;
    s.nMinute = 15;
    VEXONETBKPTASK t = Task("docs", "nas3");
    VEXONETBKPTASK photo = Task("Photo", "10.0.0.9");
    char* gone[] = {const_cast<char*>("public")};
    struct Write {
        const char* what;
        std::function<int()> run;
    };
    const Write writes[] = {
            {"add", [&] { return VEXONetBackupSet(nullptr, &t, 2, &s); }},
            {"set", [&] { return VEXONetBackupSet("Photo", &photo, 3, nullptr); }},
            {"delete", [&] { return VEXONetBackupDelete(gone, 1); }},
    };
    // Each write must leave the file at 0600, even though it was 0644 before the call.
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        sb.Write(SZF_NETBKP_CONF, kTasks, 0644);
        // The chmod makes sure the mode is 0644 before each run.
        chmod(sb.P(SZF_NETBKP_CONF).c_str(), 0644);
        EXPECT_EQ(w.run(), 1);
        struct stat st;
        ASSERT_EQ(stat(sb.P(SZF_NETBKP_CONF).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A link at the task file's name is replaced by a private file of its own,
// never written through.
TEST_F(NetBkpTest, TaskFileBehindALinkIsReplacedByAPrivateFile) {
    sb.Write("/etc/victim", kTasks, 0644);
    ASSERT_EQ(unlink(sb.P(SZF_NETBKP_CONF).c_str()), 0);
    ASSERT_EQ(symlink(sb.P("/etc/victim").c_str(), sb.P(SZF_NETBKP_CONF).c_str()), 0);
    VEXONETBKPTASK t = Task("docs", "nas3");
    // This option skips all crontab work, so only the file replacement is under test.
    EXPECT_EQ(VEXONetBackupSet(nullptr, &t, NETBKP_OPT_SKIP_SCHEDULE, nullptr), 1);
    struct stat st;
    // lstat examines the name itself, not a link target, so S_ISREG proves the link was replaced.
    ASSERT_EQ(lstat(sb.P(SZF_NETBKP_CONF).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(sb.Read(SZF_NETBKP_CONF).find("[docs]"), std::string::npos);
    // The link's former target keeps its text and its 0644 mode.
    EXPECT_EQ(sb.Read("/etc/victim"), kTasks);
    ASSERT_EQ(stat(sb.P("/etc/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(NetBkpTest, HostileShareNamesAreRefused) {
    sb.Write("/etc.defaults/vexoinfo.conf", "netbkp=\"yes\"\n");
    const std::string cron = sb.Read("/etc/crontab");
    // Names with ;, |, ', * or a leading dash are refused by both Set and Rename with the same
    // error code. Neither file changes, and exactly two syslog lines appear, one per refusal.
    for (const char* name : {"a;reboot", "a|b", "a'b", "a*", "-rf"}) {
        SCOPED_TRACE(name);
        sb.Write("/var/log/syslog.sim", "");
        VEXONETBKPTASK t = Task(name, "nas3");
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetBackupSet(nullptr, &t, 3, nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), 0x0D00);
        EXPECT_EQ(VEXONetBkpRename("Photo", name), -1);
        EXPECT_EQ(VLIBErrGet(), 0x0D00);
        EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);
        EXPECT_EQ(sb.Read("/etc/crontab"), cron);
        EXPECT_EQ(sb.SyslogLines().size(), 2u);  // one line per refusal
    }
}

TEST_F(NetBkpTest, FailedRenameKeepsTheOldTaskAndItsJob) {
    // The new name already holds a task: its save fails.
    sb.Write("/etc.defaults/vexoinfo.conf", "netbkp=\"yes\"\n");
    const std::string cron = sb.Read("/etc/crontab");
    // Renaming onto an existing task fails, and both files stay as they were.
    EXPECT_EQ(VEXONetBkpRename("Photo", "public"), -1);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);
    EXPECT_EQ(sb.Read("/etc/crontab"), cron);
    // The crontab cannot take the new job after the new task was written:
    // the new task is taken back and the old one stays.
    sb.InjectFault("copy /etc/crontab");  // no copy of the crontab can be made
    EXPECT_EQ(VEXONetBkpRename("Photo", "Pictures"), -1);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), kTasks);
    EXPECT_EQ(sb.Read("/etc/crontab"), cron);
    // Once the crontab can be written again the rename goes through.
    sb.Write("/.sim/faults", "");
    EXPECT_EQ(VEXONetBkpRename("Photo", "Pictures"), 0);
    EXPECT_EQ(sb.Read(SZF_NETBKP_CONF).find("[Photo]"), std::string::npos);
}

TEST_F(NetBkpTest, EnumByKeyTakesTheFirstValueOfEachSection) {
    // A key before any section is ignored. For a the first value wins, with quotes stripped and
    // spaces around the equals sign trimmed. The malformed header [b is logged as a format error,
    // c has no path, and d is found, for a count of 2.
    sb.Write("/etc/x.conf",
             "path=/ignored\n"
             "[a]\n path = \"/volume1/a\"\n path=/second\n"
             "[b\n"
             "[c]\n\tcomment=none\n"
             "[d]\n\tpath=/volume2/d\n");
    VLIBSZHASH* hash = nullptr;
    EXPECT_EQ(VEXONetBackupEnumByKey("/etc/x.conf", "path", &hash), 2);
    ASSERT_NE(hash, nullptr);
    EXPECT_STREQ(SzVLIBSzHashGetValue(hash, "a"), "/volume1/a");
    EXPECT_STREQ(SzVLIBSzHashGetValue(hash, "d"), "/volume2/d");
    EXPECT_TRUE(Logged("format error"));
    VLIBErrSet(0);
    // A missing file fails with an open error; hash still holds the first result and is freed
    // afterwards.
    EXPECT_EQ(VEXONetBackupEnumByKey("/etc/none.conf", "path", &hash), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    VLIBSzHashFree(hash);
}

TEST_F(NetBkpTest, LookupIPByDnsAndNetbios) {
    char ip[16];
    // The first Address line, with its port suffix, belongs to the DNS server. The answer comes
    // from the Address line after Name, with its trailing space trimmed.
    sb.FakeTool("/usr/bin/nslookup", 0,
                "Server:\t\t10.0.0.1\nAddress:\t10.0.0.1#53\n\nName:\tnas.example\nAddress: 10.0.0.42 \n");
    EXPECT_EQ(VEXONetBkpLookupIP("nas.example", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.0.0.42");

    // Bare names go through nmblookup here, and its exit status of 1 is ignored as long as an
    // address line appears.
    sb.FakeTool("/usr/vexo/bin/nmblookup", 1, "querying NAS2 on 10.0.0.255\n10.0.0.7 NAS2#00\n");
    EXPECT_EQ(VEXONetBkpLookupIP("NAS2", ip, sizeof ip), 0);  // its status does not count
    EXPECT_STREQ(ip, "10.0.0.7");

    sb.FakeTool("/usr/bin/nslookup", 1, "** server can't find x.y\n");
    EXPECT_EQ(VEXONetBkpLookupIP("x.y", ip, sizeof ip), -1);
    EXPECT_TRUE(Logged("can't find host[x.y]"));
    sb.FakeTool("/usr/vexo/bin/nmblookup", 0, "name_query failed to find name NAS3\n");
    EXPECT_EQ(VEXONetBkpLookupIP("NAS3", ip, sizeof ip), -1);
    // A 15-byte buffer is refused even though this answer would fit, so 16 bytes are required. A
    // leading dash is refused too.
    EXPECT_EQ(VEXONetBkpLookupIP("NAS2", ip, 15), -1);
    EXPECT_EQ(VEXONetBkpLookupIP("-x", ip, sizeof ip), -1);

    // A name reaches the tool as one literal argument.
    sb.Write("/.sim/tools.log", "");
    sb.FakeTool("/usr/bin/nslookup", 0, "Address: 10.0.0.5\n");
    // The tool log records the whole name verbatim as one argument, so the shell never splits or
    // expands it.
    EXPECT_EQ(VEXONetBkpLookupIP("a.b;touch /tmp/p $(id)", ip, sizeof ip), 0);
    EXPECT_EQ(sb.ToolCalls(), std::vector<std::string>{"/usr/bin/nslookup a.b;touch /tmp/p $(id)"});
}

// Passing Photo as the old name with Pics in the task renames the section and replaces the cron
// job. Hour 2 and minute 0 produce the line beginning 0 then 2.
TEST_F(NetBkpTest, SetUnderANewNameMovesSectionAndSchedule) {
    VEXONETBKPTASK t = Task("Pics", "10.0.0.9");
    VEXOSCHEDULE s;
    memset(&s, 0, sizeof s);
    s.nWeekday = 127;
    s.nStartHour = 2;
    s.nEndHour = 2;
    EXPECT_EQ(VEXONetBackupSet("Photo", &t, 2, &s), 1);
    const std::string file = sb.Read(SZF_NETBKP_CONF);
    EXPECT_EQ(file.find("[Photo]"), std::string::npos);
    EXPECT_NE(file.find("[Pics]"), std::string::npos);
    const std::string cron = sb.Read("/etc/crontab");
    EXPECT_EQ(cron.find(kCmdPhoto), std::string::npos);
    EXPECT_NE(cron.find("0\t2\t*\t*\t*\troot\t/usr/vexo/bin/vexonetbkp -a \"Pics\""), std::string::npos);
}
