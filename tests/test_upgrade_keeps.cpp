// Whole upgrades that must keep the appliance's flash, settings and files
// through what lies around a run: a second updater started meanwhile, a
// power cut after the MTU was changed, an MTU record that cannot be kept,
// entries planted at the status files in /tmp (once, or over and over while
// a run writes) and an empty folder in /writeable. Each runs the built
// updater on a simulated appliance, as the user interface starts it.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lockholder.h"
#include "pausepoints.h"
#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"

using namespace vexo::test;

namespace {

const std::string kWork = "/volume1/upd@te";
const std::string kMtuRecord = kWork + "/oldmtu";

std::string Image(size_t size, char seed) {
    std::string img(size, '\0');
    for (size_t i = 0; i < size; ++i) img[i] = char(seed + i % 89);
    return img;
}

class KeepTest : public SandboxTest {
protected:
    // The appliance and a package with a new zImage and rd.bin, from the
    // installed build given.
    void Build(const std::string& build = "495") {
        Appliance app;
        app.build = build;
        app.newBuild = "500";
        zImage_ = Image(0xC8000, 'a');
        rd_ = Image(0x200000, 'q');
        app.images = {{"zImage", zImage_}, {"rd.bin", rd_}};
        BuildAppliance(app);
        for (int n = 0; n < 8; ++n) before_.push_back(DeviceBytes(n));
        for (const char* s : {"S20pgsql.sh", "S99ftpd.sh"}) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
    }

    int Run() { return RunUpdaterIn(kWork); }

    std::string Progress() const {
        std::string p = sb.Read("/tmp/update.progress");
        return p.substr(0, p.find_last_not_of(' ') + 1);
    }

    bool Holds(int dev, const std::string& image) const {
        const std::string bytes = DeviceBytes(dev);
        return bytes.compare(0, image.size(), image) == 0 &&
               bytes.find_first_not_of('\xFF', image.size()) == std::string::npos;
    }
    void ExpectNewFirmware() const {
        EXPECT_TRUE(Holds(1, zImage_));
        EXPECT_TRUE(Holds(2, rd_));
        EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    }
    void ExpectOldFlash() const {
        for (int n = 0; n < 8; ++n) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << "mtd" << n;
    }

    // The MTUValue line of the main settings file.
    std::string Mtu() const {
        const std::string conf = sb.Read("/etc/vexoinfo.conf");
        const size_t at = conf.find("MTUValue=\"");
        if (at == std::string::npos) return "";
        return conf.substr(at + 10, conf.find('"', at + 10) - at - 10);
    }
    void SetMtu(const std::string& value) const {
        sb.Write("/etc/vexoinfo.conf", "defaultfs=\"ext3\"\nMTUValue=\"" + value + "\"\n");
    }

