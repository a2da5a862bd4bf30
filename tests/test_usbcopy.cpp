// USB copy: front port, start after a front-port mount (space rule, events,
// daemon signals), the copy task's cancel, and the destination folder with
// its default and its reset after a share deletion.
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"
#include "vexo_usbcopy.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Tests the USB copy calls in a sandbox with fake settings, shares, statfs figures and process,
// signal and event logs. SetUp sets copy support to "yes", gives live process entries to the
// daemon pid kQarnd and the task pid kTask, and creates the shares public and Data with public as
// the destination. It also fakes the camera tool, and the helpers then rewrite one of these inputs
// per case. Results come back from the settings file through Key and Folder, from the signal log
// through Signals and DaemonSignals, from syslog through Logged, and from the binary copy log
// through Events.
constexpr int kQarnd = 4000;
constexpr int kTask = 5000;
constexpr uint64_t kMiB = 1024 * 1024;

// One copy-log record: its event id and its first string argument.
struct Event {
    uint32_t id;
    std::string arg1;
};

// Reads the given number of bytes from s at the given offset as a big-endian unsigned value; for
// example, the bytes 0x01 0x02 give 258.
uint32_t BE(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

class USBCopyTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Support("yes");
        sb.Write("/var/run/qarnd.pid", std::to_string(kQarnd) + "\n");
        // Both pids are listed as live, so signals to the daemon and to the task succeed unless a
        // test rewrites /.sim/processes.
        sb.Write("/.sim/processes", std::to_string(kQarnd) + "\n" + std::to_string(kTask) + "\n");
        Shares({{"public", "/volume1/public"}, {"Data", "/volume1/data"}});
        sb.Write("/etc/vexoinfo.conf", "hostname=\"nas\"\nusbcopyfolder=\"public\"\n");
        sb.FakeTool("/usr/vexo/bin/vexousbcam");
    }

    // nullptr writes a defaults file with no usbcopy key at all, which is how the absent case is
    // staged.
    void Support(const char* value) const {
        sb.Write("/etc.defaults/vexoinfo.conf",
                 value ? std::string("usbcopy=\"") + value + "\"\n" : std::string("model=\"x\"\n"));
    }
    // Writes a [global] section plus one writable guest share per pair, in the given order; names
    // keep their case, which the public fall-back cases rely on.
    void Shares(const std::vector<std::pair<std::string, std::string>>& shares) const {
        std::string conf = "[global]\n\tworkgroup=WG\n";
        for (const auto& s : shares)
            conf += "[" + s.first + "]\n\tpath=" + s.second + "\n\tguest ok=yes\n\twriteable=yes\n";
        sb.Write("/usr/vexo/etc/smb.conf", conf);
    }
    // statfs figures: destination free bytes (available to users) and the
    // source's used bytes (total less available), 4 KiB blocks.
    void Space(const std::string& dest, uint64_t destFree, const std::string& src, uint64_t srcUsed) const {
        // Example: a source with 100 MiB used is 25600 blocks out of 256000 (1000 MiB), so both of
        // its availability columns are 230400. A destination with 1024 MiB free lists 262144
        // blocks, with 10 and 100 more in its other two columns.
        const uint64_t b = 4096, srcTotal = 1000 * kMiB / b;
        sb.Write("/.sim/statfs",
                 dest + " 4096 " + std::to_string(destFree / b + 10) + " " + std::to_string(destFree / b) +
                     " " + std::to_string(destFree / b + 100) + "\n" + src + " 4096 " +
                     std::to_string(srcTotal - srcUsed / b) + " " + std::to_string(srcTotal - srcUsed / b) +
                     " " + std::to_string(srcTotal) + "\n");
    }
    // A vfat volume shared as usbshare1, with share path and mount point both
    // /volumeUSB1/usbshare, matching the source path the Space calls describe.
    static VEXOUSBVOLINFO Stick() {
        VEXOUSBVOLINFO v = {};
        strcpy(v.szShare, "usbshare1");
        strcpy(v.szSharePath, "/volumeUSB1/usbshare");
        strcpy(v.szFsType, "vfat");
        strcpy(v.szMountPoint, "/volumeUSB1/usbshare");
        return v;
    }
    // Returns the raw value, quotes included, from the first line that starts with "key=", or
    // "<absent>". The '=' is part of the comparison, so a key that merely starts with the name
    // does not match.
    std::string Key(const char* file, const char* key) const {
        for (const std::string& line : SplitLines(sb.Read(file)))
            if (line.compare(0, strlen(key) + 1, std::string(key) + "=") == 0) return line.substr(strlen(key) + 1);
        return "<absent>";
    }
    std::string Folder() const { return Key("/etc/vexoinfo.conf", "usbcopyfolder"); }
    std::vector<std::string> Signals() const { return SplitLines(sb.Read("/.sim/signals")); }
    std::vector<std::string> DaemonSignals() const {
        std::vector<std::string> out;
        // Keeps only the lines for kQarnd, stripping its four digits and the space so only the
        // signal number is left.
        for (const std::string& s : Signals())
            if (s.compare(0, 5, std::to_string(kQarnd) + " ") == 0) out.push_back(s.substr(5));
        return out;
    }
    bool Logged(const std::string& text) const {
        for (const std::string& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Records of the copy log (class 6), oldest first.
    std::vector<Event> Events() const {
        std::vector<Event> out;
        const std::string img = sb.Read("/var/log/vexocopy.log");
        // The first 16 bytes are a header that is skipped; a shorter file holds no records.
        if (img.size() < 16) return out;
        for (size_t at = 16; at + 24 <= img.size();) {
            const uint32_t total = BE(img, at, 2);
            // A total length under 24, or one that runs past the end of the file, stops the scan,
            // so a truncated tail is ignored.
            if (total < 24 || at + total > img.size()) break;
            EXPECT_EQ(BE(img, at + 2, 2), 3u);
            // arg1 starts after the 24-byte head and the two parts whose lengths sit at offsets 8
            // and 10. Its own length is at offset 16, and the event id is the four bytes at offset
            // 12.
            const size_t strings = at + 24 + BE(img, at + 8, 2) + BE(img, at + 10, 2);
            std::string arg1 = img.substr(strings, BE(img, at + 16, 2));
            out.push_back({BE(img, at + 12, 4), arg1});
            at += total;
        }
        return out;
    }
};

TEST_F(USBCopyTest, FrontPortNeedsPort99AndSupportNotNo) {
    struct Case {
        const char* support;  // nullptr: key absent
        int port;
        int expected;
    } cases[] = {
        {"yes", 99, 1}, {nullptr, 99, 1}, {"NO", 99, 1}, {"no", 99, 0}, {"yes", 3, 0}, {"no", 3, 0},
    };
    for (const Case& c : cases) {
        Support(c.support);
        VEXOUSBDEVINFO dev = {};
        dev.port = c.port;
        // Port 99 is required. Support counts unless the value is exactly lower-case "no", so an
        // absent key and "NO" both give 1.
        EXPECT_EQ(USBCOPYIsDeviceAtFrontPort(&dev), c.expected)
            << (c.support ? c.support : "(absent)") << " port " << c.port;
    }
    VLIBErrSet(0);
    EXPECT_EQ(USBCOPYIsDeviceAtFrontPort(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(Logged("Null parameter pvexousb"));
}

TEST_F(USBCopyTest, StartRecordsSourceAndSignalsDaemonWhenThereIsRoom) {
    Space("/volume1/public", 1024 * kMiB, "/volumeUSB1/usbshare", 100 * kMiB);
    const VEXOUSBVOLINFO stick = Stick();
    // 1024 MiB free against 100 MiB used is enough room: the source device and path are stored,
    // the daemon gets 10 and no event is logged.
    ASSERT_EQ(USBCOPYStartTask("sdb", &stick), 0) << testing::PrintToString(sb.SyslogLines());
    EXPECT_EQ(Key("/tmp/usbdiskapplying", "usbcopydev"), "\"sdb\"");
    EXPECT_EQ(Key("/tmp/usbdiskapplying", "usbcopypath"), "\"/volumeUSB1/usbshare\"");
    EXPECT_EQ(DaemonSignals(), std::vector<std::string>{"10"});
    EXPECT_TRUE(Events().empty());
}

TEST_F(USBCopyTest, EqualSpaceStartsButALaterDestinationChangeSaysNo) {
    Space("/volume1/public", 100 * kMiB, "/volumeUSB1/usbshare", 100 * kMiB);
    const VEXOUSBVOLINFO stick = Stick();
    // Free space equal to used space is enough for the start, but SetDestFolder needs strictly
    // more, so the same figures make it send 12 after the start's 10.
    ASSERT_EQ(USBCOPYStartTask("sdb", &stick), 0);
    ASSERT_EQ(USBCopySetDestFolder("public"), 0);
    EXPECT_EQ(DaemonSignals(), (std::vector<std::string>{"10", "12"}));
    EXPECT_TRUE(sb.ToolCalls().empty());  // a source is set: no camera detection
}

TEST_F(USBCopyTest, StartWithoutSupportYesSendsNothing) {
    Support(nullptr);
    Space("/volume1/public", 1024 * kMiB, "/volumeUSB1/usbshare", 100 * kMiB);
    const VEXOUSBVOLINFO stick = Stick();
    // Without "yes" the start still succeeds, but the daemon gets no signal.
    EXPECT_EQ(USBCOPYStartTask("sdb", &stick), 0);
    EXPECT_TRUE(DaemonSignals().empty());
}

TEST_F(USBCopyTest, StartFailures) {
    const VEXOUSBVOLINFO stick = Stick();

    // Too little room: event, no signal 10.
    Space("/volume1/public", 50 * kMiB, "/volumeUSB1/usbshare", 100 * kMiB);
    EXPECT_EQ(USBCOPYStartTask("sdb", &stick), -1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].id, uint32_t(USBCOPY_EVT_NO_SPACE));
    EXPECT_TRUE(DaemonSignals().empty());

    // A file system that cannot be queried: -1 without an event.
    sb.InjectFault("statfs");
    // With statfs failing, the event count stays at 1, so this failure adds no event.
    EXPECT_EQ(USBCOPYStartTask("sdb", &stick), -1);
    EXPECT_EQ(Events().size(), 1u);
    sb.Write("/.sim/faults", "");

    // No destination can be found at all.
    sb.Write("/etc/vexoinfo.conf", "");
    VLIBErrSet(0);
    EXPECT_EQ(unlink(sb.P("/etc/vexoinfo.conf").c_str()), 0);
    // With the settings file gone no destination can be read, which logs NO_FOLDER as the second
    // event.
    EXPECT_EQ(USBCOPYStartTask("sdb", &stick), -1);
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[1].id, uint32_t(USBCOPY_EVT_NO_FOLDER));

    EXPECT_EQ(USBCOPYStartTask(nullptr, &stick), -1);
    EXPECT_EQ(USBCOPYStartTask("sdb", nullptr), -1);
    // A null device or volume gives BAD_PARAM.
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(USBCopyTest, StartIntoAVanishedDestinationFallsBackAndReportsTheShare) {
    Shares({{"Data", "/volume1/data"}});
    sb.Write("/etc/vexoinfo.conf", "usbcopyfolder=\"gone\"\n");
    const VEXOUSBVOLINFO stick = Stick();
    // "gone" is not a share and no share is named public in any case, so the start fails and the
    // folder is reset to empty. A SHARE_READ event is logged.
    EXPECT_EQ(USBCOPYStartTask("sdb", &stick), -1);
    EXPECT_EQ(Folder(), "\"\"");
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].id, uint32_t(USBCOPY_EVT_SHARE_READ));
    EXPECT_EQ(DaemonSignals(), std::vector<std::string>{"12"});  // the empty destination
}

