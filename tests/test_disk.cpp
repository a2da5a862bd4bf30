// Disk standby, sleep, reset and write cache over the internal disks, and
// the SMART temperature through the two ATA command interfaces.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "disk.h"
#include "platform.h"
#include "support/sandbox.h"
#include "vexo_disk.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

// SetUp creates an empty vexoinfo.conf, so every key starts absent and Key reports "<absent>"
// until a call writes it.
class DiskTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/vexoinfo.conf", "");
    }
    // An ATA disk node (sysfs link without a SCSI host).
    void Ata(const std::string& name, const std::string& state = "") const {
        // The node is an empty file, with optional simulated state; the device link has no SCSI
        // host in its path, so the disk counts as ATA.
        sb.Write("/dev/" + name, "");
        if (!state.empty()) sb.Write("/.sim/disk/" + name, state);
        Link(name, "../../devices/ide0/0.0");
    }
    // Repointing the link into a host0/target path makes the same node count as SCSI-attached.
    void Scsi(const std::string& name, const std::string& state = "") const {
        Ata(name, state);
        Link(name, "../../devices/platform/host0/target0:0:0/0:0:0:0");
    }
    // symlink fails on an existing path, so the old link is removed first to let a test repoint
    // it.
    void Link(const std::string& name, const std::string& target) const {
        sb.Mkdir("/sys/block/" + name);
        unlink(sb.P("/sys/block/" + name + "/device").c_str());
        ASSERT_EQ(0, symlink(target.c_str(), sb.P("/sys/block/" + name + "/device").c_str()));
    }
    std::string State(const std::string& name) const { return sb.Read("/.sim/disk/" + name); }
    // One line per command the simulated disk received, oldest first, for example "cmd e3 78 00
    // 00".
    std::vector<std::string> Requests(const std::string& name) const {
        return SplitLines(sb.Read("/.sim/disk/" + name + ".log"));
    }
    bool Has(const std::string& name, const std::string& line) const {
        // Matching up to the newline keeps "standby=12" from matching "standby=120".
        return State(name).find(line + "\n") != std::string::npos;
    }
    std::string Key(const char* key) const {
        char buf[64] = "";
        // A return of 0 or less counts as absent, so an empty value and a missing key look the
        // same.
        return VLIBFileGetKeyValue("/etc/vexoinfo.conf", key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
    }
    // A changed inode shows that the file was replaced rather than left in place.
    ino_t ConfInode() const {
        struct stat st;
        stat(sb.P("/etc/vexoinfo.conf").c_str(), &st);
        return st.st_ino;
    }
    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(DiskTest, StandbyTimeMapsMinutesToTheAtaValue) {
    Ata("sda");
    // Up to 20 minutes the value counts 5-second units: 10 minutes is 600 / 5 = 120. The value 252
    // means 21 minutes. From 241 upward each step is 30 minutes: 30 gives 241, 60 gives 242 and
    // 330 gives 240 + 11 = 251. 480 minutes takes 253.
    const struct { int minutes; int value; } cases[] = {
        {1, 12}, {10, 120}, {20, 240}, {21, 252}, {30, 241}, {60, 242}, {330, 251}, {480, 253}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(0, VEXOHDSleepTimeSet(c.minutes));
        EXPECT_TRUE(Has("sda", "standby=" + std::to_string(c.value)));
        EXPECT_EQ(std::to_string(c.minutes), Key("standbytimer"));
        char sent[32];
        // The ATA request carries the value as its second byte, in hex.
        snprintf(sent, sizeof sent, "cmd e3 %02x 00 00", c.value);
        EXPECT_EQ(sent, Requests("sda").back());
    }
    const size_t sent = Requests("sda").size();
    // None of these has a code: 25 and 22 fall between steps, 331 and 479 are not multiples of 30,
    // 360 would take 252, which is already 21 minutes, and 481 and -5 are out of range.
    for (int refused : {25, 360, -5, 331, 479, 481, 22}) {
        SCOPED_TRACE(refused);
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOHDSleepTimeSet(refused));
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    EXPECT_EQ(sent, Requests("sda").size()) << "nothing sent for a refused time";
    // Refused times leave the last accepted value, 480, in the key.
    EXPECT_EQ("480", Key("standbytimer"));
}

TEST_F(DiskTest, StandbyKeyWrittenOnlyWhenChanged) {
    Ata("sda");
    int minutes = -7;
    EXPECT_EQ(0, VEXOHDSleepTimeGet(&minutes));
    // A missing key reads as 0 minutes.
    EXPECT_EQ(0, minutes) << "absent reads as 0";
    EXPECT_EQ(0, VEXOHDSleepTimeSet(0));
    EXPECT_TRUE(Has("sda", "standby=0")) << "0 switches the timer off";
    EXPECT_EQ("<absent>", Key("standbytimer")) << "0 equals the absent key";
    EXPECT_EQ(0, VEXOHDSleepTimeSet(10));
    const ino_t first = ConfInode();
    EXPECT_EQ(0, VEXOHDSleepTimeSet(10));
    // Setting the value already stored keeps the same inode, so the file was not written again.
    EXPECT_EQ(first, ConfInode()) << "same time: the file is not rewritten";
    EXPECT_NE(std::string::npos, sb.Read("/etc/vexoinfo.conf").find("standbytimer=\"10\"\n"));
    EXPECT_EQ(0, VEXOHDSleepTimeGet(&minutes));
    EXPECT_EQ(10, minutes);
    EXPECT_EQ(0, VEXOHDSleepTimeGet(nullptr));
    // A stored negative time makes Get fail.
    sb.Write("/etc/vexoinfo.conf", "standbytimer=\"-2\"\n");
    EXPECT_EQ(-1, VEXOHDSleepTimeGet(&minutes));
}

TEST_F(DiskTest, WalkSkipsMissingDisksAndFailsWhenOneDiskRefuses) {
    Ata("sda");
    // The disk names have gaps, and all four nodes still get the setting.
    Ata("sdb");
    Ata("sdd");
    Ata("sdj");
    EXPECT_EQ(0, VEXOHDSleepTimeSet(10));
    for (const char* d : {"sda", "sdb", "sdd", "sdj"}) EXPECT_TRUE(Has(d, "standby=120")) << d;

    // The fault makes only sdb refuse the command: the call returns -1, the other disks are still
    // updated and the key keeps its old value.
    sb.InjectFault("disk.sdb.cmd");
    EXPECT_EQ(-1, VEXOHDSleepTimeSet(20));
    EXPECT_TRUE(Has("sda", "standby=240"));
    EXPECT_TRUE(Has("sdb", "standby=120"));
    EXPECT_TRUE(Has("sdd", "standby=240")) << "disks after the failing one still get it";
    EXPECT_EQ("10", Key("standbytimer")) << "key unchanged after a failure";

    // A node that is not a disk fails the walk too.
    sb.Write("/.sim/faults", "");
    // The fault list is cleared and sdd reports major 9, which is not a disk number, so the walk
    // fails through the open check instead.
    sb.Write("/.sim/disk/sdd", "major=9\n");
    EXPECT_EQ(-1, VEXOHDSleepTimeSet(30));
    EXPECT_EQ("10", Key("standbytimer"));
}

TEST_F(DiskTest, StandbySecondsRoundUpToFiveSecondUnits) {
    Ata("sda");
    // Seconds round up to 5-second units: 7 and 6 give 2, 5 and 1 give 1, and 1200 gives 240.
    const struct { int seconds; int value; } cases[] = {{7, 2}, {1, 1}, {5, 1}, {6, 2}, {1200, 240}};
    for (const auto& c : cases) {
        EXPECT_EQ(0, VEXOHDSleepSecSet(c.seconds)) << c.seconds;
        EXPECT_TRUE(Has("sda", "standby=" + std::to_string(c.value))) << c.seconds;
    }
    // 0, negatives, anything over 1200 and INT_MAX are refused before any disk is touched.
    for (int refused : {1201, 0, -4, 2147483647}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOHDSleepSecSet(refused)) << refused;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    // Setting seconds never writes the minute key.
    EXPECT_EQ("<absent>", Key("standbytimer"));
}

TEST_F(DiskTest, ScsiAttachedDiskGetsStandbyThroughThePassThrough) {
    Scsi("sda");
    EXPECT_EQ(0, VEXOHDSleepTimeSet(10));
    // Through the pass-through the value 0x78 (120) sits in the fourth byte, not the second as in
    // the ATA request.
    EXPECT_EQ(std::vector<std::string>{"scsi e3 00 00 78"}, Requests("sda"));
    EXPECT_TRUE(Has("sda", "standby=120"));
}

TEST_F(DiskTest, ScsiAttachment) {
    EXPECT_EQ(-1, VEXODiskIsSCSIAttached(nullptr));
    EXPECT_TRUE(SyslogHas("Bad parameter"));
    EXPECT_EQ(-1, VEXODiskIsSCSIAttached("/dev/sdz"));
    EXPECT_TRUE(SyslogHas("readlink() from /sys/block/sdz/device failed."));

    const std::string pci = "../../devices/pci0000:00/0000:00:0c.0/";
    // A platform host path is SCSI, an ide path is not, and a relative host path that resolves
    // nowhere known gives -1.
    const struct { const char* target; const char* id; int result; } cases[] = {
        {"../../devices/platform/host0/target0:0:0/0:0:0:0", nullptr, 1},
        {"../../devices/ide0/0.0", nullptr, 0},
        {"host2/target2:0:0", nullptr, -1},
    };
    // The block directory has to exist before Link can place the device link inside it.
    sb.Mkdir("/sys/block/sda");
    for (const auto& c : cases) {
        Link("sda", c.target);
        EXPECT_EQ(c.result, VEXODiskIsSCSIAttached("/dev/sda")) << c.target;
    }
    // A host under a controller: its device id decides.
    Link("sda", pci + "host2/target2:0:0/2:0:0:0");
    // A host under a PCI controller is judged by the controller's device id file, so without that
    // file the answer is -1.
    EXPECT_EQ(-1, VEXODiskIsSCSIAttached("/dev/sda")) << "no id file";
    // Only the exact text "0x7042\n" counts as SCSI; without the newline or with another id the
    // answer is 0, and an empty file gives -1.
    const struct { const char* id; int result; } ids[] = {{"0x7042\n", 1}, {"0x7042", 0}, {"0x7043\n", 0}, {"", -1}};
    for (const auto& c : ids) {
        sb.Write("/sys/devices/pci0000:00/0000:00:0c.0/device", c.id);
        EXPECT_EQ(c.result, VEXODiskIsSCSIAttached("/dev/sda")) << c.id;
    }
    sb.Write("/sys/devices/pci0000:00/0000:00:0c.0/device", "0x7042\n");
    // A name without /dev/ resolves to the same sysfs link.
    EXPECT_EQ(1, VEXODiskIsSCSIAttached("sda")) << "a bare name works as well";
}

TEST_F(DiskTest, OpenAcceptsOnlyDiskBlockDevices) {
    // Major 9, a node that is not a block device and major 0 are all refused with DISK_EXAMINE.
    const struct { const char* state; int err; } cases[] = {
        {"major=9\n", VLIB_ERR_DISK_EXAMINE}, {"block=0\n", VLIB_ERR_DISK_EXAMINE}, {"major=0\n", VLIB_ERR_DISK_EXAMINE}};
    for (const auto& c : cases) {
        Ata("sda", c.state);
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXODiskOpen("/dev/sda")) << c.state;
        EXPECT_EQ(c.err, VLIBErrGet()) << c.state;
    }
    // Every major in this list is accepted as a disk.
    for (int major : {3, 8, 22, 33, 34, 56, 57, 88, 89, 90, 91}) {
        Ata("sda", "major=" + std::to_string(major) + "\n");
        int fd = VEXODiskOpen("/dev/sda");
        EXPECT_GE(fd, 0) << major;
        close(fd);
    }
    VLIBErrSet(0);
    // sdb has no node, which gives NOT_DISK; a failing stat on sda gives DISK_OPEN instead.
    EXPECT_EQ(-1, VEXODiskOpen("/dev/sdb"));
    EXPECT_EQ(VLIB_ERR_NOT_DISK, VLIBErrGet());
    sb.InjectFault("disk.sda.stat");
    EXPECT_EQ(-1, VEXODiskOpen("/dev/sda"));
    EXPECT_EQ(VLIB_ERR_DISK_OPEN, VLIBErrGet());
}

