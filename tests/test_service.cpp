// Service control: block order and result bits per action, the database
// group, locks, the service events of a whole-system stop or start, and the
// file-sharing connections of a user. Start scripts, smbd, smbstatus, ps and
// killall are fake tools; signals are recorded by the simulated platform.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_download.h"
#include "vexo_internal.h"
#include "vexo_netbkp.h"
#include "vexo_service.h"
#include "vlib_err.h"
#include "vlib_lock.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// SetUp installs these start scripts as fake tools under kRc. Tests that break one script
// reinstall the whole set first, so a broken script from one case does not reach the next.
const char* const kScripts[] = {
    "S81atalk.sh", "S99ftpd.sh", "S86vexodms.sh", "S99iTunes.sh", "S66vexoindexd.sh", "S20pgsql.sh",
    "S21mysql.sh", "S25download.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
    "S84rsyncd.sh", "S85vexonetbkpd.sh", "S95sshd.sh",
};
const std::string kRc = "/usr/vexo/etc/rc.d/";

class ServiceTest : public SandboxTest {
protected:
    // The empty settings file leaves every run key unset, so blocks gated by a key stay off unless
    // a test calls Settings. The defaults file turns supportssh off, which keeps the ssh script
    // out of the backup block. The empty Ps listing shows no daemon running.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/vexoinfo.conf", "");
        sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"no\"\n");
        for (const char* s : kScripts) sb.FakeTool(kRc + s);
        for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall"}) sb.FakeTool(t);
        // The sandbox's /bin/grep runs the host grep with a fixed PATH; the fake ps script relies
        // on it.
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        Ps("");
    }

    void Settings(const std::string& text) const { sb.Write("/etc/vexoinfo.conf", text); }

    // A ps of the appliance listing `listing`; a process killed with
    // SIGKILL drops out of it unless it survives.
    void Ps(const std::string& listing, bool survives = false) const {
        // Without survives, the fake ps prints a row only while the signal record has no "<pid> 9"
        // line, so a SIGKILLed process drops out of the next listing. With survives, it prints the
        // listing unchanged every time. Both paths are quoted through vexo::ShellWord before they
        // enter the script text.
        sb.Write("/.sim/ps.out", listing);
        const std::string out = vexo::ShellWord(sb.P("/.sim/ps.out"));
        const std::string sig = vexo::ShellWord(sb.P("/.sim/signals"));
        sb.ScriptTool("/bin/ps", survives ? "cat " + out
                                          : "while read -r p rest; do grep -qx \"$p 9\" " + sig +
                                                " 2>/dev/null || echo \"$p $rest\"; done < " + out);
    }
    static std::string PsLine(int pid, const std::string& command) {
        // Builds a ps-style row whose first field is the pid, which is the only field the fake ps
        // reads separately.
        return std::to_string(pid) + " ?        S      0:00 " + command + "\n";
    }

    // Tool calls, start scripts shown by their name alone.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (std::string c : sb.ToolCalls()) {
            // Strips the kRc prefix, so "/usr/vexo/etc/rc.d/S81atalk.sh stop" becomes "S81atalk.sh
            // stop" and can be compared with kStopAll; other tools keep their full path.
            if (c.compare(0, kRc.size(), kRc) == 0) c.erase(0, kRc.size());
            out.push_back(c);
        }
        return out;
    }
    void ClearCalls() const { sb.Write("/.sim/tools.log", ""); }
    // Each recorded signal is one "<pid> <signal number>" line, for example "4300 15".
    std::vector<std::string> Signals() const { return SplitLines(sb.Read("/.sim/signals")); }

    // Event ids in the system event log, oldest first (no wrap in these tests).
    std::vector<uint32_t> Events() const {
        // Reads the binary system event log as big-endian fields. A header of at least 16 bytes
        // holds, at offsets 8 and 12, where the first record starts and where the records end.
        // Each record starts with a 2-byte length and a 2-byte level that must be 1, and carries
        // its event id at offset 12. A length below 24 stops the walk, as does reaching the end
        // offset or the log's size.
        const std::string log = sb.Read("/var/log/vexosys.log");
        // Reads n bytes at offset at as one big-endian number; for example, the bytes 00 00 00 28
        // give 40.
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(log[at + size_t(i)]);
            return v;
        };
        std::vector<uint32_t> ids;
        if (log.size() < 16) return ids;
        for (size_t at = be(8, 4); at + 24 <= be(12, 4) && at + 24 <= log.size();) {
            const uint32_t len = be(at, 2);
            if (len < 24) break;
            EXPECT_EQ(be(at + 2, 2), 1u);  // level
            ids.push_back(be(at + 12, 4));
            at += len;
        }
        return ids;
    }

    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// In the stop order, the scripts that depend on the database group stop before the pgsql and mysql
// scripts, the reverse of their start order in kStartAll. There is no ssh script because
// supportssh is off.
const std::vector<std::string> kStopAll = {
    "S81atalk.sh stop",   "S99iTunes.sh stop",  "S86vexodms.sh stop",     "S66vexoindexd.sh stop",
    "S25download.sh stop", "S20pgsql.sh stop",  "S21mysql.sh stop",       "S84rsyncd.sh stop",
    "S85vexonetbkpd.sh stop", "S97apache-user.sh stop", "S55lpd.sh stop", "S04crond.sh stop",
    "S77vexomkthumbd.sh stop",
};
const std::vector<std::string> kStartAll = {
    "S81atalk.sh start", "/usr/vexo/sbin/smbd -D", "/usr/vexo/sbin/nmbd -D", "S99ftpd.sh start",
    "S20pgsql.sh start", "S21mysql.sh start", "S25download.sh start", "S66vexoindexd.sh start",
    "S86vexodms.sh start", "S99iTunes.sh start", "S84rsyncd.sh start", "S85vexonetbkpd.sh start",
    "S97apache-user.sh start", "S55lpd.sh start", "S04crond.sh start", "S77vexomkthumbd.sh start",
};
const int kAllBits = 0xFBFD;  // every result bit: no 0x2, no 0x400

}  // namespace