TEST_F(USBCopyTest, DestinationReadFallsBackToPublicInAnyCase) {
    struct Case {
        const char* settings;
        std::vector<std::pair<std::string, std::string>> shares;
        const char* expected;
    } cases[] = {
        {"usbcopyfolder=\"Data\"\n", {{"PuBlic", "/volume1/p"}, {"Data", "/volume1/data"}}, "Data"},
        {"hostname=\"nas\"\n", {{"Data", "/volume1/data"}, {"PuBlic", "/volume1/p"}}, "PuBlic"},
        {"usbcopyfolder=\"\"\n", {{"PUBLIC", "/volume1/p"}}, "PUBLIC"},
        {"usbcopyfolder=\"gone\"\n", {{"PUBLIC", "/volume1/p"}}, "PUBLIC"},
        {"usbcopyfolder=\"gone\"\n", {{"Data", "/volume1/data"}, {"publics", "/volume1/x"}}, ""},
    };
    for (const Case& c : cases) {
        sb.Write("/etc/vexoinfo.conf", c.settings);
        Shares(c.shares);
        char buf[USBCOPY_FOLDER_MAX + 1];
        memset(buf, 'x', sizeof buf);
        // A configured share that exists is kept. Otherwise a share named public ignoring case is
        // chosen in its own spelling and written back; if there is none (not even "publics"
        // qualifies), the folder becomes empty. The 'x' fill checks that the result is terminated.
        ASSERT_EQ(USBCopyGetDestFolder(buf, sizeof buf), 0) << c.settings;
        EXPECT_STREQ(buf, c.expected) << c.settings;
        EXPECT_EQ(Folder(), std::string("\"") + c.expected + "\"") << c.settings;
    }
    char small[8];
    EXPECT_EQ(CheckUsbDefaultFolderExist(small, sizeof small), 0);
    // CheckUsbDefaultFolderExist accepts 8 bytes but refuses 7 and logs the refusal.
    EXPECT_EQ(CheckUsbDefaultFolderExist(small, 7), -1);
    EXPECT_TRUE(Logged("bad parameter"));
    VLIBErrSet(0);
    EXPECT_EQ(USBCopyGetDestFolder(nullptr, 10), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // A settings file that cannot be read is a failure, not a reset.
    EXPECT_EQ(unlink(sb.P("/etc/vexoinfo.conf").c_str()), 0);
    EXPECT_EQ(USBCopyGetDestFolder(small, sizeof small), -1);
    EXPECT_TRUE(Logged("Failed to call VLIBFileGetKeyValue to get USBCopy destination folder"));
    // The failed read does not recreate the settings file.
    EXPECT_FALSE(sb.Exists("/etc/vexoinfo.conf"));
}

TEST_F(USBCopyTest, SetDestinationChecksTheShareAndTellsTheDaemon) {
    // Not a share: refused, the setting unchanged, nothing signalled.
    EXPECT_EQ(USBCopySetDestFolder("nosuch"), -1);
    EXPECT_TRUE(Logged("VEXOSharePathGet(szUSBCopyFolder=[nosuch]) Error"));
    EXPECT_EQ(Folder(), "\"public\"");
    EXPECT_EQ(USBCopySetDestFolder(nullptr), -1);
    EXPECT_TRUE(DaemonSignals().empty());

    // No copy source: camera detection, no signal.
    ASSERT_EQ(USBCopySetDestFolder("Data"), 0);
    // The file is rewritten with its other keys kept in order. With no usbcopydev entry, the
    // camera tool runs with --detect instead of a signal being sent.
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "hostname=\"nas\"\nusbcopyfolder=\"Data\"\n");
    EXPECT_EQ(sb.ToolCalls(), std::vector<std::string>{"/usr/vexo/bin/vexousbcam --detect"});
    EXPECT_TRUE(DaemonSignals().empty());

    // A source without its path: nothing sent, no detection.
    sb.Write("/tmp/usbdiskapplying", "sdb=\"success\"\nusbcopydev=\"sdb\"\nusbcopypath=\"\"\n");
    ASSERT_EQ(USBCopySetDestFolder("public"), 0);
    EXPECT_TRUE(DaemonSignals().empty());
    // The tool call count stays at 1, so no second detection ran.
    EXPECT_EQ(sb.ToolCalls().size(), 1u);

    // A source with room (strictly more free than used) gets 10.
    sb.Write("/tmp/usbdiskapplying", "usbcopydev=\"sdb\"\nusbcopypath=\"/volumeUSB1/usbshare\"\n");
    // 101 MiB free against 100 MiB used is strictly more, so 10 is sent.
    Space("/volume1/data", 101 * kMiB, "/volumeUSB1/usbshare", 100 * kMiB);
    ASSERT_EQ(USBCopySetDestFolder("Data"), 0);
    EXPECT_EQ(DaemonSignals(), std::vector<std::string>{"10"});

    // The empty destination gets 12.
    ASSERT_EQ(USBCopySetDestFolder(""), 0);
    EXPECT_EQ(Folder(), "\"\"");
    EXPECT_EQ(DaemonSignals(), (std::vector<std::string>{"10", "12"}));
}

