// Whole upgrades that must keep the appliance's flash, settings and files
// through what lies around a run: a second updater started meanwhile, a
// power cut after the MTU was changed, links planted at the status files in
// /tmp and an empty folder in /writeable. Each runs the built updater on a
// simulated appliance, as the user interface starts it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lockholder.h"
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
    PausedRun(const Sandbox& sb, std::function<int()> run) {
        for (const char* f : {"/.sim/paused", "/.sim/resume"})
            if (mkfifo(sb.P(f).c_str(), 0600) != 0) return;
        paused_ = open(sb.P("/.sim/paused").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        resume_ = open(sb.P("/.sim/resume").c_str(), O_RDWR | O_CLOEXEC);
        if (paused_ < 0 || resume_ < 0 || pipe2(ended_, O_CLOEXEC) != 0) return;
        sb.InjectFault("flash.pause#1");
        thread_ = std::thread([this, run] {
            result_ = run();
            if (write(ended_[1], "e", 1) != 1) result_ = -101;
        });
    }
    ~PausedRun() {
        Finish();
        for (int fd : {paused_, resume_, ended_[0], ended_[1]})
            if (fd >= 0) close(fd);
    }
    // True once the run stands at its first flash write; false when it ended first.
    bool WaitForPause() {
        if (!thread_.joinable()) return false;
        pollfd wait[2] = {{paused_, POLLIN, 0}, {ended_[0], POLLIN, 0}};
        while (poll(wait, 2, -1) < 0 && errno == EINTR) {
        }
        char c = 0;
        return (wait[0].revents & POLLIN) && read(paused_, &c, 1) == 1;
    }
    // Lets the run go on and returns its result.
    int Finish() {
        if (thread_.joinable()) {
            if (write(resume_, "r", 1) != 1) result_ = -102;
            thread_.join();
        }
        return result_;
    }

private:
    int paused_ = -1, resume_ = -1;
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