// ---- Whole mask ---------------------------------------------------------------------

TEST_F(ServiceTest, EveryServiceStopsAndStartsInTheFixedOrder) {
    // Stop needs no run keys. On start, smbd, nmbd, FTP and the backup scripts do not run unless
    // their keys are yes, so all three keys are set for both halves.
    Settings("runsamba=\"yes\"\nrunftpd=\"yes\"\nrunnetbkp=\"yes\"\n");
    EXPECT_EQ(VEXONetService(-1, VEXO_SERVICE_STOP), kAllBits);
    // The database group stops its users itself; FTP and smbd are killed.
    EXPECT_EQ(Calls(), kStopAll);
    ClearCalls();
    EXPECT_EQ(VEXONetService(-1, VEXO_SERVICE_START), kAllBits);
    EXPECT_EQ(Calls(), kStartAll);
}

TEST_F(ServiceTest, DisabledServicesAreLeftAloneOnStart) {
    // No runsamba, runftpd or runnetbkp: neither smbd, ftpd nor the backup daemons start.
    EXPECT_EQ(VEXONetService(-1, VEXO_SERVICE_START), kAllBits & ~(0x4 | 0x8 | 0x80));
    std::vector<std::string> expected;
    // The rsyncd and netbkpd scripts both belong to the backup block that runnetbkp gates.
    for (const auto& c : kStartAll)
        if (c.find("smbd") == std::string::npos && c.find("nmbd") == std::string::npos &&
            c.find("ftpd") == std::string::npos && c.find("rsyncd") == std::string::npos &&
            c.find("netbkpd") == std::string::npos)
            expected.push_back(c);
    EXPECT_EQ(Calls(), expected);
}

