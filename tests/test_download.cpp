// Download service settings: the record written back as keys of the main
// settings file and the scheduler's reload signal (recorded by the simulated
// platform).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_download.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// These are the eight download keys in the order they are appended, with Sample's values: order 1
// is written as user, and enabled flags as yes.
const char kAllKeys[] =
    "download_enabled=\"yes\"\ndownload_order=\"user\"\ndownload_when=\"01:30-06:00\"\n"
    "download_ul_rate=\"20\"\ndownload_dl_rate=\"300\"\ndownload_start_port=\"6881\"\n"
    "download_end_port=\"6889\"\ndownload_port_map_enabled=\"yes\"\n";

// Each test starts with one unrelated key in vexoinfo.conf, a scheduler pid file naming 2468, and
// 2468 listed as a live process on the simulated platform, so a signal to it succeeds and is
// recorded.
class DownloadTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/vexoinfo.conf", "runftpd=\"yes\"\n");
        sb.Write("/var/run/scheduler.pid", "2468\n");
        sb.Write("/.sim/processes", "2468\n");
    }
    // Sample returns a record with every field set, matching kAllKeys.
    static VEXODOWNLOADINFO Sample() {
        VEXODOWNLOADINFO info = {};
        info.enabled = 1;
        strcpy(info.when, "01:30-06:00");
        info.order = 1;
        info.ulRate = 20;
        info.dlRate = 300;
        info.startPort = 6881;
        info.endPort = 6889;
        info.portMapEnabled = 1;
        return info;
    }
    // Each recorded signal is a line of the form "pid signal"; "2468 1" means signal 1 was sent to
    // the scheduler.
    std::vector<std::string> Signals() const { return SplitLines(sb.Read("/.sim/signals")); }
};

// Set appends every key after the existing content and sends one signal; Get gives back a record
// that is equal byte for byte.
TEST_F(DownloadTest, SetWritesEveryKeyAndSignalsScheduler) {
    VEXODOWNLOADINFO info = Sample();
    ASSERT_EQ(VEXODownloadInfoSet(&info), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), std::string("runftpd=\"yes\"\n") + kAllKeys);
    EXPECT_EQ(Signals(), std::vector<std::string>{"2468 1"});

    VEXODOWNLOADINFO back;
    ASSERT_EQ(VEXODownloadInfoGet(&back), 0);
    EXPECT_EQ(memcmp(&back, &info, sizeof info), 0);
}

TEST_F(DownloadTest, ClearedRecordAndOtherOrders) {
    // A cleared record switches the service off; any order but 1 is "request".
    for (int order : {0, 2, -1}) {
        VEXODOWNLOADINFO info = {};
        info.order = order;
        info.ulRate = -5;
        // Orders 0, 2 and -1 all store request and read back as 0, and a negative rate is kept as
        // written.
        ASSERT_EQ(VEXODownloadInfoSet(&info), 0);
        VEXODOWNLOADINFO back;
        ASSERT_EQ(VEXODownloadInfoGet(&back), 0);
        EXPECT_EQ(back.enabled, 0);
        EXPECT_EQ(back.order, 0);
        EXPECT_EQ(back.ulRate, -5);
        EXPECT_STREQ(back.when, "00:00-00:00");  // written empty, read as the default
        const std::string file = sb.Read("/etc/vexoinfo.conf");
        EXPECT_NE(file.find("download_order=\"request\"\n"), std::string::npos);
        EXPECT_NE(file.find("download_enabled=\"no\"\n"), std::string::npos);
        EXPECT_NE(file.find("download_ul_rate=\"-5\"\n"), std::string::npos);
    }
}

TEST_F(DownloadTest, NoSignalWhileDefaultsAreRestored) {
    // While this marker file exists the keys are still written and Set returns 0, but no signal is
    // sent.
    sb.Write("/tmp/doingdefault.chk", "");
    VEXODOWNLOADINFO info = Sample();
    EXPECT_EQ(VEXODownloadInfoSet(&info), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), std::string("runftpd=\"yes\"\n") + kAllKeys);
    EXPECT_TRUE(Signals().empty());
}

TEST_F(DownloadTest, NoSchedulerRunning) {
    // The cases are an empty, unknown, unparsable or missing pid file: the keys are still written,
    // but Set and the plain signal call both give -1.
    const struct { const char* pidFile; bool present; } cases[] = {
        {"", true}, {"9999\n", true}, {"junk\n", true}, {"", false},
    };
    for (const auto& c : cases) {
        sb.Write("/etc/vexoinfo.conf", "");
        if (c.present) sb.Write("/var/run/scheduler.pid", c.pidFile);
        else unlink(sb.P("/var/run/scheduler.pid").c_str());
        VEXODOWNLOADINFO info = Sample();
        EXPECT_EQ(VEXODownloadInfoSet(&info), -1) << c.pidFile;
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), kAllKeys);  // keys stay written
        EXPECT_EQ(VEXODownloadSchedulerHup(), -1);
    }
    bool logged = false;
    // At least one syslog line must name a source file in parentheses and contain the fixed error
    // text.
    for (const auto& l : sb.SyslogLines()) logged |= l.find("vexofetchora.cpp (") != std::string::npos &&
                                                     l.find(") There is an error here.") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(DownloadTest, RefusedAndBlocked) {
    // The error is cleared first so that BAD_PARAM can only come from this null call.
    VLIBErrSet(0);
    EXPECT_EQ(VEXODownloadInfoSet(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    VEXODOWNLOADINFO info = Sample();
    memset(info.when, '1', sizeof info.when);  // unterminated
    EXPECT_EQ(VEXODownloadInfoSet(&info), -1);
    info = Sample();
    strcpy(info.when, "1\"x");  // would end the quoted value early
    EXPECT_EQ(VEXODownloadInfoSet(&info), -1);
    // A line break in the time range is refused like a quote.
    strcpy(info.when, "1\n2");
    EXPECT_EQ(VEXODownloadInfoSet(&info), -1);

    // A shared lock held on the settings lock file makes Set give -1 without touching the file or
    // signalling.
    int fd = open(sb.P("/tmp/lock/lock_vexoinfo").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);  // another reader
    info = Sample();
    EXPECT_EQ(VEXODownloadInfoSet(&info), -1);
    close(fd);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "runftpd=\"yes\"\n");
    EXPECT_TRUE(Signals().empty());
}

TEST_F(DownloadTest, SchedulerHup) {
    EXPECT_EQ(VEXODownloadSchedulerHup(), 0);
    // The simulated platform records the signal attempt even when it refuses it with EPERM, and
    // the call then gives -1.
    sb.Write("/.sim/processes", "2468 EPERM\n");
    EXPECT_EQ(VEXODownloadSchedulerHup(), -1);
    EXPECT_EQ(Signals(), (std::vector<std::string>{"2468 1", "2468 1"}));
}

}  // namespace