    std::string zImage_, rd_;
    std::vector<std::string> before_;
};

// ---- One updater at a time -------------------------------------------------------------

// What a second run could touch: the files the user interface watches, the
// logs, the tools it would run, the work directory and the whole flash.
struct Snapshot {
    std::map<std::string, std::string> files;
    std::string chip;
    std::vector<std::map<std::string, std::string>> states;
    bool operator==(const Snapshot& o) const { return files == o.files && chip == o.chip && states == o.states; }
};

Snapshot Take(const Sandbox& sb) {
    Snapshot s;
    const std::vector<std::string> watched = {"/tmp/update.progress", "/tmp/update.message",
                                              "/var/log/vexoupdate.log", "/.sim/tools.log", "/.sim/signals",
                                              "/etc/vexoinfo.conf", kMtuRecord, kWork + "/b@ckup/manifest"};
    for (const std::string& f : watched) s.files[f] = sb.Exists(f) ? sb.Read(f) : "(none)";
    s.chip = ChipBytes();
    for (int n = 0; n < 8; ++n) s.states.push_back(DeviceState(n));
    return s;
}

// A run started on a thread of the test and stopped by the simulation at its
// first flash write (the fault flash.pause#1 and the FIFOs of sim::Pause).
// Waits are handshakes: the run says it stopped, or its end says it never
// will. Whatever the test does, the run is let go and waited for.
class PausedRun {
public:
    PausedRun(const Sandbox& sb, std::function<int()> run) : points_(sb) {
        if (!points_.Ready() || pipe2(ended_, O_CLOEXEC) != 0) return;
        sb.InjectFault("flash.pause#1");
        thread_ = std::thread([this, run] {
            result_ = run();
            if (write(ended_[1], "e", 1) != 1) result_ = -101;
        });
    }
    ~PausedRun() {
        Finish();
        for (int fd : ended_)
            if (fd >= 0) close(fd);
    }
    // True once the run stands at its first flash write; false when it ended first.
    bool WaitForPause() { return thread_.joinable() && points_.WaitForPause(ended_[0]); }
    // Lets the run go on and returns its result.
    int Finish() {
        if (thread_.joinable()) {
            if (!points_.Resume()) result_ = -102;
            thread_.join();
        }
        return result_;
    }

private:
    vexo::test::PausePoints points_;
    int ended_[2] = {-1, -1};
    int result_ = -100;
    std::thread thread_;
};

TEST_F(KeepTest, ASecondUpdaterEndsWith14AndChangesNothingWhileTheFirstRuns) {
    Build();
    SetMtu("9000");  // the first run has a record beside b@ckup that a second one must not take
    PausedRun first(sb, [this] { return Run(); });
    ASSERT_TRUE(first.WaitForPause()) << "the first run ended (" << first.Finish() << ") before the flash";

    EXPECT_EQ(Progress(), "P:60:");
    EXPECT_TRUE(sb.Exists(kWork + "/b@ckup/manifest"));
    const Snapshot held = Take(sb);
    const size_t syslogSeen = sb.SyslogLines().size();
    // The second run, as a double click starts it (the program already in place).
    EXPECT_EQ(RunAsMachine({sb.P(kWork + "/updater")}), 14);
    EXPECT_TRUE(Take(sb) == held) << "the second run changed what the first one relies on";
    const std::vector<std::string> lines = sb.SyslogLines();
    EXPECT_EQ(lines.size(), syslogSeen + 1);
    EXPECT_NE(lines.back().find("another updater is running"), std::string::npos) << lines.back();

    EXPECT_EQ(first.Finish(), 0);
    EXPECT_EQ(Progress(), "R:0:");
    ExpectNewFirmware();
    EXPECT_EQ(Mtu(), "9000");

    // The lock went with the first run: the next one is not refused (it
    // stops where the FIS directory cannot be read).
    sb.Write("/.sim/faults", "flash.mtd7.read\n");
    EXPECT_EQ(Run(), 18);
}

TEST_F(KeepTest, ALockLeftByNoProcessDoesNotStopTheNextRun) {
    Build();
    // A lock file left behind (the power went while a run held it): a lock
    // lives with its process, the file alone refuses nothing.
    sb.Write("/tmp/lock/lock_updater", "");
    ASSERT_EQ(Run(), 0);
    ExpectNewFirmware();
    // One held by another process refuses, before anything is written.
    unlink(sb.P("/tmp/update.progress").c_str());
    unlink(sb.P("/var/log/vexoupdate.log").c_str());
    LockHolder other(sb.P("/tmp/lock/lock_updater"), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    EXPECT_EQ(Run(), 14);
    EXPECT_FALSE(sb.Exists("/tmp/update.progress"));
    EXPECT_FALSE(sb.Exists("/var/log/vexoupdate.log"));
}

// ---- The MTU a run replaced survives a cut -----------------------------------------------

TEST_F(KeepTest, AnMtuReplacedBeforeAPowerCutIsPutBackByTheNextRun) {
    Build();
    SetMtu("9000");
    sb.Write("/.sim/netif", "eth0.speed=1000\n");
    sb.FakeTool("/sbin/ifconfig");
    sb.InjectFault("flash.mtd2.powercut:65536");
    ASSERT_EQ(Run(), -SIGKILL);
    EXPECT_EQ(Mtu(), "1500");
    EXPECT_EQ(sb.Read(kMtuRecord), "MTUValue=\"9000\"\n");

    // Power back; the settings lock is busy the whole time the next run puts
    // the value back: the record stays for the run after it.
    sb.Write("/.sim/faults", "");
    RebootFlash();
    {
        LockHolder other(sb.P("/tmp/lock/lock_vexoinfo"), LOCK_EX);
        ASSERT_TRUE(other.Locked());
        EXPECT_EQ(Run(), 0);
    }
    ExpectNewFirmware();
    EXPECT_EQ(Mtu(), "1500");
    EXPECT_TRUE(sb.Exists(kMtuRecord));

    // The run after that fails (the FIS directory cannot be read), and still
    // the value goes back at its end.
    sb.Write("/.sim/tools.log", "");
    sb.Write("/.sim/faults", "flash.mtd7.read\n");
    EXPECT_EQ(Run(), 18);
    EXPECT_EQ(Mtu(), "9000");
    EXPECT_FALSE(sb.Exists(kMtuRecord));
    EXPECT_TRUE(Contains(sb.ToolCalls(), "/sbin/ifconfig eth0 mtu 9000"));
}

TEST_F(KeepTest, AnUninterruptedRunLeavesNoMtuRecordAndAGroupUpdateKeepsNone) {
    Build();
    SetMtu("9000");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Mtu(), "9000");
    EXPECT_FALSE(sb.Exists(kMtuRecord));

    // A group update changes and restores the MTU in memory, as before; a
    // record it finds is left for the next full run.
    Build();
    SetMtu("9000");
    EXPECT_EQ(RunAsMachine({sb.P(kWork + "/updater"), "-g"}), 0);
    EXPECT_EQ(Mtu(), "9000");
    EXPECT_FALSE(sb.Exists(kMtuRecord));
    sb.Write(kMtuRecord, "MTUValue=\"4000\"\n");
    SetMtu("1500");
    EXPECT_EQ(RunAsMachine({sb.P(kWork + "/updater"), "-g"}), 0);
    EXPECT_EQ(Mtu(), "1500");
    EXPECT_EQ(sb.Read(kMtuRecord), "MTUValue=\"4000\"\n");
}

TEST_F(KeepTest, ARunThatCannotRecordTheMtuEndsWith15BeforeChangingIt) {
    Build();
    SetMtu("9000");
    sb.Write("/.sim/netif", "eth0.speed=1000\n");
    sb.FakeTool("/sbin/ifconfig");
    // The record's copy cannot be made (a full volume); the work directory
    // is named as the run sees it, from getcwd.
    char work[PATH_MAX];
    ASSERT_NE(realpath(sb.P(kWork).c_str(), work), nullptr);
    sb.InjectFault("copy " + std::string(work) + "/oldmtu");
    EXPECT_EQ(Run(), 15);
    EXPECT_EQ(Progress(), "A:-15:");
    EXPECT_EQ(Mtu(), "9000");
    EXPECT_FALSE(sb.Exists(kMtuRecord));
    ExpectOldFlash();
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    // The services went down and came up again; the MTU was never touched.
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{"/usr/vexo/etc/rc.d/S20pgsql.sh stop",
                                                         "/usr/vexo/etc/rc.d/S20pgsql.sh start"}));

    // A group update keeps no record, so the same fault does not stop it.
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(RunAsMachine({sb.P(kWork + "/updater"), "-g"}), 0);
    ExpectNewFirmware();
    EXPECT_EQ(Mtu(), "9000");
    EXPECT_TRUE(Contains(sb.ToolCalls(), "/sbin/ifconfig eth0 mtu 1500"));
}