TEST_F(ServiceTest, BadMaskAndUnknownActions) {
    VLIBErrSet(0);
    // Mask 0 is refused with VLIB_ERR_BAD_PARAM and a syslog line naming the function. An unknown
    // action is accepted, runs nothing and returns 0.
    EXPECT_EQ(VEXONetService(0, VEXO_SERVICE_STOP), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(SyslogHas("VEXONetService("));
    EXPECT_TRUE(SyslogHas("):  bad parameter"));
    for (unsigned action : {0u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VEXONetService(-1, action), 0) << action;
    }
    EXPECT_TRUE(Calls().empty());
    // The lock was taken and given back every time.
    for (const VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) EXPECT_EQ(row->nRef, 0) << row->szPath;
}

TEST_F(ServiceTest, BusyLockFailsTheCallAndTheSwitch) {
    // The test's own descriptor holds LOCK_SH on the lock file. A shared lock blocks only
    // exclusive ones, so the failure below shows that the service call asks for an exclusive lock,
    // and the test finishing shows that it does not wait for it.
    int fd = open(sb.P("/tmp/lock/lock_smb").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);  // another holder, seen as another process
    VLIBErrSet(0);
    EXPECT_EQ(VEXONetService(0x4, VEXO_SERVICE_START), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_TRUE(SyslogHas("VEXONetService(") && SyslogHas("): lock failed"));
    // Action 1 goes through ErrNetServiceStop, and the syslog lines record its failure; action 2
    // fails the same way. Nothing runs and no event is logged while the lock is held. Once the
    // descriptor is closed, action 2 returns 0.
    EXPECT_EQ(VEXOServiceNetStartStop(1), -1);
    EXPECT_TRUE(SyslogHas("ErrNetServiceStop("));
    EXPECT_TRUE(SyslogHas(": VEXONetService return -1"));
    EXPECT_TRUE(SyslogHas("VEXOServiceNetStartStop("));
    EXPECT_TRUE(SyslogHas(")Failed to stop net  error=1024 ,strerr="));
    EXPECT_EQ(VEXOServiceNetStartStop(2), -1);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Events().empty());
    close(fd);
    EXPECT_EQ(VEXOServiceNetStartStop(2), 0);
}

TEST_F(ServiceTest, SwitchIgnoresOtherActions) {
    // Only actions 1 and 2 do anything; 0, 3 and -1 return 0 without running a tool.
    for (int action : {0, 3, -1}) EXPECT_EQ(VEXOServiceNetStartStop(action), 0) << action;
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(VEXOServiceNetStartStop(1), 0);
    EXPECT_EQ(Calls().front(), "S81atalk.sh stop");
}

// ---- Single blocks ------------------------------------------------------------------

struct BlockCase {
    const char* name;
    int mask;
    unsigned action;
    const char* failing;  // script that exits 1, or "" (a "~" prefix: killed on its first argument)
    std::vector<std::string> calls;
    int result;
};

TEST_F(ServiceTest, BlocksPerAction) {
    // Mask bits and result bits are numbered differently; for example, mask 0x200 runs the
    // download script and sets 0x40. For the AppleTalk block a stop bit needs a zero exit while a
    // start bit does not, and the S99iTunes.sh stop ignores its exit status. A script killed by a
    // signal never gives its bit. A database mask pulls in each dependent script once. Restart or
    // reload of the database group gives no bits, and several blocks run nothing on restart or
    // reload.
    const BlockCase cases[] = {
        {"atalk stop", 0x1, 1, "", {"S81atalk.sh stop"}, 0x1},
        {"atalk stop fails", 0x1, 1, "S81atalk.sh", {"S81atalk.sh stop"}, 0},
        {"atalk start fails yet counts", 0x1, 2, "S81atalk.sh", {"S81atalk.sh start"}, 0x1},
        {"atalk restart", 0x1, 3, "", {"S81atalk.sh stop", "S81atalk.sh start"}, 0x1},
        {"atalk restart fails", 0x1, 3, "S81atalk.sh", {"S81atalk.sh stop", "S81atalk.sh start"}, 0},
        {"media alone restarts on reload", 0x2, 4, "", {"S86vexodms.sh restart"}, 0x100},
        {"itunes exit status ignored", 0x800, 1, "S99iTunes.sh", {"S99iTunes.sh stop"}, 0x1000},
        {"index restart", 0x1000, 3, "", {"S66vexoindexd.sh restart"}, 0x2000},
        {"db users ignored with db", 0x1A22, 1, "",
         {"S99iTunes.sh stop", "S86vexodms.sh stop", "S66vexoindexd.sh stop", "S25download.sh stop",
          "S20pgsql.sh stop", "S21mysql.sh stop"},
         0x1000 | 0x100 | 0x2000 | 0x40 | 0x20 | 0x10},
        {"db start", 0x20, 2, "S21mysql.sh",
         {"S20pgsql.sh start", "S21mysql.sh start", "S25download.sh start", "S66vexoindexd.sh start",
          "S86vexodms.sh start", "S99iTunes.sh start"},
         0x20 | 0x10 | 0x40 | 0x2000 | 0x100 | 0x1000},
        {"db restart gives no bits", 0x20, 3, "",
         {"S99iTunes.sh stop", "S86vexodms.sh stop", "S66vexoindexd.sh stop", "S25download.sh stop",
          "S20pgsql.sh restart", "S21mysql.sh restart", "S25download.sh start", "S66vexoindexd.sh start",
          "S86vexodms.sh start", "S99iTunes.sh start"},
         0},
        {"db reload as restart", 0x20, 4, "",
         {"S99iTunes.sh stop", "S86vexodms.sh stop", "S66vexoindexd.sh stop", "S25download.sh stop",
          "S20pgsql.sh restart", "S21mysql.sh restart", "S25download.sh start", "S66vexoindexd.sh start",
          "S86vexodms.sh start", "S99iTunes.sh start"},
         0},
        {"web restart", 0x40, 3, "", {"S97apache-user.sh restart"}, 0x200},
        {"download start", 0x200, 2, "", {"S25download.sh start"}, 0x40},
        {"download restart does nothing", 0x200, 3, "", {}, 0},
        {"download reload does nothing", 0x200, 4, "", {}, 0},
        {"lpd restart", 0x400, 3, "", {"S55lpd.sh stop", "S55lpd.sh start"}, 0x800},
        {"lpd restart, stop cannot run", 0x400, 3, "~S55lpd.sh", {"S55lpd.sh stop"}, 0},
        {"lpd reload does nothing", 0x400, 4, "", {}, 0},
        {"cron stop", 0x8, 1, "", {"S04crond.sh stop"}, 0x4000},
        {"thumb start cannot run", 0x80, 2, "~S77vexomkthumbd.sh", {"S77vexomkthumbd.sh start"}, 0},
        {"netbkp disabled", 0x100, 1, "", {}, 0},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        // The fakes are reinstalled before each row, so a script broken by the previous row works
        // again.
        for (const char* s : kScripts) sb.FakeTool(kRc + s);
        std::string failing = c.failing;
        if (!failing.empty() && failing[0] == '~') {
            failing.erase(0, 1);
            const std::string log = vexo::ShellWord(sb.P("/.sim/tools.log"));
            // The replacement writes its own call to the tool log and then SIGKILLs its shell, so
            // the call shows in Calls while the script ends by a signal.
            sb.ScriptTool(kRc + failing, "echo \"" + failing + " $1\" >> " + log + "\nkill -9 $$");
        } else if (!failing.empty()) {
            sb.FakeTool(kRc + failing, 1);
        }
        EXPECT_EQ(VEXONetService(c.mask, c.action), c.result);
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(ServiceTest, NetworkBackupThroughItsService) {
    Settings("runnetbkp=\"YES\"\n");
    sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"yes\"\n");
    // runnetbkp accepts "YES" in capitals. With supportssh on, start runs the ssh script after the
    // two backup daemons and sets 0x80.
    EXPECT_EQ(VEXONetService(0x100, VEXO_SERVICE_START), 0x80);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh start", "S85vexonetbkpd.sh start", "S95sshd.sh start"}));
    // Restart sets no bit, and since the call count stays at 3 it runs nothing.
    EXPECT_EQ(VEXONetService(0x100, VEXO_SERVICE_RESTART), 0);
    EXPECT_EQ(Calls().size(), 3u);

    // Without "supportssh" both daemons still run, but the service fails.
    ClearCalls();
    sb.Write("/etc.defaults/vexoinfo.conf", "");
    VLIBErrSet(0);
    // Without supportssh both daemons start, yet the call fails with VLIB_ERR_READ; action 3 is
    // refused with VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VEXONetBackupService(2), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh start", "S85vexonetbkpd.sh start"}));
    EXPECT_EQ(VEXONetService(0x100, VEXO_SERVICE_STOP), 0);
    EXPECT_EQ(VEXONetBackupService(3), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// A daemon script that cannot be started (missing, not executable) never
// counts as run; one that started and exited non-zero still does.
TEST_F(ServiceTest, NetworkBackupScriptThatCannotStartFails) {
    enum How { kMissing, kNotExecutable, kExitsNonZero };
    struct Case {
        const char* name;
        const char* script;
        How how;
        std::vector<std::string> calls;
        int result;
    } cases[] = {
        {"backup daemon script missing", "S85vexonetbkpd.sh", kMissing, {"S84rsyncd.sh start"}, -1},
        {"backup daemon script not executable", "S85vexonetbkpd.sh", kNotExecutable, {"S84rsyncd.sh start"}, -1},
        {"rsync daemon script missing", "S84rsyncd.sh", kMissing, {}, -1},
        {"ssh daemon script missing", "S95sshd.sh", kMissing, {"S84rsyncd.sh start", "S85vexonetbkpd.sh start"},
         -1},
        {"backup daemon script fails", "S85vexonetbkpd.sh", kExitsNonZero,
         {"S84rsyncd.sh start", "S85vexonetbkpd.sh start", "S95sshd.sh start"}, 0},
    };
    sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"yes\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* s : kScripts) sb.FakeTool(kRc + s);
        const std::string script = kRc + c.script;
        if (c.how == kMissing) unlink(sb.P(script).c_str());
        if (c.how == kNotExecutable) sb.Write(script, "#!/bin/sh\nexit 0\n", 0644);
        if (c.how == kExitsNonZero) sb.FakeTool(script, 1);

        Settings("runnetbkp=\"no\"\n");
        ClearCalls();
        VLIBErrSet(0);
        // Turning the backup on runs the scripts in order and stops with VLIB_ERR_EXEC at the
        // first one that cannot start, so a missing rsyncd script leaves no call at all. A script
        // that runs but exits non-zero does not stop the chain, and the call returns 0.
        EXPECT_EQ(VEXONetBackupEnable(1), c.result);
        if (c.result < 0) {
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
        }
        EXPECT_EQ(Calls(), c.calls);

        // Service control gives the backup bit only for daemons that started.
        Settings("runnetbkp=\"yes\"\n");
        ClearCalls();
        // runnetbkp is set to yes directly, so this start depends only on which scripts can run,
        // and its calls match those of the enable path.
        EXPECT_EQ(VEXONetService(0x100, VEXO_SERVICE_START), c.result == 0 ? 0x80 : 0);
        EXPECT_EQ(Calls(), c.calls);
    }
}

// A switch that fails leaves "runnetbkp" as it stood, so a retry switches.
TEST_F(ServiceTest, NetworkBackupSwitchThatFailsCanBeRetried) {
    struct Case {
        const char* name;
        const char* settings;
        unsigned on;
        const char* script;  // cannot be started
        bool missing;        // else not executable
        const char* ssh;
        std::vector<std::string> retried;
    } cases[] = {
        {"on, backup daemon missing", "runftpd=\"yes\"\nrunnetbkp=\"no\"\nrunweb=\"no\"\n", 1, "S85vexonetbkpd.sh",
         true, "no", {"S84rsyncd.sh start", "S85vexonetbkpd.sh start"}},
        {"on, no key, rsync daemon not executable", "runftpd=\"yes\"\n", 1, "S84rsyncd.sh", false, "no",
         {"S84rsyncd.sh start", "S85vexonetbkpd.sh start"}},
        {"on, ssh daemon missing", "runnetbkp=\"no\"\n", 1, "S95sshd.sh", true, "yes",
         {"S84rsyncd.sh start", "S85vexonetbkpd.sh start", "S95sshd.sh start"}},
        {"off, backup daemon missing", "runnetbkp=\"yes\"\nrunweb=\"no\"\n", 0, "S85vexonetbkpd.sh", true, "yes",
         {"S84rsyncd.sh stop", "S85vexonetbkpd.sh stop", "S95sshd.sh stop"}},
        {"off, in capitals, rsync daemon missing", "runnetbkp=\"YES\"\n", 0, "S84rsyncd.sh", true, "no",
         {"S84rsyncd.sh stop", "S85vexonetbkpd.sh stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* s : kScripts) sb.FakeTool(kRc + s);
        const std::string script = kRc + c.script;
        if (c.missing) unlink(sb.P(script).c_str());
        else sb.Write(script, "#!/bin/sh\nexit 0\n", 0644);
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("supportssh=\"") + c.ssh + "\"\n");
        Settings(c.settings);
        VLIBErrSet(0);
        // The failed switch leaves the settings file byte for byte as it was.
        // VEXONetBackupIsEnabled still reports the old state: 0 for an on switch and 1 for an off
        // one, with the row that has no runnetbkp key reading as off.
        EXPECT_EQ(VEXONetBackupEnable(c.on), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), c.settings);
        EXPECT_EQ(VEXONetBackupIsEnabled(), c.on ? 0 : 1);

        // Reinstalling the script as a fake makes the retry succeed. The ssh script appears in the
        // retried calls only when supportssh is yes, for starting and stopping alike.
        sb.FakeTool(script);
        ClearCalls();
        EXPECT_EQ(VEXONetBackupEnable(c.on), 0);
        EXPECT_EQ(VEXONetBackupIsEnabled(), int(c.on));
        EXPECT_EQ(Calls(), c.retried);
    }
}

TEST_F(ServiceTest, FtpFollowsItsRunKey) {
    // Disabled: start, restart and reload run nothing; stop kills anyway.
    for (unsigned action : {2u, 3u, 4u}) EXPECT_EQ(VEXONetService(0x10, action), 0) << action;
    EXPECT_TRUE(Calls().empty());
    // With no ftpd in the listing, the stop still reports 0x8.
    EXPECT_EQ(VEXONetService(0x10, VEXO_SERVICE_STOP), 0x8);

    Settings("runftpd=\"Yes\"\n");
    EXPECT_EQ(BlVEXOFTPEnabled(), 1);
    EXPECT_EQ(VEXONetService(0x10, VEXO_SERVICE_START), 0x8);
    EXPECT_EQ(VEXONetService(0x10, VEXO_SERVICE_RESTART), 0x8);
    EXPECT_EQ(VEXONetService(0x10, VEXO_SERVICE_RELOAD), 0x8);
    // Restart runs only the start script, not a stop followed by a start, and reload sends HUP
    // through killall.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S99ftpd.sh start", "S99ftpd.sh start", "/usr/bin/killall -HUP ftpd"}));
    sb.FakeTool("/usr/bin/killall", 1);  // no ftpd running
    // killall exiting with 1 takes the reload's bit away.
    EXPECT_EQ(VEXONetService(0x10, VEXO_SERVICE_RELOAD), 0);
}

TEST_F(ServiceTest, StopKillsRunningDaemonsUntilNoneIsLeft) {
    Ps(PsLine(4101, "/usr/vexo/sbin/ftpd") + PsLine(4102, "/usr/vexo/sbin/ftpd -child") +
       PsLine(4200, "/usr/vexo/sbin/smbd -D") + PsLine(4300, "/usr/vexo/sbin/nmbd -D"));
    // Mask 0x14 stops file sharing and FTP together, giving 0x4 and 0x8.
    EXPECT_EQ(VEXONetService(0x14, VEXO_SERVICE_STOP), 0x4 | 0x8);
    const auto sig = Signals();
    // ftpd and smbd processes get SIGKILL, recorded as 9, directly, with no tool call for either.
    for (const char* s : {"4200 9", "4101 9", "4102 9"})
        EXPECT_NE(std::find(sig.begin(), sig.end(), s), sig.end()) << s;
    // nmbd is asked politely first.
    EXPECT_NE(std::find(sig.begin(), sig.end(), "4300 15"), sig.end());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServiceTest, KillAllGivesUpOnAProcessThatSurvives) {
    // The listing keeps the process whatever it is sent, so the kill loop must give up. It sends
    // more than one signal but fewer than 100, then returns -1, and the FTP stop block loses its
    // bit.
    Ps(PsLine(4101, "/usr/vexo/sbin/ftpd"), true);
    EXPECT_EQ(VEXONetIKillAll("ftpd"), -1);
    const auto sig = Signals();
    EXPECT_GT(sig.size(), 1u);
    EXPECT_LT(sig.size(), 100u);
    EXPECT_EQ(VEXONetService(0x10, VEXO_SERVICE_STOP), 0);
    // A listing line without a process id is no process.
    Ps("ftpd: a line without a process id\n", true);
    EXPECT_EQ(VEXONetIKillAll("ftpd"), 0);
    EXPECT_EQ(VEXONetIKillAll(nullptr), -1);
}

TEST_F(ServiceTest, FileSharingStartAndTheShareCache) {
    // Files whose names contain webfm.domain.validshare, at the start or after a prefix, form the
    // share cache; /tmp/webfm/other must survive every clearing.
    const char* const cache[] = {"/tmp/webfm/webfm.domain.validshare.alice", "/tmp/webfm/x.webfm.domain.validshare"};
    auto writeCache = [&] {
        for (const char* f : cache) sb.Write(f, "x");
        sb.Write("/tmp/webfm/other", "keep");
    };
    auto cacheLeft = [&] { return sb.Exists(cache[0]) || sb.Exists(cache[1]); };

    writeCache();
    EXPECT_EQ(VEXONetService(0x4, VEXO_SERVICE_STOP), 0x4);
    EXPECT_TRUE(sb.Exists(cache[0]) && sb.Exists(cache[1]));  // a stop keeps it

    // Disabled: start and reload set no bit but still clear the cache.
    for (unsigned action : {2u, 4u}) {
        writeCache();
        EXPECT_EQ(VEXONetService(0x4, action), 0) << action;
        EXPECT_FALSE(cacheLeft()) << action;
        EXPECT_TRUE(sb.Exists("/tmp/webfm/other"));
    }
    EXPECT_TRUE(Calls().empty());

    Settings("runsamba=\"yes\"\n");
    writeCache();
    // With runsamba on, restart clears the cache and runs smbd, then nmbd, with no separate stop
    // call.
    EXPECT_EQ(VEXONetService(0x4, VEXO_SERVICE_RESTART), 0x4);
    EXPECT_FALSE(cacheLeft());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"/usr/vexo/sbin/smbd -D", "/usr/vexo/sbin/nmbd -D"}));

    // smbd cannot be run: nmbd is not started and no bit is set.
    ClearCalls();
    // The replacement smbd kills its own shell without logging, so no call is recorded, nmbd is
    // skipped and the block returns 0.
    sb.ScriptTool("/usr/vexo/sbin/smbd", "kill -9 $$");
    EXPECT_EQ(VEXONetService(0x4, VEXO_SERVICE_START), 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServiceTest, ReloadsSignalThroughPidFiles) {
    Settings("runsamba=\"yes\"\n");
    // /.sim/processes lists the pids the simulated platform treats as alive; reload sends SIGHUP,
    // recorded as 1, to the pid in each pid file.
    sb.Write("/.sim/processes", "3100\n3200\n");
    sb.Write("/var/run/smbd.pid", "3100\n");
    sb.Write("/var/run/httpd-user.pid", "3200\n");
    // Mask 0x44 reloads file sharing and the web server, giving 0x4 and 0x200.
    EXPECT_EQ(VEXONetService(0x44, VEXO_SERVICE_RELOAD), 0x4 | 0x200);
    EXPECT_EQ(Signals(), (std::vector<std::string>{"3100 1", "3200 1"}));
    // A stale or missing pid file: nothing to signal, no bit.
    sb.Write("/var/run/smbd.pid", "3999\n");
    sb.Write("/var/run/httpd-user.pid", "");
    EXPECT_EQ(VEXONetService(0x44, VEXO_SERVICE_RELOAD), 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServiceTest, AppleTalkReloadOnlyWhileItRuns) {
    sb.Write("/usr/vexo/etc/afpd.conf", "nas1:AFPServer@Sales -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    sb.Write("/.sim/processes", "5100\n5200\n");
    sb.Write("/var/run/atalkd.pid", "5100\n");
    sb.Write("/var/run/afpd.pid", "5200\n");
    Settings("runafp=\"yes\"\n");
    // With this afpd.conf line and runafp yes, VEXOAppleQueryNetwork reports 1, and reload sends
    // HUP to afpd, then papd, through killall.
    EXPECT_EQ(VEXOAppleQueryNetwork(), 1);
    EXPECT_EQ(VEXONetService(0x1, VEXO_SERVICE_RELOAD), 0x1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"/usr/bin/killall -HUP afpd", "/usr/bin/killall -HUP papd"}));

    ClearCalls();
    Settings("runafp=\"no\"\n");
    // Turning runafp off, or giving afpd.conf a line with -notcp, makes the reload run nothing and
    // return 0.
    EXPECT_EQ(VEXONetService(0x1, VEXO_SERVICE_RELOAD), 0);
    Settings("runafp=\"yes\"\n");
    sb.Write("/usr/vexo/etc/afpd.conf", "nas1 -notcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_EQ(VEXONetService(0x1, VEXO_SERVICE_RELOAD), 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServiceTest, HupAndTheFtpAfpReload) {
    Settings("runftpd=\"yes\"\n");
    // Only FTP is enabled, so HUP sends a single killall and returns FTP's 0x8.
    EXPECT_EQ(ErrServiceHup(), 0x8);  // AppleTalk and file sharing are off
    EXPECT_EQ(Calls(), (std::vector<std::string>{"/usr/bin/killall -HUP ftpd"}));
    ClearCalls();
    VLIBErrSet(0);
    EXPECT_EQ(VEXONetServiceReloadFtpAfp(-1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    VLIBErrSet(0);
    EXPECT_EQ(VEXONetServiceReloadFtpAfp(0x1), -1);  // neither bit: mask 0
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // 0x4 and 0x14 both reload FTP alone, each with one killall call, and give 0x8.
    EXPECT_EQ(VEXONetServiceReloadFtpAfp(0x4), 0x8);
    EXPECT_EQ(VEXONetServiceReloadFtpAfp(0x14), 0x8);
    EXPECT_EQ(Calls().size(), 2u);
}

// ---- Run keys and events ------------------------------------------------------------

TEST_F(ServiceTest, RunKeys) {
    // Values compare to yes or no regardless of case, giving 1 or 0. Any other value, an empty
    // value, a missing key, a null or empty name, and samba, which does not begin with "run", all
    // give -1.
    Settings("runa=\"YES\"\nrunb=\"No\"\nrunc=\"maybe\"\nrund=\"\"\nsamba=\"yes\"\n");
    struct Case { const char* key; int result; } cases[] = {
        {"runa", 1}, {"runb", 0}, {"runc", -1}, {"rund", -1}, {"rune", -1},
        {"samba", -1}, {"", -1}, {nullptr, -1}, {"ru", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(VEXONetIRunKeyGet(c.key), c.result) << (c.key ? c.key : "NULL");
    unlink(sb.P("/etc/vexoinfo.conf").c_str());
    // Without the settings file every key reads -1, and FTP counts as disabled.
    EXPECT_EQ(VEXONetIRunKeyGet("runa"), -1);
    EXPECT_EQ(BlVEXOFTPEnabled(), 0);
}

// Seven keys set to yes; the whole-system stop and the start below each log seven events.
const std::string kAllEnabled =
    "runftpd=\"yes\"\nrunmysql=\"yes\"\nrunmediaservice=\"yes\"\ndownload_enabled=\"yes\"\n"
    "runnetbkp=\"yes\"\nrunweb=\"yes\"\nrunphoto=\"yes\"\n";

TEST_F(ServiceTest, StopAndStartRecordOneEventPerEnabledService) {
    Settings(kAllEnabled);
    // Each enabled service adds one event in a fixed order. The log is deleted before the start,
    // so Events sees only the start's seven.
    EXPECT_EQ(ErrNetServiceStop(), 0);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x11B00006, 0x11B00401, 0x11B00501, 0x12100112, 0x12900002,
                                               0x11B00301, 0x11B00201}));
    unlink(sb.P("/var/log/vexosys.log").c_str());
    EXPECT_EQ(ErrNetServiceStart(), 0);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x11B00002, 0x11B00400, 0x11B00500, 0x12100111, 0x12900001,
                                               0x11B00300, 0x11B00200}));
}

