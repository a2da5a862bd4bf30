// Network service settings: the PPPoE account files and switch, the FTP
// settings record, run keys and their scripts, and the UPnP and dynamic-DNS
// daemons. adsl-start, adsl-stop, ps and the start scripts are fake tools;
// signals are recorded by the simulated platform.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_netserv.h"
#include "vlib_err.h"
#include "vlib_file.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Directory of the start scripts. Calls strips it, so script calls read as, for example,
// "S99ftpd.sh start".
const std::string kRc = "/usr/vexo/etc/rc.d/";

class NetServTest : public SandboxTest {
protected:
    // The settings file starts empty, so every key reads as absent. The rc scripts and adsl tools
    // are fake tools that log their calls, grep runs the host grep with a fixed PATH, and ps
    // starts with an empty listing.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/vexoinfo.conf", "");
        sb.Mkdir("/etc/ppp");
        for (const char* s : {"S99ftpd.sh", "S21mysql.sh", "S86vexodms.sh", "S10UPnPportmap.sh", "S09DDNS.sh"})
            sb.FakeTool(kRc + s);
        sb.FakeTool("/usr/sbin/adsl-start");
        sb.FakeTool("/usr/sbin/adsl-stop");
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        Ps("");
    }

    // A ps of the appliance listing these commands (pids from 100).
    void Running(const std::vector<std::string>& commands) const {
        std::string listing;
        int pid = 100;
        // Each line gives pid, terminal, state and time before the command, as ps prints them; the
        // tests match daemons by the command text.
        for (const auto& c : commands) listing += std::to_string(pid++) + " ?  S   0:00 " + c + "\n";
        Ps(listing);
    }
    // /bin/ps becomes a script that prints the saved listing, so later Running calls only rewrite
    // the listing file. The path is quoted with ShellWord for the shell.
    void Ps(const std::string& listing) const {
        sb.Write("/.sim/ps.out", listing);
        sb.ScriptTool("/bin/ps", "cat " + vexo::ShellWord(sb.P("/.sim/ps.out")));
    }

    std::string Key(const char* key) const {
        char buf[256];
        // Any reader result of 0 or less becomes "<absent>", which no value written by these tests
        // equals.
        return VLIBFileGetKeyValue("/etc/vexoinfo.conf", key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
    }
    // Tool calls in order: rc scripts without their directory, other tools with their full path.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (std::string c : sb.ToolCalls()) {
            if (c.compare(0, kRc.size(), kRc) == 0) c.erase(0, kRc.size());
            out.push_back(c);
        }
        return out;
    }
    // One "pid signal" line per signal sent.
    std::vector<std::string> Signals() const { return SplitLines(sb.Read("/.sim/signals")); }
    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Another process holding the main settings lock.
    int HoldInfoLock(int op) const {
        // The returned descriptor holds the lock until the test closes it. A shared lock is enough
        // to make settings writes fail; the status readers are checked against an exclusive one.
        int fd = open(sb.P("/tmp/lock/lock_vexoinfo").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, op), 0);
        return fd;
    }
};

// ---- PPPoE account --------------------------------------------------------------