TEST_F(USBCopyTest, ResetAfterShareDeletion) {
    struct Case {
        const char* deleted;
        const char* destination;
        std::vector<std::pair<std::string, std::string>> sharesLeft;
        int expected;
        const char* folder;
    } cases[] = {
        {"Data", "Data", {{"PubLIC", "/volume1/p"}}, 1, "\"PubLIC\""},
        {"Data", "Data", {{"Other", "/volume1/o"}}, 1, "\"\""},
        {"data", "Data", {{"public", "/volume1/p"}}, 1, "\"public\""},
        {"public", "public", {{"Other", "/volume1/o"}}, 1, "\"\""},
        {"Other", "Data", {{"Data", "/volume1/data"}}, 0, "\"Data\""},
    };
    for (const Case& c : cases) {
        sb.Write("/etc/vexoinfo.conf", "usbcopyfolder=\"Data\"\n");
        Shares(c.sharesLeft);
        // The call resets and returns 1 when the deleted name equals the destination argument
        // ignoring case ("data" against "Data"). It picks a remaining share named public in any
        // case, or else the empty string. An unrelated deletion returns 0 and leaves "Data". The
        // "public" case shows that the argument decides, not the stored value.
        EXPECT_EQ(USBCopyResetShareFolder(c.deleted, c.destination), c.expected) << c.deleted;
        EXPECT_EQ(Folder(), c.folder) << c.deleted;
    }
    EXPECT_EQ(USBCopyResetShareFolder(nullptr, "Data"), -1);
    EXPECT_TRUE(Logged("parameter error"));
}