// ---- Links planted at the status files -------------------------------------------------

struct Planted {
    const char* name;
    const char* at;      // the status file
    bool dangling;       // the link's target does not exist
};

TEST_F(KeepTest, LinksAtTheStatusFilesAreReplacedAndTheirTargetsKept) {
    const Planted cases[] = {
        {"progress_to_passwd", "/tmp/update.progress", false},
        {"progress_dangling", "/tmp/update.progress", true},
        {"message_to_passwd", "/tmp/update.message", false},
        {"message_dangling", "/tmp/update.message", true},
    };
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100::/home:/bin/sh\n";
    const std::string msg = "extramsg=\"To perform upgrade task, you have to REBOOT your Qubella first.\"\n";
    // A build from before the flash driver's buffer, started from an initrd
    // long ago: the run ends 24 and writes the message file.
    Build("350");
    sb.Mkdir("/initrd");
    sb.Write("/.sim/uptime", "301");
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"/tmp/update.progress", "/tmp/update.message"}) unlink(sb.P(f).c_str());
        sb.Write("/etc/passwd", passwd);
        unlink(sb.P("/etc/nowhere").c_str());
        const std::string target = sb.P(c.dangling ? "/etc/nowhere" : "/etc/passwd");
        ASSERT_EQ(symlink(target.c_str(), sb.P(c.at).c_str()), 0);
        EXPECT_EQ(Run(), 24);
        EXPECT_EQ(sb.Read("/etc/passwd"), passwd);
        EXPECT_FALSE(sb.Exists("/etc/nowhere"));
        struct stat st;
        ASSERT_EQ(lstat(sb.P(c.at).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Progress(), "A:-24:");
        EXPECT_EQ(sb.Read("/tmp/update.message"), msg);
    }
}

