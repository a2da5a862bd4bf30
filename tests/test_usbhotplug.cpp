// USB disk hot plug as the agent reports it: tables, file systems tried in
// order, vanished disks, the lock held elsewhere, unplug and the start-up
// batch mount.
#include <sys/file.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/platform.h"
#include "lockholder.h"
#include "usbdisk_fixture.h"
#include "vexo_usbbkp.h"
#include "vexo_usbdisk.h"
#include "vlib_err.h"

namespace {

using vexo::test::DiskImage;
using vexo::test::Has;
using vexo::test::kGiB;

// Bus path used for sdb in most cases. It is taken as present, unlike /proc/bus/usb/001/099, so
// the mount goes ahead.
constexpr const char* kBusB = "/proc/bus/usb/001/004";

// Every case starts from empty device and GUID tables, so the tables a call writes can be compared
// exactly.
class UsbHotPlugTest : public vexo::test::UsbDiskTest {
protected:
    void SetUp() override {
        UsbDiskTest::SetUp();
        sb.Write("/tmp/usbtab", "");
        sb.Write("/tmp/usbguidtab", "");
        sb.Write("/etc/vexoinfo.conf", "defshare=\"public\"\nmaxshares=\"256\"\n");
    }
    // Tries an exclusive lock on lock_usbidmap from a child process. True means nothing holds it,
    // which the cases use to show each path released the lock.
    bool LockFree() const { return vexo::test::ProbeFromChild(sb.P("/tmp/lock/lock_usbidmap"), LOCK_EX); }
    // A kernel list line of a disk on the front port.
    static std::string FrontPort(int dev) {
        std::string d = vexo::test::Device(1, dev, "0930", "6545", "Kingfish Corp");
        // Turns the fixture's "Port=01" (7 characters) into "Port=99". If the text were missing,
        // find would return npos and replace would throw std::out_of_range.
        d.replace(d.find("Port=01"), 7, "Port=99");
        return d;
    }
};

// The simulated mounts at /volumeUSB1 fail, so ext3 and then reiserfs are tried there before NTFS
// is mounted read-only on the usbshare directory. The recorded calls pin that order.
TEST_F(UsbHotPlugTest, PlugInTriesFileSystemsInOrder) {
    sb.Write("/.sim/mount.fail", "/volumeUSB1\n");  // ext3 and reiserfs mount there
    // A non-zero statfs size for the mounted share.
    sb.Write("/.sim/statfs", "/volumeUSB1/usbshare 4096 100 100 1000\n");
    ASSERT_EQ(0, VEXOUSBMountEx("sdb", kBusB, "GUID-B", 0));
    const std::vector<std::string> want = {
        "mount -t ext3 /dev/sdb1 /volumeUSB1",
        "mount -t reiserfs /dev/sdb1 /volumeUSB1",
        "mount -o ro,nls=utf8,fmask=000,dmask=000 -t ntfs /dev/sdb1 /volumeUSB1/usbshare",
    };
    EXPECT_EQ(want, Calls("mount"));
    EXPECT_EQ("sdb=\"/proc/bus/usb/001/004\"\n", sb.Read("/tmp/usbtab"));
    EXPECT_EQ("sdb=\"GUID-B\"\n", sb.Read("/tmp/usbguidtab"));
    // On success the disk gets the number 1, one event naming usbshare1, and the lock is released.
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "sdb=\"success\"\n"));
    EXPECT_EQ(std::vector<std::string>{"12300001 USB Disk 1 usbshare1"}, Events());
    EXPECT_TRUE(LockFree());
}