TEST_F(NetServTest, PapSecretsParsing) {
    // Skipped: comment lines and lines without a complete "user * password" triple. Quotes around
    // a word are removed and may enclose a blank. The first complete line wins (bob over carol).
    // An empty file still succeeds, with both fields empty.
    const struct { const char* file; const char* user; const char* pass; } cases[] = {
        {"# comment\n#alice * pw\n", "", ""},
        {"alice\t*\tsecret\n", "alice", "secret"},
        {"alice   *   secret  \n", "alice", "secret"},
        {"\"alice@isp\" * \"se cret\"\n", "alice@isp", "se cret"},
        {"no star here\nbob\t*\tpw2\n", "bob", "pw2"},
        {"half *\t\nbob * pw\ncarol * pw3\n", "bob", "pw"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        sb.Write("/etc/ppp/pap-secrets", c.file, 0600);
        VEXOPPPOECONF conf;
        // Filling the record with 'x' shows both fields are written, as empty strings when no line
        // matches.
        memset(&conf, 'x', sizeof conf);
        EXPECT_EQ(VEXOPPPoEConfGet(&conf), 0) << c.file;
        EXPECT_STREQ(conf.user, c.user) << c.file;
        EXPECT_STREQ(conf.password, c.pass) << c.file;
    }
}

TEST_F(NetServTest, PapSecretsLongFieldsAreCut) {
    sb.Write("/etc/ppp/pap-secrets", std::string(300, 'u') + " * " + std::string(40, 'p') + "\n", 0600);
    VEXOPPPOECONF conf;
    ASSERT_EQ(VEXOPPPoEConfGet(&conf), 0);
    // A 300-character user is kept at 255 characters, and a 40-character password at 31.
    EXPECT_EQ(std::string(conf.user), std::string(255, 'u'));
    EXPECT_EQ(std::string(conf.password), std::string(31, 'p'));
}

TEST_F(NetServTest, PapSecretsErrors) {
    VEXOPPPOECONF conf;
    VLIBErrSet(0);
    // A missing file gives VLIB_ERR_OPEN and a log line naming the file.
    EXPECT_EQ(VEXOPPPoEConfGet(&conf), -1);  // no file
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_TRUE(SyslogHas("Failed to open /etc/ppp/pap-secrets"));
    // A null record gives VLIB_ERR_BAD_PARAM and its own log line.
    EXPECT_EQ(VEXOPPPoEConfGet(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(SyslogHas("bad parameter PPPoEConf"));
}

TEST_F(NetServTest, PPPoEConfSetWritesBothFilesPrivately) {
    sb.Write("/etc/ppp/pppoe.conf", "ETH=eth0\nUSER=old\n");
    sb.Write("/etc/ppp/pap-secrets", "old\t*\toldpw\n", 0644);  // too open before
    VEXOPPPOECONF conf = {};
    strcpy(conf.user, "alice@isp.example");
    strcpy(conf.password, "p$w'd!x");
    // Only the USER line of pppoe.conf is replaced (ETH is kept). pap-secrets becomes one
    // tab-separated line with mode 0600, though it was 0644 before, and no .tmp copy remains.
    ASSERT_EQ(VEXOPPPoEConfSet(&conf), 0);
    EXPECT_EQ(sb.Read("/etc/ppp/pppoe.conf"), "ETH=eth0\nUSER=alice@isp.example\n");
    EXPECT_EQ(sb.Read("/etc/ppp/pap-secrets"), "alice@isp.example\t*\tp$w'd!x\n");
    struct stat st;
    ASSERT_EQ(stat(sb.P("/etc/ppp/pap-secrets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(sb.Exists("/etc/ppp/pap-secrets.tmp"));

    VEXOPPPOECONF back;
    ASSERT_EQ(VEXOPPPoEConfGet(&back), 0);
    EXPECT_STREQ(back.user, conf.user);
    EXPECT_STREQ(back.password, conf.password);
    // The password appears in no syslog line.
    for (const auto& l : sb.SyslogLines()) EXPECT_EQ(l.find("p$w'd!x"), std::string::npos) << l;
}

TEST_F(NetServTest, PPPoEConfSetRefusesUnsafeAccounts) {
    sb.Write("/etc/ppp/pppoe.conf", "USER=old\n");
    sb.Write("/etc/ppp/pap-secrets", "old\t*\toldpw\n", 0600);
    // Refused with VLIB_ERR_BAD_PARAM: user names with shell metacharacters, blanks, tabs,
    // newlines or quotes, and passwords with a tab, CR, LF, another control character or DEL. A
    // password with a newline would otherwise add a second secrets line.
    const struct { const char* user; const char* pass; } cases[] = {
        {"a$(reboot)", "pw"}, {"a`id`", "pw"}, {"a;b", "pw"}, {"a b", "pw"},
        {"a\nb", "pw"},       {"alice", "p\nold2\t*\tx"}, {"a\"b", "pw"},
        // pap-secrets words are TAB-separated: no TAB, line end or other
        // control character in the password.
        {"alice", "p\tw"},     {"alice", "p\rw"},   {"alice", "pw\n"}, {"alice", "p\x01w"}, {"alice", "p\x7fw"},
        {"a\tb", "pw"},
    };
    for (const auto& c : cases) {
        VEXOPPPOECONF conf = {};
        strcpy(conf.user, c.user);
        strcpy(conf.password, c.pass);
        VLIBErrSet(0);
        EXPECT_EQ(VEXOPPPoEConfSet(&conf), -1) << c.user;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << c.user;
    }
    VEXOPPPOECONF unterminated;
    // Neither field has a terminator, so both run to the end of the record.
    memset(&unterminated, 'a', sizeof unterminated);
    EXPECT_EQ(VEXOPPPoEConfSet(&unterminated), -1);
    EXPECT_EQ(VEXOPPPoEConfSet(nullptr), -1);
    // One refusal line per table case, plus one more from the two calls after the table.
    size_t refusals = 0;
    for (const auto& l : sb.SyslogLines()) refusals += l.find("refused PPPoE account") != std::string::npos;
    EXPECT_EQ(refusals, std::size(cases) + 1);
    // Both files are unchanged after every refusal.
    EXPECT_EQ(sb.Read("/etc/ppp/pppoe.conf"), "USER=old\n");
    EXPECT_EQ(sb.Read("/etc/ppp/pap-secrets"), "old\t*\toldpw\n");
}

TEST_F(NetServTest, PPPoEConfSetFailureLeavesSecretsWhole) {
    sb.Write("/etc/ppp/pap-secrets", "old\t*\toldpw\n", 0600);
    // The temporary copy of pap-secrets cannot be created, so the call fails and the original
    // keeps its contents.
    sb.InjectFault("copy /etc/ppp/pap-secrets");  // the copy cannot be created
    VEXOPPPOECONF conf = {};
    strcpy(conf.user, "alice");
    strcpy(conf.password, "pw");
    EXPECT_EQ(VEXOPPPoEConfSet(&conf), -1);
    EXPECT_TRUE(SyslogHas("Failed to open tmp file to write PPPoE setting"));
    EXPECT_EQ(sb.Read("/etc/ppp/pap-secrets"), "old\t*\toldpw\n");
}

// ---- PPPoE status and switch -------------------------------------------------------

TEST_F(NetServTest, PPPoEStatus) {
    // Absent key: 0, nothing run.
    EXPECT_EQ(VEXOPPPoEStatusGet(), 0);

    // "YES" in capitals counts as on, and a running adsl-connect makes the status 1.
    sb.Write("/etc/vexoinfo.conf", "pppoe_enable=\"YES\"\n");
    Running({"/usr/sbin/adsl-connect", "pppd"});
    EXPECT_EQ(VEXOPPPoEStatusGet(), 1);

    // A stale "yes" without a connection turns to "no".
    Running({"pppd"});
    // pppd alone is not a connection: the status is 0, the key is rewritten as lower-case "no",
    // and no tool runs.
    EXPECT_EQ(VEXOPPPoEStatusGet(), 0);
    EXPECT_EQ(Key("pppoe_enable"), "no");
    EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("pppoe_enable=\"no\""), std::string::npos);
    EXPECT_TRUE(Calls().empty());

    // Off with a connection still up: it is stopped.
    Running({"/usr/sbin/adsl-connect"});
    // The key is already "no" but adsl-connect still runs, so adsl-stop is run and the status is
    // 0.
    EXPECT_EQ(VEXOPPPoEStatusGet(), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"/usr/sbin/adsl-stop"});
}

TEST_F(NetServTest, PPPoEStatusBusyLock) {
    sb.Write("/etc/vexoinfo.conf", "pppoe_enable=\"yes\"\n");
    int fd = HoldInfoLock(LOCK_EX);
    // Another process holds the settings lock exclusively: -1, and the key below stays "yes".
    EXPECT_EQ(VEXOPPPoEStatusGet(), -1);
    close(fd);
    EXPECT_EQ(Key("pppoe_enable"), "yes");
}

TEST_F(NetServTest, PPPoEService) {
    // 1 stores "yes" and runs adsl-start; 0 stores "no" and runs adsl-stop.
    EXPECT_EQ(VEXOPPPoEService(1), 0);
    EXPECT_EQ(Key("pppoe_enable"), "yes");
    EXPECT_EQ(VEXOPPPoEService(0), 0);
    EXPECT_EQ(Key("pppoe_enable"), "no");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"/usr/sbin/adsl-start", "/usr/sbin/adsl-stop"}));

    sb.FakeTool("/usr/sbin/adsl-start", 19);
    // A start script exiting 19 gives back its wait status, 19 * 256 = 4864, and the key is left
    // at "no". An exit of 1 instead gives -1, again with "no".
    EXPECT_EQ(VEXOPPPoEService(1), 19 * 256);
    EXPECT_EQ(Key("pppoe_enable"), "no");
    sb.FakeTool("/usr/sbin/adsl-start", 1);
    EXPECT_EQ(VEXOPPPoEService(1), -1);
    EXPECT_EQ(Key("pppoe_enable"), "no");

    VLIBErrSet(0);
    // Only 0 and 1 are accepted.
    EXPECT_EQ(VEXOPPPoEService(2), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// ---- FTP ------------------------------------------------------------------------------

TEST_F(NetServTest, FtpConfRoundTrip) {
    VEXOFTPCONF conf = {};
    conf.externalIp = 1;
    conf.maxUploadRate = 300;
    conf.maxDownloadRate = 2000;
    conf.ipAutoDeny = 1;
    conf.passiveLow = 55536;
    conf.passiveHigh = 56559;
    conf.onlySsl = 1;
    // An empty port is written as "21" into both the file and the caller's record. Flags become
    // "yes"/"no" and numbers become decimal, in a fixed key order.
    ASSERT_EQ(VEXOFTPConfSet(&conf), 0);
    EXPECT_STREQ(conf.port, "21");  // the caller's record too
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"),
              "ftpport=\"21\"\nftp_trans_ext_ip=\"yes\"\nftpflowcontrol=\"no\"\nftpmaxuploadrate=\"300\"\n"
              "ftpmaxdownloadrate=\"2000\"\nftpanonymouslogin=\"no\"\nftpipautodeny=\"yes\"\n"
              "ftplowport=\"55536\"\nftphighport=\"56559\"\nftponlyssl=\"yes\"\n");
    VEXOFTPCONF back;
    ASSERT_EQ(VEXOFTPConfGet(&back), 0);
    // The record read back is byte for byte the one that was set.
    EXPECT_EQ(memcmp(&back, &conf, sizeof conf), 0);
}

TEST_F(NetServTest, FtpPassiveRangeNeedsBothAbove1024) {
    // Passive ports are kept only when both are above 1024 and low does not exceed high. Otherwise
    // both keys are written as "0", so 1025 to 1025 passes.
    const struct { int low, high; const char* wlow; const char* whigh; } cases[] = {
        {1025, 1024, "0", "0"}, {1024, 2000, "0", "0"}, {0, 0, "0", "0"}, {1025, 1025, "1025", "1025"},
    };
    for (const auto& c : cases) {
        VEXOFTPCONF conf = {};
        strcpy(conf.port, "2121");
        conf.passiveLow = c.low;
        conf.passiveHigh = c.high;
        ASSERT_EQ(VEXOFTPConfSet(&conf), 0);
        EXPECT_EQ(Key("ftplowport"), c.wlow) << c.low;
        EXPECT_EQ(Key("ftphighport"), c.whigh) << c.high;
        EXPECT_EQ(Key("ftpport"), "2121");
    }
}

TEST_F(NetServTest, FtpConfGetDefaultsAndErrors) {
    sb.Write("/etc/vexoinfo.conf", "ftpanonymouslogin=\"YES\"\nftpflowcontrol=\"yes\"\n");
    VEXOFTPCONF conf;
    memset(&conf, 0x55, sizeof conf);
    // Over the 0x55 fill, an absent port reads as "21" and absent numbers read as 0.
    ASSERT_EQ(VEXOFTPConfGet(&conf), 0);
    EXPECT_STREQ(conf.port, "21");
    EXPECT_EQ(conf.anonymous, 0);  // exactly "yes"
    EXPECT_EQ(conf.flowControl, 1);
    EXPECT_EQ(conf.passiveLow, 0);

    // A value too long for its buffer is a read failure, not an absence.
    sb.Write("/etc/vexoinfo.conf", "ftpmaxuploadrate=\"12345678901234567890\"\n");
    // Twenty digits do not fit the rate buffer, and the call returns -1.
    EXPECT_EQ(VEXOFTPConfGet(&conf), -1);
    EXPECT_EQ(VEXOFTPConfGet(nullptr), -1);
}

TEST_F(NetServTest, FtpConfSetFailures) {
    sb.Write("/etc/vexoinfo.conf", "ftpport=\"21\"\n");
    VEXOFTPCONF conf = {};
    // A quote in the port is refused with VLIB_ERR_BAD_PARAM.
    strcpy(conf.port, "2\"1");
    EXPECT_EQ(VEXOFTPConfSet(&conf), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A port with no terminator is refused too.
    memset(conf.port, '1', sizeof conf.port);  // unterminated
    EXPECT_EQ(VEXOFTPConfSet(&conf), -1);

    conf = VEXOFTPCONF{};
    // A shared lock held by another process blocks the write, and the file stays as it was.
    int fd = HoldInfoLock(LOCK_SH);
    EXPECT_EQ(VEXOFTPConfSet(&conf), -1);
    close(fd);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "ftpport=\"21\"\n");
}

TEST_F(NetServTest, FtpStatus) {
    Running({"ftpd: accepting"});
    // An ftpd process is running, but runftpd is absent: 0.
    EXPECT_EQ(VEXOFTPStatusGet(), 0);  // not enabled
    // "Yes" counts as on here, unlike anonymous login, which needs exactly "yes".
    sb.Write("/etc/vexoinfo.conf", "runftpd=\"Yes\"\n");
    EXPECT_EQ(VEXOFTPStatusGet(), 1);
    Running({});
    // Enabled, but no "ftpd: accepting" process is running: 0.
    EXPECT_EQ(VEXOFTPStatusGet(), 0);
}

// ---- Run keys and scripts ----------------------------------------------------------------

TEST_F(NetServTest, SwitchesWithScripts) {
    // Each switch stores "yes" or "no" first and then runs its rc script with start or stop.
    const struct { int (*fn)(unsigned); const char* key; const char* script; } cases[] = {
        {VEXOFTPIService, "runftpd", "S99ftpd.sh"},
        {VEXOMySQLService, "runmysql", "S21mysql.sh"},
        {VEXOMediaService, "runmediaservice", "S86vexodms.sh"},
    };
    for (const auto& c : cases) {
        sb.Write("/.sim/tools.log", "");
        // A script exit of 3 still gives 0.
        sb.FakeTool(kRc + c.script, 3);  // the script's status does not matter
        EXPECT_EQ(c.fn(1), 0) << c.key;
        EXPECT_EQ(Key(c.key), "yes");
        EXPECT_EQ(c.fn(0), 0) << c.key;
        EXPECT_EQ(Key(c.key), "no");
        EXPECT_EQ(Calls(), (std::vector<std::string>{std::string(c.script) + " start",
                                                     std::string(c.script) + " stop"}));
        const std::string before = sb.Read("/etc/vexoinfo.conf");
        VLIBErrSet(0);
        // An out-of-range value writes nothing and runs nothing: the file is byte-identical, and
        // only the two earlier calls are logged.
        EXPECT_EQ(c.fn(2), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), before);
        EXPECT_EQ(Calls().size(), 2u);
    }
}

TEST_F(NetServTest, SwitchWhoseScriptCannotRunPutsTheKeyBack) {
    // The key as it stood, so that the switch can be made again: the old
    // value, or no line when there was none; other keys untouched.
    const struct { int (*fn)(unsigned); const char* key; const char* script; } switches[] = {
        {VEXOFTPIService, "runftpd", "S99ftpd.sh"},
        {VEXOMySQLService, "runmysql", "S21mysql.sh"},
        {VEXOMediaService, "runmediaservice", "S86vexodms.sh"},
    };
    const struct {
        const char* what;
        // "%s" is replaced with each switch's key below.
        const char* before;  // "%s" stands for the key
        unsigned on;
        // true deletes the script; false leaves it in place with mode 0644, so it cannot be
        // executed.
        bool missing;  // else not executable
    } cases[] = {
        {"on, was off", "a=\"1\"\n%s=\"no\"\nz=\"2\"\n", 1, true},
        {"on, no key", "a=\"1\"\nz=\"2\"\n", 1, false},
        {"off, was on", "%s=\"yes\"\nz=\"2\"\n", 0, true},
        {"off, was in capitals", "%s=\"YES\"\n", 0, false},
    };
    for (const auto& s : switches) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.key) + ": " + c.what);
            std::string before = c.before;
            const size_t at = before.find("%s");
            if (at != std::string::npos) before.replace(at, 2, s.key);
            sb.Write("/etc/vexoinfo.conf", before);
            const std::string script = kRc + s.script;
            if (c.missing) unlink(sb.P(script).c_str());
            else sb.Write(script, "#!/bin/sh\nexit 0\n", 0644);
            sb.Write("/.sim/tools.log", "");
            VLIBErrSet(0);
            // -1, with the settings file byte-identical to before: the old value is back, or the
            // line is gone when there was none, and no script call is logged.
            EXPECT_EQ(s.fn(c.on), -1);
            EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), before);
            EXPECT_TRUE(Calls().empty());

            // The retry, with the script back, switches.
            sb.FakeTool(script);
            // With the fake tool reinstalled, the same call succeeds and runs the script once.
            EXPECT_EQ(s.fn(c.on), 0);
            EXPECT_EQ(Key(s.key), c.on ? "yes" : "no");
            EXPECT_EQ(Calls(), (std::vector<std::string>{std::string(s.script) + (c.on ? " start" : " stop")}));
        }
    }
}

