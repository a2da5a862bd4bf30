/*
 * Tests the network-backup side of the rsync daemon: the password hash, the fixed user table,
 * edits to the auth users line and the secrets file, restarting and enabling the daemons, and a
 * login against a real rsync daemon. The rc.d start scripts are fake tools, and Calls reads back
 * their invocations with the directory prefix stripped. Configuration edits land in
 * SZF_RSYNCD_CONF and SZF_RSYNCD_SECRETS inside the sandbox. The secrets file has to end at mode
 * 0640, and no secret may reach the syslog. The last test writes a sandboxed copy of the
 * configuration and forks one rsync daemon per login attempt to serve it.
 */
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_netbkp.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

// Directory of the start scripts. Calls strips this prefix so expectations can list bare script
// names.
const std::string kRc = "/usr/vexo/etc/rc.d/";

class RsyncdTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Faked so that start and stop requests are recorded without running any daemon.
        for (const char* s : {"S84rsyncd.sh", "S85vexonetbkpd.sh", "S95sshd.sh"}) sb.FakeTool(kRc + s);
    }
    // Tool calls in order. Only calls that begin with kRc lose that prefix; all others pass
    // through unchanged.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (std::string c : sb.ToolCalls()) {
            if (c.compare(0, kRc.size(), kRc) == 0) c.erase(0, kRc.size());
            out.push_back(c);
        }
        return out;
    }
    // Returns 0 when stat fails, so a missing file never matches an expected mode.
    unsigned Mode(const char* logical) const {
        struct stat st;
        return stat(sb.P(logical).c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
    }
    // Substring search over every syslog line, used to prove that no secret text was logged.
    bool SyslogHas(const std::string& text) const {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

// The traditional DES form is 13 characters: a two-character salt followed by eleven. The same
// password gives the same hash on every call, and two passwords share the salt prefix, so the salt
// is fixed. An 8-byte buffer cannot hold 13 characters plus a NUL, and null arguments are refused.
TEST_F(RsyncdTest, CryptPassIsTheSameHashOnEveryCall) {
    char a[64], b[64];
    const int n = VEXONetBkpCryptPass("s3cret", a, sizeof a);
    EXPECT_EQ(n, 13);
    EXPECT_EQ(VEXONetBkpCryptPass("s3cret", b, sizeof b), 13);
    EXPECT_STREQ(a, b);
    EXPECT_STREQ(a, crypt("s3cret", a));  // the traditional DES form under its own salt
    EXPECT_EQ(VEXONetBkpCryptPass("other", b, sizeof b), 13);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::string(a, 2), std::string(b, 2));
    char small[8];
    EXPECT_EQ(VEXONetBkpCryptPass("s3cret", small, sizeof small), -1);
    EXPECT_EQ(VEXONetBkpCryptPass(nullptr, a, sizeof a), -1);
    EXPECT_EQ(VEXONetBkpCryptPass("x", nullptr, 4), -1);
}

// Matching ignores case, so ADMIN and Rsync count. Names outside the table and a null name do not.
TEST_F(RsyncdTest, RsyncUsersAreTheTableInAnyCase) {
    EXPECT_EQ(VEXONetBkpIsRsyncUser("ADMIN"), 1);
    EXPECT_EQ(VEXONetBkpIsRsyncUser("root"), 1);
    EXPECT_EQ(VEXONetBkpIsRsyncUser("Rsync"), 1);
    EXPECT_EQ(VEXONetBkpIsRsyncUser("guest"), 0);
    EXPECT_EQ(VEXONetBkpIsRsyncUser(nullptr), 0);
}

// Each table name matches only as a whole word, never with a trailing character. Adding each one
// through SetServerPasswd fills the empty auth users line in table order and appends the missing
// secrets file line.
TEST_F(RsyncdTest, RsyncUserTableIsWhatTheCheckAndTheAuthLineUse) {
    std::vector<std::string> names(NetBkpRsyncUserTable, NetBkpRsyncUserTable + NETBKP_RSYNC_USER_COUNT);
    EXPECT_EQ(names, (std::vector<std::string>{"root", "admin", "rsync"}));
    sb.Write(SZF_RSYNCD_CONF, "auth users =\n");
    std::string line = "auth users = ";
    for (const std::string& n : names) {
        EXPECT_EQ(VEXONetBkpIsRsyncUser(n.c_str()), 1) << n;
        EXPECT_EQ(VEXONetBkpIsRsyncUser((n + "x").c_str()), 0) << n;
        ASSERT_EQ(VEXONetBackupSetServerPasswd(nullptr, n.c_str(), "h", NETBKP_USER_ADD), 0) << n;
        line += n + ",";
    }
    // Turns the trailing comma into the line end, so "auth users = root,admin,rsync," becomes
    // "auth users = root,admin,rsync\n".
    line.back() = '\n';
    EXPECT_EQ(sb.Read(SZF_RSYNCD_CONF), line + "secrets file = /etc/rsyncd.secrets\n");
}

// Type 1 adds, 2 renames and 3 removes. Adding a listed name in any case changes nothing. Renaming
// an unlisted name just adds the new one. Removing also drops blanks and empty items, so "root,
// admin , ,rsync" minus admin becomes "root,rsync". A rename with no new name, type 4, or a name
// with a comma is refused and leaves the file as it was.
TEST_F(RsyncdTest, AuthUsersLineEdits) {
    struct Case {
        const char* name;
        const char* before;
        const char* oldName;
        const char* newName;
        int type;
        int result;
        const char* after;
    } cases[] = {
        {"add listed", "auth users = root,admin", nullptr, "admin", 1, 0, "auth users = root,admin"},
        {"add listed other case", "auth users = root,admin", nullptr, "ADMIN", 1, 0, "auth users = root,admin"},
        {"add new", "auth users = root", nullptr, "rsync", 1, 0, "auth users = root,rsync"},
        {"rename unlisted", "auth users = root", "rsync", "admin", 2, 0, "auth users = root,admin"},
        {"rename listed", "auth users = root,rsync", "RSYNC", "admin", 2, 0, "auth users = root,admin"},
        {"remove last", "auth users = root", "root", nullptr, 3, 0, "auth users ="},
        {"remove one", "auth users = root, admin , ,rsync", "admin", nullptr, 3, 0, "auth users = root,rsync"},
        {"add to empty", "auth users =", nullptr, "root", 1, 0, "auth users = root"},
        {"remove without line", "", "root", nullptr, 3, 0, ""},
        {"add without line", "", nullptr, "root", 1, 0, "auth users = root"},
        {"rename without name", "auth users = root", "root", nullptr, 2, -1, "auth users = root"},
        {"bad type", "auth users = root", "root", "admin", 4, -1, "auth users = root"},
        {"comma in name", "auth users = root", nullptr, "a,b", 1, -1, "auth users = root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = "uid = root\n[NetBackup]\n";
        const std::string tail = "path = /volume1\n";
        // The auth users line sits between the module header and its path line, and is left out
        // when before is empty.
        sb.Write(SZF_RSYNCD_CONF, head + (*c.before ? std::string(c.before) + "\n" : "") + tail);
        EXPECT_EQ(NetBackupSetAuthUser(c.oldName, c.newName, c.type), c.result);
        // A line that existed is rewritten in place. A missing line is appended after the module's
        // path line. An empty after means the file is expected unchanged.
        const std::string want = *c.after ? head + (*c.before ? std::string(c.after) + "\n" + tail
                                                              : tail + c.after + "\n")
                                          : head + tail;
        EXPECT_EQ(sb.Read(SZF_RSYNCD_CONF), want);
    }
}

TEST_F(RsyncdTest, SecretsKeepTheirModeAndMatchWholeNames) {
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "admin", "h1|x"), 0);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "admin:h1|x\n");
    EXPECT_EQ(Mode(SZF_RSYNCD_SECRETS), 0640u);

    // A file left readable is narrowed before the next secret reaches it.
    chmod(sb.P(SZF_RSYNCD_SECRETS).c_str(), 0644);
    // Replacing "min" leaves "admin:" alone because lookup matches the whole name before the
    // colon. No line matches, so root's entry is appended.
    EXPECT_EQ(NetBackupSetRsyncdSecrets("min", "root", "h2"), 0);  // "min:" is not "admin:"
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "admin:h1|x\nroot:h2\n");
    EXPECT_EQ(Mode(SZF_RSYNCD_SECRETS), 0640u);
    // A rename replaces admin's line in place, which keeps it ahead of root's.
    EXPECT_EQ(NetBackupSetRsyncdSecrets("admin", "rsync", "h3"), 0);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "rsync:h3\nroot:h2\n");

    char out[64];
    EXPECT_EQ(NetBackupGetSecret("root", out, sizeof out), 0);
    EXPECT_STREQ(out, "h2");
    EXPECT_EQ(NetBackupGetSecret("admin", out, sizeof out), -1);
    // A 2-byte buffer cannot hold "h2" plus its NUL.
    EXPECT_EQ(NetBackupGetSecret("root", out, 2), -1);

    // A name that is only a suffix of another (oot in root) returns 0 and removes nothing.
    EXPECT_EQ(NetBackupDelSecret("oot"), 0);
    EXPECT_EQ(NetBackupDelSecret("root"), 0);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "rsync:h3\n");
    EXPECT_EQ(Mode(SZF_RSYNCD_SECRETS), 0640u);

    // Lines the file cannot hold are refused.
    for (const char* pw : {"a\nroot:x", "a\rb"}) EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "admin", pw), -1);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "a:b", "x"), -1);
    // A colon in the name, a 15-character name, a 140-character secret and a null name are each
    // refused, and the file keeps its one line.
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "fifteen_chars__", "x"), -1);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "admin", std::string(140, 'p').c_str()), -1);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, nullptr, "x"), -1);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "rsync:h3\n");
    EXPECT_FALSE(SyslogHas("h3"));
    EXPECT_FALSE(SyslogHas("h1|x"));

    // Once the file is gone, both delete and get report -1.
    ASSERT_EQ(0, remove(sb.P(SZF_RSYNCD_SECRETS).c_str()));
    EXPECT_EQ(NetBackupDelSecret("rsync"), -1);
    EXPECT_EQ(NetBackupGetSecret("rsync", out, sizeof out), -1);
}