// The copy marker usbcopydev is written only for a front-port disk whose FAT or NTFS share mounted
// with a non-zero size. ext3 mounts on /volumeUSB1 itself and never starts it.
TEST_F(UsbHotPlugTest, FrontPortStartsTheCopyOnlyForAMountedFatOrNtfsVolume) {
    sb.Write("/proc/bus/usb/devices", FrontPort(9));
    DiskImage("sdg", 8 * kGiB, {{0x07, 63, 1000000}});
    struct Case {
        const char* name;
        const char* mountFail;
        const char* statfs;
        bool started;
    } cases[] = {
        {"ntfs with a size", "/volumeUSB1\n", "/volumeUSB1/usbshare 4096 100 100 1000\n", true},
        {"ntfs of size 0", "/volumeUSB1\n", "/volumeUSB1/usbshare 4096 0 0 0\n", false},
        {"ext3", "", "/volumeUSB1 4096 100 100 1000\n", false},
    };
    for (const auto& c : cases) {
        // Mounts and the applying file are reset each round, so one case's mount or marker cannot
        // satisfy the next.
        sb.Write("/proc/mounts", kSystemMounts);
        sb.Write("/tmp/usbdiskapplying", "");
        sb.Write("/.sim/mount.fail", c.mountFail);
        sb.Write("/.sim/statfs", c.statfs);
        // Device 009 matches the line FrontPort(9) wrote into the kernel list.
        ASSERT_EQ(0, VEXOUSBMountEx("sdg", "/proc/bus/usb/001/009", "GUID-G", 0)) << c.name;
        EXPECT_EQ(c.started, Has(sb.Read("/tmp/usbdiskapplying"), "usbcopydev=\"sdg\"")) << c.name;
    }
}

// When both mount points fail, all four attempts fail. The disk still keeps the number 1 with
// status 0 and no mount point, and no event is raised.
TEST_F(UsbHotPlugTest, ADiskWithoutFileSystemKeepsANumber) {
    sb.Write("/.sim/mount.fail", "/volumeUSB1\n/volumeUSB1/usbshare\n");
    ASSERT_EQ(0, VEXOUSBMountEx("sdb", kBusB, "GUID-B", 0));
    EXPECT_EQ(4u, Calls("mount").size());
    VEXOUSBVOLINFO v;
    ASSERT_EQ(0, VEXODiskUSBDevGetVolInfo("sdb", &v));
    EXPECT_STREQ("USB Disk 1", v.szDescription);
    EXPECT_EQ(0, v.status);
    EXPECT_STREQ("", v.szMountPoint);
    EXPECT_TRUE(Events().empty());

    // Not in the kernel list: nothing recorded.
    sb.Write("/tmp/usbtab", "");
    // Clears the error first, so the check reads this call's error and not an earlier one.
    VLIBErrSet(0);
    // A bus path missing from the kernel list fails with VLIB_ERR_USB_ABSENT and records nothing.
    EXPECT_EQ(-1, VEXOUSBMountEx("sdb", "/proc/bus/usb/001/099", "GUID-B", 0));
    EXPECT_EQ(VLIB_ERR_USB_ABSENT, VLIBErrGet());
    EXPECT_EQ("", sb.Read("/tmp/usbtab"));
}

// Texts holding a newline, '=', a quote or a carriage return, a 64-character GUID, an overlong bus
// path, or a bad device name are all refused with VLIB_ERR_BAD_PARAM. No table is written and no
// tool runs. A 63-character GUID still passes.
TEST_F(UsbHotPlugTest, AgentTextsAreCheckedBeforeAnyTableWrite) {
    struct Case {
        std::string dev, bus, guid;
    } cases[] = {
        {"sdb", kBusB, "GUID\nsdc=x"},
        {"sdb", kBusB, "A=B"},
        {"sdb", kBusB, std::string(64, 'g')},
        {"sdb", std::string(kBusB) + "\r", "GUID-B"},
        {"sdb", "/proc/bus/usb/001/\"004", "GUID-B"},
        {"sdb", kBusB, "GUID\"B"},
        {"sdb", "/proc/bus/usb/" + std::string(120, '0') + "/004", "GUID-B"},
        {"sdb0000x", kBusB, "GUID-B"},
        {"../sdb", kBusB, "GUID-B"},
    };
    for (const auto& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOUSBMountEx(c.dev.c_str(), c.bus.c_str(), c.guid.c_str(), 0)) << c.guid << c.bus;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    EXPECT_EQ("", sb.Read("/tmp/usbtab"));
    EXPECT_EQ("", sb.Read("/tmp/usbguidtab"));
    EXPECT_TRUE(vexo::test::LogicalToolCalls().empty());
    // The longest texts pass.
    EXPECT_EQ(0, VEXOUSBMountEx("sdb", kBusB, std::string(63, 'g').c_str(), 0));
}