TEST_F(ServiceTest, FailedDaemonsShowAsFailureEvents) {
    Settings(kAllEnabled);
    // PostgreSQL cannot be run: the media, download and photo services
    // depend on it and fail although their own scripts ran.
    sb.ScriptTool(kRc + "S20pgsql.sh", "kill -9 $$");
    sb.ScriptTool(kRc + "S97apache-user.sh", "kill -9 $$");
    // The switch still returns 0; failed daemons show only as different event ids, not in the
    // result.
    EXPECT_EQ(VEXOServiceNetStartStop(2), 0);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x11B00002, 0x11B00400, 0x11B00503, 0x12100113, 0x12900001,
                                               0x11B00303, 0x11B00204}));
}

TEST_F(ServiceTest, MissingOrNonExecutableProgramsNeverCountAsRun) {
    // Programs are made unrunnable in four ways here: missing, not executable, a missing
    // interpreter, and nmbd missing while smbd is present.
    Settings(kAllEnabled + "runsamba=\"yes\"\n");
    unlink(sb.P(kRc + "S21mysql.sh").c_str());
    chmod(sb.P(kRc + "S99ftpd.sh").c_str(), 0644);
    unlink(sb.P(kRc + "S81atalk.sh").c_str());
    unlink(sb.P("/usr/vexo/sbin/nmbd").c_str());
    // Executable, but its interpreter is missing: it cannot be started either.
    sb.Write(kRc + "S97apache-user.sh", "#!/nonexistent/sh\nexit 0\n", 0755);
    const int result = VEXONetService(-1, VEXO_SERVICE_START);
    // AppleTalk, file sharing, FTP, MySQL and the web server did not run.
    EXPECT_EQ(0, result & (0x1 | 0x4 | 0x8 | 0x10 | 0x200));
    EXPECT_EQ(0x20 | 0x40 | 0x100, result & (0x20 | 0x40 | 0x100));
    for (const auto& c : Calls())
        for (const char* gone : {"S21mysql", "S99ftpd", "S81atalk", "nmbd"})
            EXPECT_EQ(c.find(gone), std::string::npos) << c;
    // A script that cannot be run leaves a syslog line with its full path, whether it is missing
    // or its interpreter is.
    EXPECT_TRUE(SyslogHas("/usr/vexo/etc/rc.d/S21mysql.sh cannot be run"));

    EXPECT_TRUE(SyslogHas("/usr/vexo/etc/rc.d/S97apache-user.sh cannot be run"));

    // The events follow: FTP, MySQL, the web and photo services failed to start.
    EXPECT_EQ(ErrNetServiceStart(), 0);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x11B00000, 0x11B00402, 0x11B00500, 0x12100111, 0x12900001,
                                               0x11B00303, 0x11B00204}));
}