TEST_F(NetServTest, SwitchScriptNotRunAfterFailedKeyWrite) {
    // The shared lock makes the key write fail, and the check below shows the script was then
    // never run.
    int fd = HoldInfoLock(LOCK_SH);
    EXPECT_EQ(VEXOFTPIService(1), -1);
    close(fd);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(NetServTest, KeySwitches) {
    // These switches only store a key and run no script. The value 7 is refused with
    // VLIB_ERR_BAD_PARAM, and the key keeps "no".
    const struct { int (*fn)(unsigned); const char* key; } cases[] = {
        {VEXOHttpRedirectSet, "httpredirect"}, {VEXOHttpsService, "runHTTPS"},
        {VEXOHttpsRedirectSet, "redirectHTTPS"}, {VEXOPhotoService, "runphoto"},
        {VEXOAlbumDefRightSet, "albumdefpublic"}, {VEXOWebService, "runweb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(1), 0) << c.key;
        EXPECT_EQ(Key(c.key), "yes");
        EXPECT_EQ(c.fn(0), 0);
        EXPECT_EQ(Key(c.key), "no");
        VLIBErrSet(0);
        EXPECT_EQ(c.fn(7), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(Key(c.key), "no");
    }
    // HttpConfigSet treats any nonzero value as on, whereas the switches above refuse anything but
    // 0 and 1.
    EXPECT_EQ(VEXOHttpConfigSet(5), 0);  // any non-zero is on
    EXPECT_EQ(Key("addport"), "yes");
    EXPECT_EQ(VEXOHttpConfigSet(0), 0);
    EXPECT_EQ(Key("addport"), "no");
    EXPECT_EQ(VEXOHttpPortSet("8080"), 0);
    EXPECT_EQ(Key("httpport"), "8080");
    EXPECT_EQ(VEXOMediaCodepageSet("cp932"), 0);
    EXPECT_EQ(Key("codepage_mediaservice"), "cp932");
    EXPECT_EQ(VEXOMediaLanguageSet("jpn"), 0);
    EXPECT_EQ(Key("language_mediaservice"), "jpn");
    // A null string gives VLIB_ERR_BAD_PARAM for each of the three setters.
    for (auto fn : {VEXOHttpPortSet, VEXOMediaCodepageSet, VEXOMediaLanguageSet}) {
        VLIBErrSet(0);
        EXPECT_EQ(fn(nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    // A value with a newline makes the key write fail, which is logged, and the old port stays.
    EXPECT_EQ(VEXOHttpPortSet("80\n"), -1);
    EXPECT_TRUE(SyslogHas("set /etc/vexoinfo.conf failed"));
    EXPECT_EQ(Key("httpport"), "8080");
}

TEST_F(NetServTest, KeyReadersAndTelnet) {
    // Absent keys read as 0.
    EXPECT_EQ(VEXOTelnetStatusGet(), 0);
    EXPECT_EQ(VEXOHttpRedirectGet(), 0);
    // The pid file and the simulated process list both hold 4321, so inetd counts as live.
    sb.Write("/var/run/inetd.pid", "4321\n");
    sb.Write("/.sim/processes", "4321\n");
    // Stores the key and sends signal 1 to inetd, which is recorded as "4321 1".
    EXPECT_EQ(VEXOTelnetService(1), 0);
    EXPECT_EQ(VEXOTelnetStatusGet(), 1);
    EXPECT_EQ(Signals(), std::vector<std::string>{"4321 1"});
    sb.Write("/etc/vexoinfo.conf", "runtelnet=\"YES\"\nhttpredirect=\"Yes\"\n");
    // Capitalised values read as on for both readers.
    EXPECT_EQ(VEXOTelnetStatusGet(), 1);
    EXPECT_EQ(VEXOHttpRedirectGet(), 1);

    VLIBErrSet(0);
    EXPECT_EQ(VEXOTelnetService(2), -1);
    // Value 2 returns -1 but, unlike the other switches, leaves the error code unset.
    EXPECT_EQ(VLIBErrGet(), 0);  // this one leaves the code alone
    // With an empty pid file no signal can be sent, yet switching off still returns 0.
    sb.Write("/var/run/inetd.pid", "");  // no inetd: still done
    EXPECT_EQ(VEXOTelnetService(0), 0);
    EXPECT_EQ(VEXOTelnetStatusGet(), 0);

    // With an exclusive lock held elsewhere, both readers return -1.
    int fd = HoldInfoLock(LOCK_EX);
    EXPECT_EQ(VEXOTelnetStatusGet(), -1);
    EXPECT_EQ(VEXOHttpRedirectGet(), -1);
    close(fd);
}

// ---- UPnP and dynamic DNS -------------------------------------------------------------

TEST_F(NetServTest, DaemonActions) {
    // Both daemons share one action scheme and are checked alike. failText is the log line
    // expected when the script exits 4 on a restart.
    const struct { int (*fn)(unsigned); const char* process; const char* script; const char* pidFile;
                   const char* failText; } daemons[] = {
        {VEXOUPnPIService, "upnpd", "S10UPnPportmap.sh", "/var/run/upnpd.pid",
         "Failed to do action 2 to upnpd, return=4"},
        {VEXODDNSIService, "/usr/vexo/sbin/ddnsd", "S09DDNS.sh", "/var/run/ddnsd.pid",
         "Failed to do action 2 on DDNS daemon, return value=4"},
    };
    for (const auto& d : daemons) {
        sb.Write("/.sim/tools.log", "");
        sb.Write("/.sim/signals", "");
        sb.FakeTool(kRc + d.script);
        Running({});
        // With the daemon not running, actions 1 and 4 return 0 and actions 0 and 9 return 1; none
        // runs a script or sends a signal.
        EXPECT_EQ(d.fn(1), 0) << d.process;  // not running: nothing to stop
        EXPECT_EQ(d.fn(4), 0);
        EXPECT_EQ(d.fn(0), 1);
        EXPECT_EQ(d.fn(9), 1);
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(Signals().empty());

        Running({d.process});
        // With the daemon running, action 1 runs stop and actions 2 and 3 both run restart, each
        // returning 1.
        EXPECT_EQ(d.fn(1), 1);
        EXPECT_EQ(d.fn(2), 1);
        EXPECT_EQ(d.fn(3), 1);
        EXPECT_EQ(Calls(), (std::vector<std::string>{std::string(d.script) + " stop",
                                                     std::string(d.script) + " restart",
                                                     std::string(d.script) + " restart"}));
        // A live pid in the pid file lets action 4 send signal 1 to it.
        sb.Write(d.pidFile, "777\n");
        sb.Write("/.sim/processes", "777\n");
        EXPECT_EQ(d.fn(4), 1);
        EXPECT_EQ(Signals(), std::vector<std::string>{"777 1"});
        // With an empty pid file, the reload fails with -1.
        sb.Write(d.pidFile, "");  // stale: the reload fails
        EXPECT_EQ(d.fn(4), -1);

        // A script exiting 4 makes a restart return -1 and log failText.
        sb.FakeTool(kRc + d.script, 4);
        EXPECT_EQ(d.fn(2), -1);
        EXPECT_TRUE(SyslogHas(d.failText)) << d.failText;
    }
}

}  // namespace