TEST_F(DiskTest, AtaWriteCacheAndItsKey) {
    Ata("sda");
    Ata("sdb");
    EXPECT_EQ(1, VEXODCacheIsWriteEnabled());
    EXPECT_EQ(0, VEXODCacheEnableWrite(0));
    // Write cache is switched off with SET FEATURES (0xef), subcommand 0x82, here in the disk's
    // second request.
    EXPECT_EQ("cmd ef 00 82 00", Requests("sda")[1]);
    EXPECT_TRUE(Has("sda", "wcache=0"));
    EXPECT_TRUE(Has("sdb", "wcache=0"));
    // Turning the cache off leaves an absent key absent, because an absent key already reads as
    // off.
    EXPECT_EQ("<absent>", Key("diskcache")) << "absent already reads as off";
    EXPECT_EQ(0, VEXODCacheIsWriteEnabled());
    EXPECT_EQ(0, VEXODCacheEnableWrite(1));
    EXPECT_EQ("on", Key("diskcache"));
    EXPECT_EQ(1, VEXODCacheIsWriteEnabled());
    EXPECT_EQ(0, VEXODCacheEnableWrite(0));
    EXPECT_EQ("off", Key("diskcache"));

    // "OFF" is not "off": it reads as on, so turning the cache on keeps it.
    sb.Write("/etc/vexoinfo.conf", "diskcache=\"OFF\"\n");
    EXPECT_EQ(0, VEXODCacheEnableWrite(1));
    EXPECT_EQ("OFF", Key("diskcache"));

    // One disk off is enough.
    sb.Write("/.sim/disk/sdb", "wcache=0\n");
    EXPECT_EQ(0, VEXODCacheIsWriteEnabled());

    // A failed disable on sda still reaches sdb, but the call returns -1 and the key is not
    // written.
    sb.InjectFault("disk.sda.cmd_ef");
    EXPECT_EQ(-1, VEXODCacheEnableWrite(0));
    EXPECT_TRUE(Has("sdb", "wcache=0"));
    EXPECT_EQ("OFF", Key("diskcache")) << "key unchanged after a failure";
}