TEST_F(ServiceTest, InitIsNeverSignalled) {
    Settings("runsamba=\"yes\"\n");
    sb.Write("/.sim/processes", "1\n12\n");
    // A connection list, a pid file and a process listing that name pid 1.
    EXPECT_EQ(VEXOKillUserConnOfSmb("1,12"), 2);
    sb.Write("/var/run/smbd.pid", "1\n");
    sb.Write("/var/run/httpd-user.pid", "1\n");
    EXPECT_EQ(VEXONetService(0x44, VEXO_SERVICE_RELOAD), 0);
    Ps(PsLine(1, "/usr/vexo/sbin/ftpd"));
    VEXONetIKillAll("ftpd");
    // Of all three paths, only pid 12 from the connection list is signalled, with 15; pid 1 is
    // skipped by every path.
    EXPECT_EQ(Signals(), (std::vector<std::string>{"12 15"}));
}

TEST_F(ServiceTest, EventsSkipDisabledAndUnreadableSettings) {
    // FTP disabled (no start, no event); the download settings cannot be read.
    Settings("runftpd=\"no\"\nrunmysql=\"yes\"\ndownload_enabled=\"yes\"\ndownload_ul_rate=\"12345678901234567\"\n");
    EXPECT_EQ(ErrNetServiceStart(), 0);
    // Only the mysql key yields an event.
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x11B00400}));
    for (const auto& c : Calls()) EXPECT_EQ(c.find("ftpd"), std::string::npos) << c;
    // A first argument of 3 or 0 is refused with -1, while (1, 0x10) appends exactly one event
    // after the start's.
    EXPECT_EQ(VEXONetILogServiceState(3, 0), -1);
    EXPECT_EQ(VEXONetILogServiceState(0, 0), -1);
    EXPECT_EQ(VEXONetILogServiceState(1, 0x10), 0);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x11B00400, 0x11B00401}));
}