// sdc is in both tables, but its bus 044 is not in the kernel list. Its lines are removed and its
// "Crashed disk" event is raised before sdb is added and announced.
TEST_F(UsbHotPlugTest, AVanishedDiskIsPulledOutFirst) {
    DiskImage("sdc", 8 * kGiB, {{0x83, 63, 1000000}});
    sb.Write("/tmp/usbtab", "sdc=\"/proc/bus/usb/001/044\"\n");
    sb.Write("/tmp/usbguidtab", "sdc=\"GUID-C\"\n");
    ASSERT_EQ(0, VEXOUSBMountEx("sdb", kBusB, "GUID-B", 0));
    EXPECT_EQ("sdb=\"/proc/bus/usb/001/004\"\n", sb.Read("/tmp/usbtab"));
    EXPECT_EQ("sdb=\"GUID-B\"\n", sb.Read("/tmp/usbguidtab"));
    const std::vector<std::string> want = {"12300002 USB Crashed disk  ", "12300001 USB Disk 1 usbshare1"};
    EXPECT_EQ(want, Events());
}

// With the lock held elsewhere, the call gives up with VLIB_ERR_LOCK. On the virtual clock the
// wait must fall between 1,015,000 and 1,025,000 ms.
TEST_F(UsbHotPlugTest, ALockHeldElsewhereEndsTheCallOnTheVirtualClock) {
    DiskImage("sdc", 8 * kGiB, {{0x83, 63, 1000000}});
    const std::string tab = "sdc=\"/proc/bus/usb/001/044\"\n";
    sb.Write("/tmp/usbtab", tab);
    vexo::test::LockHolder holder(sb.P("/tmp/lock/lock_usbidmap"), LOCK_EX);
    ASSERT_TRUE(holder.Locked());
    const int64_t start = vexo::plat::VirtualMs();
    VLIBErrSet(0);
    // The vanished disk's pull-out cannot remove its line: still one round.
    EXPECT_EQ(-1, VEXOUSBMountEx("sdb", kBusB, "GUID-B", 0));
    EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
    const int64_t waited = vexo::plat::VirtualMs() - start;
    EXPECT_GE(waited, (510 + 101 * 5) * 1000);
    EXPECT_LT(waited, (510 + 103 * 5) * 1000);
    EXPECT_EQ(tab, sb.Read("/tmp/usbtab"));
    // The applying file may be missing entirely. Either that or having no sdb= entry passes.
    EXPECT_FALSE(sb.Exists("/tmp/usbdiskapplying") && Has(sb.Read("/tmp/usbdiskapplying"), "sdb="));
    // No mount is tried, and usbtab keeps its original line.
    EXPECT_TRUE(Calls("mount").empty());
}

// Each case starts from sdb numbered 1 and marked used, alongside sdc. In every case sdb's lines
// leave both tables, only sdc remains, and the lock is free again. When the three listed devices
// fail to unmount, there are three umount calls, the call returns -1, and a different event is
// raised.
TEST_F(UsbHotPlugTest, Unplug) {
    struct Case {
        const char* name;
        const char* mounts;
        const char* umountFail;
        int rc;
        const char* event;
        size_t umounts;
    } cases[] = {
        {"never mounted", "", "", 0, "12300002 USB Disk 1  ", 0},
        {"mounted", "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n", "", 0, "12300002 USB Disk 1  ", 1},
        {"unmount fails", "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n", "/dev/sdb1\n/dev/sdb\n/dev/sdb2\n", -1,
         "12300003 USB Disk 1  ", 3},
    };
    for (const auto& c : cases) {
        sb.Write("/var/log/vexosys.log", "");
        sb.Write("/.sim/tools.log", "");
        sb.Write("/proc/mounts", std::string(kSystemMounts) + c.mounts);
        sb.Write("/.sim/umount.fail", c.umountFail);
        sb.Write("/usr/vexo/etc/usbno_guid.map", "1=\"GUID-B\"\n");
        sb.Write("/tmp/usbdiskapplying", "used=\"1\"\n");
        sb.Write("/tmp/usbtab", "sdb=\"/proc/bus/usb/001/004\"\nsdc=\"/proc/bus/usb/001/005\"\n");
        sb.Write("/tmp/usbguidtab", "sdb=\"GUID-B\"\nsdc=\"GUID-C\"\n");
        EXPECT_EQ(c.rc, VEXOUSBUnMount("sdb")) << c.name;
        EXPECT_EQ(std::vector<std::string>{c.event}, Events()) << c.name;
        EXPECT_EQ(c.umounts, Calls("umount").size()) << c.name;
        EXPECT_EQ("sdc=\"/proc/bus/usb/001/005\"\n", sb.Read("/tmp/usbtab")) << c.name;
        EXPECT_EQ("sdc=\"GUID-C\"\n", sb.Read("/tmp/usbguidtab")) << c.name;
        // Number 1 must leave the used list only when unplugging succeeded. The failing case
        // leaves that unchecked.
        if (c.rc == 0) {
            EXPECT_FALSE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"1\"")) << c.name;
        }
        EXPECT_TRUE(LockFree()) << c.name;
    }
}