// A process that keeps putting entries of its own at a name until it is
// told to stop: links to a file of secrets, or FIFOs that already hold a
// text of their own (a writer of ours stays open on each for a while, so a
// reader that opens one by name gets that text). Every entry goes in by
// exchange with whatever stood at the name, so each file a run leaves there
// comes out to the planter, which counts those that hold the secret or the
// FIFO's text. Everything the child uses is made before the fork.
class Planter {
public:
    enum Kind { kLink, kFifo };
    static constexpr const char* kFifoText = "fed through a planted fifo";

    Planter(Kind kind, const std::string& at, const std::string& spare, const std::string& target,
            const std::string& secret)
        : kind_(kind), at_(at), spare_(spare), target_(target), secret_(secret) {
        int stop[2], report[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop) != 0) return;
        if (pipe2(report, O_CLOEXEC) != 0) {
            close(stop[0]);
            close(stop[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            close(report[0]);
            Loop(stop[0], report[1]);
        }
        close(stop[0]);
        close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
        if (pid_ < 0) Stop();
    }
    ~Planter() { Stop(); }

    // True once its first entry stands at the name.
    bool Ready() {
        char c = 0;
        return pid_ > 0 && Read(&c, 1) && c == 'r';
    }
    // Stops it and waits for it; the number of files holding the secret or
    // the FIFO's text that it found at the name, or -1 when it failed.
    int Stop() {
        // A byte, not the close: a planter forked later holds this end too.
        // Without SIGPIPE when this planter has died already.
        if (stop_ >= 0) {
            send(stop_, "s", 1, MSG_NOSIGNAL);
            close(stop_);
        }
        stop_ = -1;
        int seen = -1;
        if (pid_ > 0) {
            if (!Read(&seen, sizeof seen)) seen = -1;
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) seen = -1;
            pid_ = -1;
        }
        if (report_ >= 0) close(report_);
        report_ = -1;
        return seen;
    }

private:
    bool Read(void* buf, size_t len) {
        ssize_t n;
        while ((n = read(report_, buf, len)) < 0 && errno == EINTR) {
        }
        return n == ssize_t(len);
    }

    // A regular file (never followed, never blocked on) holding either text.
    static bool Leaks(const char* path, const char* secret) {
        const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        char buf[8192];
        ssize_t n = 0;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, buf, sizeof buf);
        close(fd);
        if (n <= 0) return false;
        return memmem(buf, size_t(n), secret, strlen(secret)) || memmem(buf, size_t(n), kFifoText, strlen(kFifoText));
    }

    [[noreturn]] void Loop(int stop, int report) {
        const char* at = at_.c_str();
        const char* spare = spare_.c_str();
        int held[64];
        for (int& fd : held) fd = -1;
        unsigned planted = 0;
        int seen = 0;
        for (;;) {
            pollfd p = {stop, POLLIN, 0};
            if (poll(&p, 1, 0) != 0) break;
            unlink(spare);
            if (kind_ == kLink) {
                if (symlink(target_.c_str(), spare) != 0) _exit(3);
            } else {
                if (mkfifo(spare, 0666) != 0) _exit(3);
                int& slot = held[planted % 64];
                if (slot >= 0) close(slot);
                slot = open(spare, O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (slot < 0 || write(slot, kFifoText, strlen(kFifoText)) < 0) _exit(4);
            }
            if (renameat2(AT_FDCWD, spare, AT_FDCWD, at, RENAME_EXCHANGE) == 0) {
                seen += Leaks(spare, secret_.c_str());
            } else if (errno != ENOENT || renameat2(AT_FDCWD, spare, AT_FDCWD, at, RENAME_NOREPLACE) != 0) {
                continue;  // the name was taken or freed meanwhile: try again
            }
            if (planted++ == 0 && write(report, "r", 1) != 1) _exit(5);
        }
        unlink(spare);
        for (int fd : held)
            if (fd >= 0) close(fd);
        _exit(write(report, &seen, sizeof seen) == ssize_t(sizeof seen) ? 0 : 6);
    }

    Kind kind_;
    std::string at_, spare_, target_, secret_;
    pid_t pid_ = -1;
    int stop_ = -1, report_ = -1;
};