TEST_F(USBCopyTest, CancelAndTaskState) {
    // No pid file: nothing to cancel, nothing signalled.
    EXPECT_EQ(USBCOPYCancelTask(), 0);
    // With no pid file the running check gives -1 while the cancel still returns 0, and the log
    // shows the pid as -1.
    EXPECT_EQ(USBCOPYIsTaskRunning(), -1);
    EXPECT_TRUE(Signals().empty());
    EXPECT_TRUE(Logged("Sending SIGUSR2(pid=-1)"));

    // Pids 0 and 1 are never signalled (the whole group, init), not even tried.
    for (const char* pid : {"0\n", "1\n"}) {
        sb.Write("/var/run/vexousbcopy.pid", pid);
        EXPECT_EQ(USBCOPYCancelTask(), 0);
        EXPECT_TRUE(Signals().empty());
        EXPECT_FALSE(Logged("refused signal"));
    }

    sb.Write("/var/run/vexousbcopy.pid", std::to_string(kTask) + "\n");
    // A live task counts as running, and the cancel's last signal is 12 to kTask.
    EXPECT_EQ(USBCOPYIsTaskRunning(), 1);
    EXPECT_EQ(USBCOPYCancelTask(), 0);
    EXPECT_EQ(Signals().back(), std::to_string(kTask) + " 12");

    // The task is gone: success without SIGUSR2.
    sb.Write("/.sim/processes", std::to_string(kQarnd) + "\n");
    sb.Write("/.sim/signals", "");
    // Each call probes once with signal 0: the two "0" lines come from IsTaskRunning and from
    // CancelTask, and no 12 follows.
    EXPECT_EQ(USBCOPYIsTaskRunning(), 0);
    EXPECT_EQ(USBCOPYCancelTask(), 0);
    EXPECT_EQ(Signals(), (std::vector<std::string>{std::to_string(kTask) + " 0", std::to_string(kTask) + " 0"}));

    // Not ours to signal: a failure.
    sb.Write("/.sim/processes", std::to_string(kTask) + " EPERM\n");
    // EPERM on the probe makes both the running check and the cancel fail.
    EXPECT_EQ(USBCOPYIsTaskRunning(), -1);
    EXPECT_EQ(USBCOPYCancelTask(), -1);
}

TEST_F(USBCopyTest, DaemonGetsOnlyTenOrTwelveWhenSupportIsExactlyYes) {
    // Only 10 and 12 are forwarded and return 1; 9 and 15 return 0 without a signal.
    EXPECT_EQ(USBCopyNotifyDaemon(10), 1);
    EXPECT_EQ(USBCopyNotifyDaemon(12), 1);
    EXPECT_EQ(USBCopyNotifyDaemon(9), 0);
    EXPECT_EQ(USBCopyNotifyDaemon(15), 0);
    Support("YES");
    // Support must be exactly lower-case "yes"; "YES" sends nothing.
    EXPECT_EQ(USBCopyNotifyDaemon(10), 0);
    Support("yes");
    sb.Write("/var/run/qarnd.pid", "");
    // An empty daemon pid file returns 0, so the log keeps only the first two signals.
    EXPECT_EQ(USBCopyNotifyDaemon(10), 0);
    EXPECT_EQ(DaemonSignals(), (std::vector<std::string>{"10", "12"}));
    sb.Write("/var/run/qarnd.pid", "4001\n");  // no such process
    EXPECT_EQ(USBCopyNotifyDaemon(12), -1);
}

}  // namespace