// Reset replaces the whole file with one account and narrows it to 0640, leaving no .tmp file next
// to it. A null password is refused and keeps the file as it was.
TEST_F(RsyncdTest, SecretsResetLeavesOneAccount) {
    sb.Write(SZF_RSYNCD_SECRETS, "root:a\nadmin:b\n", 0644);
    EXPECT_EQ(VEXONetBackupRsyncdSecretsReset("admin", "n3w"), 0);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "admin:n3w\n");
    EXPECT_EQ(Mode(SZF_RSYNCD_SECRETS), 0640u);
    EXPECT_FALSE(sb.Exists(std::string(SZF_RSYNCD_SECRETS) + ".tmp"));
    EXPECT_EQ(VEXONetBackupRsyncdSecretsReset("admin", nullptr), -1);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "admin:n3w\n");
    EXPECT_FALSE(SyslogHas("n3w"));
}

// A link at the secrets file's name is replaced by a file of the daemon's
// own; what it pointed to keeps its bytes and its mode.
TEST_F(RsyncdTest, SecretsBehindALinkAreReplacedNeverChanged) {
    // The link target starts at 0644 with a root line. Afterwards lstat must find a regular file
    // at the secrets path instead of the link.
    sb.Write("/etc/victim", "root:a\n", 0644);
    ASSERT_EQ(symlink(sb.P("/etc/victim").c_str(), sb.P(SZF_RSYNCD_SECRETS).c_str()), 0);
    EXPECT_EQ(NetBackupSetRsyncdSecrets(nullptr, "admin", "h1"), 0);
    struct stat st;
    ASSERT_EQ(lstat(sb.P(SZF_RSYNCD_SECRETS).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(sb.Read(SZF_RSYNCD_SECRETS).find("admin:h1\n"), std::string::npos);
    EXPECT_EQ(sb.Read("/etc/victim"), "root:a\n");
    EXPECT_EQ(Mode("/etc/victim"), 0644u);
}

// Every successful edit is wrapped in a stop and then a start of S84rsyncd.sh. Adding admin
// extends auth users and adds the secrets file line. Renaming admin to rsync moves the secret, and
// removing rsync takes the name out of both files.
TEST_F(RsyncdTest, ServerPasswdEditsWithTheDaemonStopped) {
    sb.Write(SZF_RSYNCD_CONF, "uid = root\nauth users = root\n");
    EXPECT_EQ(VEXONetBackupSetServerPasswd(nullptr, "admin", "hash|x", 1), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh stop", "S84rsyncd.sh start"}));
    EXPECT_EQ(sb.Read(SZF_RSYNCD_CONF),
              "uid = root\nauth users = root,admin\nsecrets file = /etc/rsyncd.secrets\n");
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "admin:hash|x\n");

    EXPECT_EQ(VEXONetBackupSetServerPasswd("admin", "rsync", "h2", 2), 0);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "rsync:h2\n");
    EXPECT_EQ(VEXONetBackupSetServerPasswd("rsync", nullptr, nullptr, 3), 0);
    EXPECT_EQ(sb.Read(SZF_RSYNCD_CONF),
              "uid = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n");
    EXPECT_EQ(sb.Read(SZF_RSYNCD_SECRETS), "");

    // A failing step still starts the daemon again.
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(VEXONetBackupSetServerPasswd("root", nullptr, nullptr, 3), 0);
    // Removing root leaves the secrets file empty. Once that file is deleted, removing admin
    // fails, yet the daemon is still stopped and started again.
    ASSERT_EQ(0, remove(sb.P(SZF_RSYNCD_SECRETS).c_str()));
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(VEXONetBackupSetServerPasswd("admin", nullptr, nullptr, 3), -1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh stop", "S84rsyncd.sh start"}));
    // Adding an account with no hash is a bad parameter and sets that error code.
    EXPECT_EQ(VEXONetBackupSetServerPasswd(nullptr, "admin", nullptr, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_FALSE(SyslogHas("hash|x"));
}

// Disabling while runnetbkp is already "no" runs nothing. Enabling writes "yes" and starts rsyncd,
// netbkpd and, because supportssh is exactly "yes", sshd. A second enable leaves the count at
// three, so it starts nothing more.
TEST_F(RsyncdTest, EnableSwitchesTheKeyAndTheDaemons) {
    sb.Write("/etc/vexoinfo.conf", "runnetbkp=\"no\"\n");
    sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"yes\"\n");
    EXPECT_EQ(VEXONetBackupEnable(0), 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(VEXONetBackupEnable(1), 0);
    EXPECT_EQ(VEXONetBackupIsEnabled(), 1);
    EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("runnetbkp=\"yes\""), std::string::npos);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh start", "S85vexonetbkpd.sh start", "S95sshd.sh start"}));
    EXPECT_EQ(VEXONetBackupEnable(1), 0);
    EXPECT_EQ(Calls().size(), 3u);

    sb.Write("/.sim/tools.log", "");
    sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"YES\"\n");  // only exactly "yes" counts
    EXPECT_EQ(VEXONetBackupEnable(0), 0);
    EXPECT_EQ(VEXONetBackupIsEnabled(), 0);
    // sshd is not stopped here because "YES" does not count as supported.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh stop", "S85vexonetbkpd.sh stop"}));

    VLIBErrSet(0);
    EXPECT_EQ(VEXONetBackupEnable(2), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// Mode 2 with no supportssh key still starts both daemons, then returns -1.
TEST_F(RsyncdTest, ServiceWithoutSshKeyStartsBothDaemonsAndFails) {
    sb.Write("/etc.defaults/vexoinfo.conf", "");
    EXPECT_EQ(VEXONetBackupService(2), -1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"S84rsyncd.sh start", "S85vexonetbkpd.sh start"}));
}

// ---- A real daemon over the written configuration --------------------------------------

namespace {

// The written configuration with every absolute path moved into the sandbox,
// the daemon's log kept there too.
std::string SandboxedConf(const vexo::test::Sandbox& sb, const std::string& conf) {
    // The log file line comes first, so the daemon logs inside the sandbox. Lines are scanned for
    // "= /": with eq at the space, eq + 2 keeps "= " and maps the rest, so "path =
    // /volume1/NetBackup" becomes "path = " + sb.P("/volume1/NetBackup"). Other lines are copied
    // unchanged.
    std::string out = "log file = " + sb.P("/var/log/rsyncd.log") + "\n";
    for (const std::string& line : vexo::test::SplitLines(conf)) {
        const size_t eq = line.find("= /");
        out += eq == std::string::npos ? line : line.substr(0, eq + 2) + sb.P(line.substr(eq + 2));
        out += "\n";
    }
    return out;
}

// Serves one connection on the listening socket: the daemon runs in inetd
// form on the accepted socket. Returns the server's pid; a byte on
// `accepted` tells that it took the connection.
pid_t ServeOnce(int listener, const std::string& rsync, const std::string& conf, int accepted) {
    // Taken before fork so the child can detect a parent that died before prctl took effect, since
    // getppid then differs.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent gets the child's pid back. Everything below runs only in the child.
    if (pid != 0) return pid;
    // Never outlives the test, however it ends.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    // Blocks until the client connects. If accept or the signal byte fails, the child exits 127
    // without starting rsync.
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0 || write(accepted, "a", 1) != 1) _exit(127);
    // The accepted socket becomes stdin and stdout, which is how rsync --daemon is served in inetd
    // form. stderr goes to /dev/null.
    dup2(c, 0);
    dup2(c, 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    const std::string config = "--config=" + conf;
    execl(rsync.c_str(), rsync.c_str(), "--daemon", config.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails.
    _exit(127);
}

}  // namespace

TEST_F(RsyncdTest, AccountPasswordLogsInToARealDaemonAndAWrongOneDoesNot) {
    ASSERT_TRUE(sb.HostTool("rsync")) << "rsync is not installed (make test installs it)";
    sb.Mkdir("/volume1/NetBackup");
    sb.Write("/volume1/NetBackup/kept", "x");
    // A single writable module over /volume1/NetBackup with one known file. SetServerPasswd then
    // adds the rsync account with s3cret as its secret.
    sb.Write(SZF_RSYNCD_CONF,
             "uid = root\ngid = root\nuse chroot = no\n[NetBackup]\npath = /volume1/NetBackup\nread only = no\n");
    ASSERT_EQ(VEXONetBackupSetServerPasswd(nullptr, "rsync", "s3cret", 1), 0);
    sb.Write("/tmp/rsyncd.conf", SandboxedConf(sb, sb.Read(SZF_RSYNCD_CONF)));

    // SOCK_CLOEXEC keeps the listener out of the exec'd daemon and the rsync client. The forked
    // child still holds it for its accept.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // addr has port 0, so the kernel picks a free port, and getsockname reads it back for the URL.
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "rsync://rsync@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/NetBackup/";

    auto login = [&](const std::string& password, std::string* listing) {
        int accepted[2];
        // Non-blocking, so the read after the client returns at once when the server never
        // accepted. CLOEXEC keeps the pipe out of the exec'd programs.
        if (pipe2(accepted, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        const pid_t server = ServeOnce(listener, sb.P("/bin/rsync"), sb.P("/tmp/rsyncd.conf"), accepted[1]);
        // Only the child keeps the write end, so the pipe carries nothing but its byte.
        close(accepted[1]);
        vexo::RunOptions run;
        // "--" ends the client's options. The module URL alone asks for a listing.
        run.argv = {"rsync", "--", url};
        run.env = {"RSYNC_PASSWORD=" + password};
        run.captureOut = listing;
        const int rc = vexo::Run(run);
        // A client that came has been served and the daemon ends with its
        // connection; one that never came leaves the server waiting.
        char c;
        // No byte means no connection was taken, so the server is killed; otherwise waitpid would
        // wait on a blocked accept.
        if (read(accepted[0], &c, 1) != 1) kill(server, SIGKILL);
        close(accepted[0]);
        int status = 0;
        waitpid(server, &status, 0);
        return rc;
    };
    std::string listing;
    EXPECT_EQ(login("s3cret", &listing), 0) << sb.Read("/var/log/rsyncd.log");
    EXPECT_NE(listing.find("kept"), std::string::npos) << listing;
    std::string none;
    EXPECT_EQ(login("wrong", &none), 5);  // the daemon refused the login
    EXPECT_EQ(none.find("kept"), std::string::npos);
    // The daemon's own log inside the sandbox records the refused login.
    EXPECT_NE(sb.Read("/var/log/rsyncd.log").find("auth failed on module NetBackup"), std::string::npos);
    close(listener);
}