// Twenty-five disks are listed but only 21 enter usbtab. sdyx comes first because the GUID map
// knows it, and it mounts on /volumeUSB5. The hiddev0 and usbcam0 entries lead to exactly one
// ups.sh restart and one vexousbcam --detect.
TEST_F(UsbHotPlugTest, BatchMountsAtMost21DisksKnownOnesFirst) {
    std::string devices, info;
    std::vector<std::string> names;
    for (int i = 0; i < 25; ++i) {
        // Names run sdax to sdyx: i=24 gives 'a'+24 = 'y'.
        const std::string name = std::string("sd") + char('a' + i) + "x";
        names.push_back(name);
        devices += vexo::test::Device(2, 10 + i, "0930", "6545", "Kingfish Corp");
        // 10+i is always two digits here, so a leading "0" yields 010 to 034, matching the devices
        // the fixture listed.
        info += name + "=\"/proc/bus/usb/002/0" + std::to_string(10 + i) + ",GUID-" + name + "\"\n";
    }
    sb.Write("/proc/bus/usb/devices", devices);
    sb.Write("/tmp/usbinfoall", info + "hiddev0=\"/proc/bus/usb/002/099\"\nusbcam0=\"/proc/bus/usb/002/098\"\n");
    // The last listed disk is known by its GUID.
    sb.Write("/usr/vexo/etc/usbno_guid.map", "5=\"GUID-sdyx\"\n");
    sb.FakeTool("/usr/vexo/bin/ups.sh");
    sb.FakeTool("/usr/vexo/bin/vexousbcam");
    // An empty failure list makes every simulated mount succeed.
    sb.Write("/.sim/mount.fail", "");
    ASSERT_EQ(0, VEXOUSBBatchMount());
    const auto tab = vexo::test::SplitLines(sb.Read("/tmp/usbtab"));
    EXPECT_EQ(21u, tab.size());
    ASSERT_FALSE(tab.empty());
    EXPECT_EQ("sdyx=\"/proc/bus/usb/002/034\"", tab[0]);
    EXPECT_TRUE(Has(sb.Read("/proc/mounts"), "/dev/sdyx1 /volumeUSB5 "));
    const auto calls = vexo::test::LogicalToolCalls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "/usr/vexo/bin/ups.sh restart"));
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "/usr/vexo/bin/vexousbcam --detect"));
    EXPECT_TRUE(LockFree());
}

// With /tmp/usbinfoall missing, and then with it as a directory, the batch returns 0, releases the
// lock and runs no tool.
TEST_F(UsbHotPlugTest, BatchWithoutAListReleasesTheLock) {
    EXPECT_EQ(0, VEXOUSBBatchMount());
    EXPECT_TRUE(LockFree());
    sb.Mkdir("/tmp/usbinfoall");
    EXPECT_EQ(0, VEXOUSBBatchMount());
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(vexo::test::LogicalToolCalls().empty());
}