TEST_F(ServiceTest, DownloadSettingsRecord) {
    VEXODOWNLOADINFO info;
    // Filling the record with 0x55 proves that every field is written, since each must read 0 or
    // its default afterwards.
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(VEXODownloadInfoGet(&info), 0);
    EXPECT_EQ(info.enabled, 0);
    EXPECT_STREQ(info.when, "00:00-00:00");
    EXPECT_EQ(info.order + info.ulRate + info.dlRate + info.startPort + info.endPort + info.portMapEnabled, 0);

    Settings("download_enabled=\"YES\"\ndownload_when=\"01:30-06:00\"\ndownload_order=\"user\"\n"
             "download_ul_rate=\"20\"\ndownload_dl_rate=\"300\"\ndownload_start_port=\"6881\"\n"
             "download_end_port=\"6889\"\ndownload_port_map_enabled=\"yes\"\n");
    EXPECT_EQ(VEXODownloadInfoGet(&info), 0);
    EXPECT_EQ(info.enabled, 0);  // exactly "yes"
    EXPECT_STREQ(info.when, "01:30-06:00");
    EXPECT_EQ(info.order, 1);
    EXPECT_EQ(info.ulRate, 20);
    EXPECT_EQ(info.dlRate, 300);
    EXPECT_EQ(info.startPort, 6881);
    EXPECT_EQ(info.endPort, 6889);
    EXPECT_EQ(info.portMapEnabled, 1);

    unlink(sb.P("/etc/vexoinfo.conf").c_str());
    // A missing settings file returns -1 and leaves a syslog line.
    EXPECT_EQ(VEXODownloadInfoGet(&info), -1);
    EXPECT_TRUE(SyslogHas(" There is an error here."));
}