TEST_F(KeepTest, EntriesPlantedAtTheMessageFileDuringARunAreNeverReadNorWaitedOn) {
    // A build from before the flash driver's buffer, started from an initrd
    // long ago: the run writes the message file and ends with 24.
    Build("350");
    sb.Mkdir("/initrd");
    sb.Write("/.sim/uptime", "301");
    const std::string secret = "root:$1$planted$Q3oXgW0sUoiBh4YHt1Fm9.:14000:0:99999:7:::";
    sb.Write("/etc/shadow", secret + "\n");
    ASSERT_EQ(chmod(sb.P("/etc/shadow").c_str(), 0600), 0);
    const std::string at = sb.P("/tmp/update.message");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Planter links(Planter::kLink, at, sb.P("/tmp/.planted-link"), sb.P("/etc/shadow"), secret);
        Planter fifos(Planter::kFifo, at, sb.P("/tmp/.planted-fifo"), "", secret);
        ASSERT_TRUE(links.Ready());
        ASSERT_TRUE(fifos.Ready());
        EXPECT_EQ(Run(), 24);
        EXPECT_EQ(links.Stop(), 0);
        EXPECT_EQ(fifos.Stop(), 0);
        // What stands at the name once both stopped.
        const int fd = open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::string text = sb.Read("/tmp/update.message");
            EXPECT_EQ(text.find(secret), std::string::npos);
            EXPECT_EQ(text.find(Planter::kFifoText), std::string::npos);
        }
        if (fd >= 0) close(fd);
        unlink(at.c_str());
        EXPECT_EQ(Progress(), "A:-24:");
        EXPECT_EQ(sb.Read("/etc/shadow"), secret + "\n");
        ASSERT_EQ(stat(sb.P("/etc/shadow").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Without planters the message is there, as before.
    EXPECT_EQ(Run(), 24);
    EXPECT_EQ(sb.Read("/tmp/update.message"),
              "extramsg=\"To perform upgrade task, you have to REBOOT your Qubella first.\"\n");
}

TEST_F(KeepTest, AProgressLinkDoesNotChangeAWholeUpgrade) {
    Build();
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
    sb.Write("/etc/passwd", passwd);
    ASSERT_EQ(symlink(sb.P("/etc/passwd").c_str(), sb.P("/tmp/update.progress").c_str()), 0);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd);
    EXPECT_EQ(Progress(), "R:0:");
    ExpectNewFirmware();
}

// ---- The /writeable save ---------------------------------------------------------------------

class WriteableTest : public KeepTest {
protected:
    // Build 261 of a listed model saves /writeable after the rewrite.
    void SetUp() override {
        KeepTest::SetUp();
        Build("261");
        sb.ScriptTool("/bin/cp", "exec /bin/cp \"$@\"");
        sb.FakeTool("su");
        sb.FakeTool("/usr/vexo/bin/vexoindex");
        sb.Write("/writeable/configs/vexoinfo.conf", "k=\"v\"\n");
        sb.Mkdir("/writeable/logs");
        sb.Write("/etc/rc", "rc\n");
        sb.Write("/etc/fstab", "fstab\n");
    }
};

TEST_F(WriteableTest, AnEmptyLogFolderIsSavedAsNothing) {
    ASSERT_EQ(Run(), 0) << sb.Read("/var/log/vexoupdate.log");
    EXPECT_EQ(Progress(), "R:0:");
    EXPECT_EQ(sb.Read("/volume1/s@vedconfig/vexoinfo.conf"), "k=\"v\"\n");
    EXPECT_FALSE(sb.Exists("/etc/rc"));
    EXPECT_FALSE(sb.Exists("/etc/fstab"));
    ExpectNewFirmware();
}

TEST_F(WriteableTest, ACopyThatFailsKeepsRcAndFstabAndRollsBack) {
    // The saved configuration cannot take the file: a directory holds its name.
    sb.Write("/volume1/s@vedconfig/vexoinfo.conf/x", "in the way");
    EXPECT_EQ(Run(), 17);
    EXPECT_EQ(Progress(), "C:-17:");
    EXPECT_EQ(sb.Read("/etc/rc"), "rc\n");
    EXPECT_EQ(sb.Read("/etc/fstab"), "fstab\n");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "(UPDTUpdateConfig) Failed to execute szCmd=["));
    ExpectOldFlash();
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
}

}  // namespace