// Only sdb is mounted; the sd..x entry never is. sdb takes its mapped number 4, its share goes
// into smb.conf's usbbackup section, and the backup info reports it online.
TEST_F(UsbHotPlugTest, BatchHandsBackupDisksToTheBackupPlugIn) {
    BackupDisk("sdb", "backup-set-1");
    sb.Write("/tmp/usbinfoall", "sdb=\"/proc/bus/usb/001/004,GUID-B\"\nsd..x=\"/proc/bus/usb/001/005,GUID-C\"\n");
    sb.Write("/usr/vexo/etc/usbno_guid.map", "4=\"GUID-B\"\n");
    ASSERT_EQ(0, VEXOUSBBatchMount());
    EXPECT_EQ(std::vector<std::string>{"mount -t ext3 /dev/sdb1 /volumeUSB4"}, Calls("mount"));
    EXPECT_TRUE(Has(Section("/usr/vexo/etc/smb.conf", "usbbackup"), "path=/volumeUSB4/usbbackup"));
    VEXOUSBBKPINFO r;
    ASSERT_EQ(0, VEXOUSBGetBackupInfo(&r));
    EXPECT_EQ(unsigned(USB_BKP_STATUS_ONLINE), r.flags);
    EXPECT_STREQ("sdb", r.szDev);
    EXPECT_TRUE(Logged("USB backup disk is pluged in.(batch mount 4)"));
}

}  // namespace

namespace {

// Whichever printer is enabled first is the only one shared, and papd runs once. An lp0 with an
// empty bus path fails to enable, so lp1 becomes the shared printer.
TEST_F(UsbHotPlugTest, BatchSharesOnePrinterAndStartsPapdOnce) {
    sb.FakeTool("/usr/vexo/sbin/papd");
    struct Case {
        const char* name;
        const char* list;
        const char* shared;  // the one printer line in usbtab
    } cases[] = {
        // Either order: once one printer is on, the other is ignored.
        {"both usable", "lp0=\"/proc/bus/usb/001/010\"\nlp1=\"/proc/bus/usb/001/011\"\n", nullptr},
        // A failed enable lets the next printer be tried.
        {"first fails", "lp0=\"\"\nlp1=\"/proc/bus/usb/001/011\"\n", "lp1=/proc/bus/usb/001/011"},
    };
    for (const auto& c : cases) {
        // usbtab, the tool log, the list and smb.conf are reset each round, so the counts cover
        // this round only.
        sb.Write("/tmp/usbtab", "");
        sb.Write("/.sim/tools.log", "");
        sb.Write("/tmp/usbinfoall", c.list);
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        ASSERT_EQ(0, VEXOUSBBatchMount()) << c.name;
        const auto tab = vexo::test::SplitLines(sb.Read("/tmp/usbtab"));
        ASSERT_EQ(1u, tab.size()) << c.name;
        if (c.shared) {
            EXPECT_EQ(c.shared, tab[0]) << c.name;
        }
        EXPECT_EQ(1u, Calls("/usr/vexo/sbin/papd").size()) << c.name;
        EXPECT_TRUE(LockFree()) << c.name;
    }
}

// The entries are "lp0S", a name with byte 0x01, and a bus path with byte 0x02. Each is skipped
// with one syslog line. smb.conf stays unchanged, no printer file or papd start is made, and the
// lock is freed.
TEST_F(UsbHotPlugTest, BatchSkipsMalformedPrinterEntries) {
    sb.FakeTool("/usr/vexo/sbin/papd");
    // The string literal is split after \x02 because a \x escape takes every following hex digit,
    // so "\x02010" would not be byte 2 followed by "010".
    sb.Write("/tmp/usbinfoall", "lp0S=\"/proc/bus/usb/001/008\"\nlp\x01=\"/proc/bus/usb/001/009\"\n"
                                "lp1=\"/proc/bus/usb/001/\x02" "010\"\n");
    // Read before the batch runs, so the same text can show smb.conf was left untouched.
    const std::string conf = sb.Read("/usr/vexo/etc/smb.conf");
    ASSERT_EQ(0, VEXOUSBBatchMount());
    EXPECT_EQ("", sb.Read("/tmp/usbtab"));
    EXPECT_EQ(conf, sb.Read("/usr/vexo/etc/smb.conf"));
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/usb.info"));
    EXPECT_FALSE(sb.Exists("/tmp/start_papd"));
    EXPECT_TRUE(vexo::test::LogicalToolCalls().empty());
    const auto lines = sb.SyslogLines();
    EXPECT_EQ(3, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                  return Has(l, "skipped a malformed entry of /tmp/usbinfoall");
              }));
    EXPECT_TRUE(LockFree());
}

}  // namespace