TEST_F(DiskTest, WriteCacheReadFallsBackToIdentifyPacket) {
    // identify=0 makes IDENTIFY (0xec) fail, so the reader retries with IDENTIFY PACKET (0xa1).
    Ata("sda", "identify=0\nwcache=1\n");
    EXPECT_EQ(1, BlVEXODiskWriteCacheIsOn("/dev/sda"));
    EXPECT_EQ((std::vector<std::string>{"cmd ec 00 00 01", "cmd a1 00 00 01"}), Requests("sda"));
    // When both identifies fail, the answer is 0 and the failure is logged; a node that cannot be
    // opened also reads as 0.
    sb.InjectFault("disk.sda.cmd_a1");
    EXPECT_EQ(0, BlVEXODiskWriteCacheIsOn("/dev/sda"));
    EXPECT_TRUE(SyslogHas("/dev/sda HDIO_DRIVE_CMD(identify) failed"));
    EXPECT_EQ(0, BlVEXODiskWriteCacheIsOn("/dev/sdq")) << "cannot open";
}

TEST_F(DiskTest, ScsiWriteCacheThroughModePages) {
    Scsi("sda", "wcache=1\n");
    EXPECT_EQ(1, BlVEXODiskWriteCacheIsOn("/dev/sda"));
    EXPECT_EQ(0, VEXODiskWriteCacheSet("/dev/sda", 1));
    // Each call reads the caching mode page (0x08, 24 bytes) with MODE SENSE (0x1a); the cache is
    // already on, so no MODE SELECT follows.
    EXPECT_EQ(std::vector<std::string>(2, "sgio 1a 00 08 00 18 00"), Requests("sda")) << "already on: no select";
    EXPECT_EQ(0, VEXODiskWriteCacheSet("/dev/sda", 0));
    // Turning the cache off sends MODE SELECT (0x15) with the page-format bit 0x10 and 24 bytes.
    EXPECT_EQ("sgio 15 10 00 00 18 00", Requests("sda").back());
    EXPECT_TRUE(Has("sda", "wcache=0"));
    EXPECT_EQ(0, BlVEXODiskWriteCacheIsOn("/dev/sda"));
    EXPECT_EQ(0, VEXODCacheEnableWrite(1));
    EXPECT_TRUE(Has("sda", "wcache=1"));

    // With pass-through failing, Set logs to syslog and returns -1, while the read prints to
    // stdout and answers 0.
    sb.InjectFault("disk.sda.sgio");
    EXPECT_EQ(-1, VEXODiskWriteCacheSet("/dev/sda", 0));
    EXPECT_TRUE(SyslogHas("Failed to get write cache setting."));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, BlVEXODiskWriteCacheIsOn("/dev/sda"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Failed to run ioctl SG_IO"));
}

TEST_F(DiskTest, SimulatedScsiDiskRefusesMalformedModeRequests) {
    namespace pd = vexo::plat::disk;
    Scsi("sda", "wcache=1\n");
    // Calls the simulated SG_IO directly to show which requests the disk refuses before any reach
    // the cache state.
    vexo::UniqueFd fd(pd::Open("/dev/sda", O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    const unsigned char sense[6] = {0x1A, 0x00, 0x08, 0x00, 24, 0x00};
    unsigned char data[24];
    auto run = [&](const unsigned char* cdb, int dir, unsigned len, unsigned flags) {
        memset(data, 0xAA, sizeof data);
        errno = 0;
        // dir +1 moves data from the disk into the buffer and -1 sends the buffer to it; 60000 is
        // the timeout.
        return pd::SgIo(fd.get(), pd::SgRequest{cdb, 6, dir, data, len, 60000, flags});
    };
    ASSERT_EQ(0, run(sense, +1, 24, 0));
    // The page follows the 4-byte header, so its byte 2, the write-cache bit 0x04, is data[6];
    // data[0] is the mode data length, 24 - 1 = 23.
    EXPECT_EQ(0x04, data[6] & 0x04);
    EXPECT_EQ(23, data[0]);

    // A length that disagrees with the command, or the wrong direction.
    const unsigned char senseZero[6] = {0x1A, 0x00, 0x08, 0x00, 0x00, 0x00};
    const unsigned char select36[6] = {0x15, 0x10, 0x00, 0x00, 0x24, 0x00};
    const struct {
        const char* what;
        const unsigned char* cdb;
        int dir;
        unsigned len;
    } refused[] = {
        {"sense asking for 0 bytes", senseZero, +1, 24},
        {"sense with a shorter buffer", sense, +1, 12},
        {"sense sent to the disk", sense, -1, 24},
        {"select announcing 36 bytes", select36, -1, 24},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(-1, run(c.cdb, c.dir, c.len, 0)) << c.what;
        EXPECT_EQ(EINVAL, errno) << c.what;
    }
    // None of the refused requests changed the cache.
    EXPECT_TRUE(Has("sda", "wcache=1"));

    // No data moves with SG_FLAG_NO_DXFER: the buffer stays as it was, and
    // a select reaches the disk as zeros, which it rejects.
    ASSERT_EQ(0, run(sense, +1, 24, SG_FLAG_NO_DXFER));
    EXPECT_EQ(std::string(24, char(0xAA)), std::string(reinterpret_cast<char*>(data), 24));
    const unsigned char select[6] = {0x15, 0x10, 0x00, 0x00, 24, 0x00};
    // A header of zeros, then page code 0x08 with length 0x12 (18 bytes) and the write-cache bit
    // clear.
    unsigned char page[24] = {0, 0, 0, 0, 0x08, 0x12, 0x00};
    EXPECT_EQ(-1, pd::SgIo(fd.get(), pd::SgRequest{select, 6, -1, page, 24, 60000, SG_FLAG_NO_DXFER}));
    EXPECT_EQ(EIO, errno);
    // The mode data length is reserved in a select.
    page[0] = 23;
    // With 23 in the reserved length byte the select is refused and the cache stays on; with 0 it
    // passes and clears the cache.
    EXPECT_EQ(-1, pd::SgIo(fd.get(), pd::SgRequest{select, 6, -1, page, 24, 60000, 0}));
    EXPECT_TRUE(Has("sda", "wcache=1"));
    page[0] = 0;
    EXPECT_EQ(0, pd::SgIo(fd.get(), pd::SgRequest{select, 6, -1, page, 24, 60000, 0}));
    EXPECT_TRUE(Has("sda", "wcache=0"));
}

TEST_F(DiskTest, SleepAndReset) {
    Ata("sda");
    Ata("sdb");
    EXPECT_EQ(0, VEXODiskSleepAll(1));
    // Each disk is flushed (0xe7) before SLEEP (0xe6).
    EXPECT_EQ((std::vector<std::string>{"cmd e7 00 00 00", "cmd e6 00 00 00"}), Requests("sda"));
    EXPECT_TRUE(Has("sdb", "sleeping=1"));

    // A disk refusing SLEEP gets the older opcode; a failing flush is ignored.
    sb.InjectFault("disk.sda.cmd_e6");
    sb.InjectFault("disk.sda.cmd_e7");
    // The call still succeeds on the older opcode 0x99 even though the flush failed.
    EXPECT_EQ(0, VEXODiskSleep("/dev/sda"));
    EXPECT_EQ("cmd 99 00 00 00", Requests("sda").back());
    sb.InjectFault("disk.sda.cmd_99");
    // Once 0x99 fails too, the single-disk call fails and the walk over all disks returns -1.
    EXPECT_NE(0, VEXODiskSleep("/dev/sda"));
    EXPECT_EQ(-1, VEXODiskSleepAll(1));

    // VirtualMs is the sandbox's simulated clock, so the ten-second wait costs no real time.
    const int64_t before = vexo::plat::VirtualMs();
    EXPECT_EQ(0, VEXODiskReset("/dev/sdb"));
    EXPECT_EQ(vexo::plat::VirtualMs() - before, 10000) << "the reset waits ten seconds";
    const auto sdb = Requests("sdb");
    // The reset is followed by switching DMA back on.
    EXPECT_EQ((std::vector<std::string>{"reset", "dma 1"}), std::vector<std::string>(sdb.end() - 2, sdb.end()));
    // With 0 the walk's result follows the DMA step: the DMA fault on sdb turns it into -1.
    EXPECT_EQ(0, VEXODiskSleepAll(0));
    sb.InjectFault("disk.sdb.dma");
    EXPECT_NE(0, VEXODiskReset("/dev/sdb")) << "the DMA result counts";
    EXPECT_EQ(-1, VEXODiskSleepAll(0));
}

TEST_F(DiskTest, UsbStandbyTime) {
    // The script stands in for the shell tool that writes the USB standby file through system().
    sb.ScriptTool("/bin/echo", "echo \"$@\"");
    int minutes = -1;
    EXPECT_EQ(0, VEXOUSBSleepTimeGet(&minutes));
    EXPECT_EQ(0, minutes);
    VLIBErrSet(0);
    // 1441 is refused before anything is written; 1440 is the largest accepted value.
    EXPECT_EQ(-1, VEXOUSBSleepTimeSet(1441));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_FALSE(sb.Exists("/tmp/standbytime"));
    EXPECT_EQ(0, VEXOUSBSleepTimeSet(1440));
    EXPECT_EQ("time=1440\n", sb.Read("/tmp/standbytime"));
    EXPECT_EQ("1440", Key("usb_standbytimer"));
    EXPECT_EQ(0, VEXOUSBSleepTimeGet(&minutes));
    EXPECT_EQ(1440, minutes);

    // A tool that exits with status 1 fails the call and logs the command line that was run.
    sb.FakeTool("/bin/echo", 1);
    EXPECT_EQ(-1, VEXOUSBSleepTimeSet(5));
    EXPECT_TRUE(SyslogHas("system(/bin/echo time=5 > /tmp/standbytime) error"));

    // A stored negative time fails Get even when no output pointer is given.
    sb.Write("/etc/vexoinfo.conf", "usb_standbytimer=\"-3\"\n");
    EXPECT_EQ(-1, VEXOUSBSleepTimeGet(nullptr));
}

// 512 bytes of SMART data with the given attribute ids; id 194 carries raw.
std::string Smart(const std::vector<int>& ids, const std::string& raw = std::string("\x28\x00\x14\x00\x32\x00", 6)) {
    // After the 2-byte revision, entries of 12 bytes start at offset 2: id, flags at +1, current
    // value at +3, worst at +4 and 6 raw bytes at +5. The default raw for 194 starts 0x28 0x00,
    // which reads as 40.
    std::string data(512, '\0');
    data[0] = 0x10;
    for (size_t i = 0; i < ids.size(); ++i) {
        const size_t at = 2 + i * 12;
        data[at] = char(ids[i]);
        data[at + 1] = 0x22;
        data[at + 3] = 100;
        data[at + 4] = 90;
        data.replace(at + 5, 6, ids[i] == 194 ? raw : std::string("\x01\x02\x03\x04\x05\x06", 6));
    }
    return data;
}

TEST_F(DiskTest, SmartTemperature) {
    Ata("sda");
    sb.Write("/.sim/disk/sda.smart", Smart({1, 9, 12, 194, 197}));
    EXPECT_EQ(40, VEXODiskTemperatureGet("/dev/sda"));
    // SMART (0xb0) is first enabled with subcommand 0xd8, then its data is read with 0xd0.
    EXPECT_EQ((std::vector<std::string>{"cmd b0 01 d8 00", "cmd b0 00 d0 01"}), Requests("sda"));

    sb.Write("/.sim/disk/sda.smart", Smart({194}, std::string("\x2c\x01\x00\x00\x00\x00", 6)));
    // 0x2c 0x01 gives 0x012c = 300.
    EXPECT_EQ(300, VEXODiskTemperatureGet("/dev/sda")) << "two raw bytes, little-endian";
    // The last of the thirty entries still counts; nothing past it does.
    std::vector<int> ids(29, 5);
    ids.push_back(194);
    sb.Write("/.sim/disk/sda.smart", Smart(ids));
    EXPECT_EQ(40, VEXODiskTemperatureGet("/dev/sda"));
    std::string beyond = Smart(std::vector<int>(30, 5));
    // Offset 2 + 30 * 12 = 362 would be a thirty-first entry, which is never read.
    beyond[2 + 30 * 12] = char(194);
    sb.Write("/.sim/disk/sda.smart", beyond);
    EXPECT_EQ(-1, VEXODiskTemperatureGet("/dev/sda"));
    sb.Write("/.sim/disk/sda.smart", Smart({1, 9}));
    EXPECT_EQ(-1, VEXODiskTemperatureGet("/dev/sda")) << "no attribute 194";

    Scsi("sdb");
    sb.Write("/.sim/disk/sdb.smart", Smart({194}, std::string("\x23\x00\x00\x00\x00\x00", 6)));
    // On a SCSI-attached disk the same two SMART commands go through the pass-through, and 0x23
    // reads as 35.
    EXPECT_EQ(35, VEXODiskTemperatureGet("/dev/sdb"));
    EXPECT_EQ((std::vector<std::string>{"scsi b0 01 d8 00", "scsi b0 00 d0 01"}), Requests("sdb"));
}

TEST_F(DiskTest, SmartTemperatureFailures) {
    // Without a node the open fails. With a node but no SMART data the read fails, logged from the
    // ATA interface. A refused SMART command fails at the enable step.
    EXPECT_EQ(-1, VEXODiskTemperatureGet("/dev/sda"));
    EXPECT_TRUE(SyslogHas("VEXODiskTemperatureGet("));
    EXPECT_TRUE(SyslogHas("open device /dev/sda fail"));
    Ata("sda");
    EXPECT_EQ(-1, VEXODiskTemperatureGet("/dev/sda"));
    EXPECT_TRUE(SyslogHas("read value /dev/sda fail"));
    EXPECT_TRUE(SyslogHas("ata_command_interface("));
    sb.InjectFault("disk.sda.cmd_b0");
    EXPECT_EQ(-1, VEXODiskTemperatureGet("/dev/sda"));
    EXPECT_TRUE(SyslogHas("enable smart /dev/sda fail"));
}

TEST_F(DiskTest, CommandInterfacesServeTheirFunctions) {
    Scsi("sda");
    const int fd = open(sb.P("/dev/sda").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char mode = 0;
    EXPECT_EQ(0, scsi_ata_command_interface(fd, VEXO_ATA_CHECK_POWER_MODE, &mode));
    // 0xFF is the ATA power mode for active or idle.
    EXPECT_EQ(char(0xFF), mode);
    EXPECT_EQ("scsi e5 00 00 00", Requests("sda").back());
    EXPECT_EQ(-1, scsi_ata_command_interface(fd, 4, &mode));
    // The ATA interface serves neither of these functions and returns -1 without sending a
    // request, so only the SCSI check reached the disk.
    EXPECT_EQ(-1, ata_command_interface(fd, VEXO_ATA_CHECK_POWER_MODE, &mode));
    EXPECT_EQ(-1, ata_command_interface(fd, VEXO_ATA_IDLE_STANDBY, &mode));
    EXPECT_EQ(1u, Requests("sda").size()) << "unknown functions send nothing";
    close(fd);
}

}  // namespace