// ---- File-sharing connections -------------------------------------------------------

TEST_F(ServiceTest, UserConnectionsFromSmbstatus) {
    // Process list (-u): pid in field 1, user in field 3. Share list (-S):
    // user in field 5 with one trailing character.
    sb.FakeTool("/usr/vexo/bin/smbstatus", 0,
                "x\t101\tpc1\talice\tusers\n"
                "x\t102\tpc2\tbob\talice\n"       // alice, but not in field 3
                "x\t103\tpc3\talice\tstaff\n"
                "x\t104\talice\n"                 // too few fields
                "\n"
                "x\t105\tpc5\talice\tusers\n");  // after the empty line: not read
    char out[64];
    // Only rows with the user in field 3 count, the short row is skipped and reading stops at the
    // empty line, giving "101,103".
    EXPECT_EQ(VEXOGetUserConnOfSmb("alice", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "101,103");
    EXPECT_EQ(Calls().back(), "/usr/vexo/bin/smbstatus -u alice");

    char small[6];
    // A 6-byte buffer keeps the first 5 characters plus the terminator, so the list is cut in the
    // middle of a pid.
    EXPECT_EQ(VEXOGetUserConnOfSmb("alice", 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "101,1");

    sb.FakeTool("/usr/vexo/bin/smbstatus", 0, "public\t201\tpc1\tx\ty\talice\nhome\t202\tpc1\tx\ty\talicex\n");
    // Both rows put the name last, so field 5 ends in the line's newline. After that one character
    // is stripped, only the first row's name is exact, giving "201".
    EXPECT_EQ(VEXOGetUserConnOfSmb("alice", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "201");
    EXPECT_EQ(Calls().back(), "/usr/vexo/bin/smbstatus -S alice");

    // A name with shell characters reaches smbstatus as one argument.
    const std::string evil = "a'b;$(touch " + sb.P("/tmp/x") + ")";
    // smbstatus receives the whole name as one argument, so the recorded call holds it verbatim
    // and the embedded command never creates /tmp/x.
    EXPECT_EQ(VEXOGetUserConnOfSmb(evil.c_str(), 0, out, sizeof out), 0);
    EXPECT_EQ(Calls().back(), "/usr/vexo/bin/smbstatus -u " + evil);
    EXPECT_FALSE(sb.Exists("/tmp/x"));

    // smbstatus missing: no connections.
    unlink(sb.P("/usr/vexo/bin/smbstatus").c_str());
    strcpy(out, "junk");
    // The buffer is emptied rather than left holding junk.
    EXPECT_EQ(VEXOGetUserConnOfSmb("alice", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(ServiceTest, UserConnectionsBadParameters) {
    char out[8];
    // A null user, mode 2, a null buffer and sizes of 0 or -5 each fail with VLIB_ERR_BAD_PARAM.
    struct Case { const char* user; unsigned mode; char* buf; int size; } cases[] = {
        {nullptr, 0, out, 8}, {"a", 2, out, 8}, {"a", 0, nullptr, 8}, {"a", 0, out, 0}, {"a", 0, out, -5},
    };
    for (const Case& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOGetUserConnOfSmb(c.user, c.mode, c.buf, c.size), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_TRUE(SyslogHas("vexonetserv.cpp("));
    EXPECT_TRUE(SyslogHas("): Bad Parameter"));
}

TEST_F(ServiceTest, KillUserConnectionsSignalsOnlyProcessIds) {
    sb.Write("/.sim/processes", "12\n34\n");
    // There are six fields: 12, 0, abc, -1, 34 and the empty one after the last comma. Only 12 and
    // 34 get SIGTERM.
    EXPECT_EQ(VEXOKillUserConnOfSmb("12,0,abc,-1,34,"), 6);
    // 0 and -1 would address process groups or every process.
    EXPECT_EQ(Signals(), (std::vector<std::string>{"12 15", "34 15"}));
    // An empty list counts as one empty field, returns 1 and signals nothing; null is refused with
    // -1.
    EXPECT_EQ(VEXOKillUserConnOfSmb(""), 1);
    EXPECT_EQ(VEXOKillUserConnOfSmb(nullptr), -1);
    EXPECT_EQ(Signals().size(), 2u);
}
