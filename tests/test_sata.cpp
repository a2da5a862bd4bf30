// External SATA disk: mount layout, formatting, share-disk plug-in and
// unplug, and the backup-disk plug-in against the on-line backup disk.
#include <sys/file.h>

#include <cstring>
#include <string>
#include <vector>

#include "lockholder.h"
#include "usbdisk_fixture.h"
#include "vexo_sata.h"
#include "vexo_usbbkp.h"
#include "vexo_usbdisk.h"
#include "vlib_err.h"

namespace {

using vexo::test::DiskImage;
using vexo::test::Has;
using vexo::test::kGiB;
using vexo::test::LogicalToolCalls;

// Every test starts with an 8 GiB hdc disk image holding one partition.
class SataTest : public vexo::test::UsbDiskTest {
protected:
    void SetUp() override {
        UsbDiskTest::SetUp();
        DiskImage("hdc", 8 * kGiB, {{0x83, 63, 1000000}});
    }
};

// From the cases, fs 3 is ntfs, 2 ext3, 0 reiserfs and 1 vfat, and mode 1 is the share disk while
// 0 is the backup disk. ntfs mounts read-only for sharing and is refused as a backup disk. ext3
// and reiserfs mount at /volumeSATA while the share path is a subdirectory. vfat mounts straight
// onto the share directory. The system layout mounts partition 3 read-only.
TEST_F(SataTest, VolMountFollowsTheLayout) {
    struct Case {
        int fs, mode;
        bool systemLayout;
        int rc;
        const char* mount;  // nullptr: nothing run
        const char* share;
        const char* path;
    } cases[] = {
        {3, 1, false, 0, "mount -o ro,nls=utf8,fmask=000,dmask=000 -t ntfs /dev/hdc1 /volumeSATA/satashare",
         "satashare", "/volumeSATA/satashare"},
        {3, 0, false, -1, nullptr, nullptr, nullptr},
        {2, 0, false, 0, "mount -t ext3 /dev/hdc1 /volumeSATA", "satabackup", "/volumeSATA/satabackup"},
        {0, 1, false, 0, "mount -t reiserfs /dev/hdc1 /volumeSATA", "satashare", "/volumeSATA/satashare"},
        {1, 0, false, 0, "mount -o utf8,umask=000,shortname=mixed -t vfat /dev/hdc1 /volumeSATA/satabackup",
         "satabackup", "/volumeSATA/satabackup"},
        {2, 1, true, 0, "mount -t ext3 -o ro /dev/hdc3 /volumeSATA/satashare", "satashare",
         "/volumeSATA/satashare"},
    };
    for (const auto& c : cases) {
        const std::string what = "fs " + std::to_string(c.fs) + " mode " + std::to_string(c.mode);
        // Mounts, smb.conf and the tool log are reset each round so one case's state cannot reach
        // the next.
        sb.Write("/proc/mounts", kSystemMounts);
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        sb.Write("/.sim/tools.log", "");
        if (c.systemLayout) vexo::test::SystemLayout("hdc");
        EXPECT_EQ(c.rc, VEXOSATAVolMount("hdc", c.fs, c.mode, 1)) << what;
        const auto mounts = Calls("mount");
        if (!c.mount) {
            EXPECT_TRUE(DiskCalls().empty()) << what;
            EXPECT_TRUE(Logged("We don't support USBBackup disk that formatted by NTFS.")) << what;
            continue;
        }
        ASSERT_EQ(1u, mounts.size()) << what;
        EXPECT_EQ(c.mount, mounts[0]) << what;
        const std::string section = Section("/usr/vexo/etc/smb.conf", c.share);
        EXPECT_TRUE(Has(section, std::string("path=") + c.path)) << what << section;
        // Backup-disk sections must name admin and carry the SATA Backup Disk text.
        if (c.mode == 0) {
            EXPECT_TRUE(Has(section, "admin")) << section;
            EXPECT_TRUE(Has(section, "SATA Backup Disk")) << section;
        }
        VEXOUSBVOLINFO v;
        ASSERT_EQ(0, VEXOSATAGetVolInfo("hdc", &v));
        EXPECT_STREQ(c.share, v.szShare) << what;
        // Every round ends with an unmount that must clear both the mount and its share section.
        ASSERT_EQ(0, VEXOSATAVolUnMount("hdc", 0)) << what;
        EXPECT_FALSE(Has(sb.Read("/proc/mounts"), "hdc")) << what;
        EXPECT_TRUE(Section("/usr/vexo/etc/smb.conf", c.share).empty()) << what;
    }
}

TEST_F(SataTest, VolInitPartitionsFormatsAndMounts) {
    const std::string empty = " -uS -q -f --no-reread -o0 -z0 -t0 -F /dev/hdc";
    // Mode 1 writes a new table and makes partition 1 a vfat partition: the table is cleared,
    // partitions 2–4 are emptied, partition 1 is created with type b, then it is formatted,
    // mounted and marked with the backup magic.
    ASSERT_EQ(0, VEXOSATAVolInit("hdc", 1, 0));
    const std::vector<std::string> want = {
        "/sbin/sfdisk -M0 /dev/hdc",
        "/sbin/sfdisk -N2" + empty,
        "/sbin/sfdisk -N3" + empty,
        "/sbin/sfdisk -N4" + empty,
        "/sbin/sfdisk -N1 -uS -q -f --no-reread -o16065 -z-1 -tb -F /dev/hdc",
        "/sbin/mkfs.vfat -F 32 /dev/hdc1",
        "mount -o utf8,umask=000,shortname=mixed -t vfat /dev/hdc1 /volumeSATA/satabackup",
    };
    EXPECT_EQ(want, DiskCalls());
    EXPECT_EQ(0, memcmp(Ubdi("hdc").szMagic, USBBKP_UBDI_MAGIC, 16));

    // Another disk holds the backup role: formatted and marked, not mounted.
    ASSERT_EQ(0, VEXOSATAVolUnMount("hdc", 0));
    DiskImage("hdc", 8 * kGiB, {{0x83, 63, 1000000}});
    Status(USB_BKP_STATUS_ONLINE, "sdb");
    sb.Write("/.sim/tools.log", "");
    // With sdb online as the backup disk, mode 2 formats ext3 and writes the magic, but mkfs is
    // the last call, so nothing is mounted.
    ASSERT_EQ(0, VEXOSATAVolInit("hdc", 2, 0));
    const auto calls = DiskCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("/sbin/mkfs.ext3 /dev/hdc1", calls.back());
    EXPECT_EQ(0, memcmp(Ubdi("hdc").szMagic, USBBKP_UBDI_MAGIC, 16));
}

TEST_F(SataTest, VolInitRefusesADiskTheSystemUses) {
    struct Case {
        const char* mdstat;
        const char* mounts;
    } cases[] = {
        {"md2 : active raid1 hdc3[0] sda3[1]\n", ""},
        {"", "/dev/hdc1 /volume2 ext3 rw 0 0\n"},
    };
    // A disk that is a member of an md array, or is mounted as a volume, is refused with BAD_PARAM
    // before any tool runs.
    for (const auto& c : cases) {
        sb.Write("/proc/mdstat", std::string("Personalities : [raid1]\n") + c.mdstat);
        sb.Write("/proc/mounts", std::string(kSystemMounts) + c.mounts);
        sb.Write("/.sim/tools.log", "");
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOSATAVolInit("hdc", 2, 1)) << c.mdstat << c.mounts;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
        EXPECT_TRUE(LogicalToolCalls().empty()) << c.mdstat << c.mounts;
    }
    // Malformed device names are refused the same way, and no tool runs for any of them.
    for (const char* bad : {"../sda", "hdc;rm", "/dev/../sda", "abcdefgh"}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOSATAVolInit(bad, 2, 1)) << bad;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << bad;
    }
    EXPECT_TRUE(LogicalToolCalls().empty());
}

TEST_F(SataTest, ShareDiskPlugInAndUnplug) {
    vexo::test::MarkFs("hdc1", "ext3");
    // The reiserfs mount attempt on hdc1 fails, yet the ext3-marked disk still mounts.
    // usbdiskapplying keeps its other keys and gains hdc="success".
    sb.Write("/.sim/mount.fail", "/dev/hdc1 reiserfs\n");
    sb.Write("/tmp/usbdiskapplying", "used=\"1\"\n");
    ASSERT_EQ(0, VEXOSATAMount("hdc"));
    EXPECT_TRUE(Has(sb.Read("/tmp/satatab"), "hdc=\"\"\n"));
    const std::string applying = sb.Read("/tmp/usbdiskapplying");
    EXPECT_TRUE(Has(applying, "hdc=\"success\"\n"));
    EXPECT_TRUE(Has(applying, "used=\"1\"\n"));
    EXPECT_EQ(1, VEXOSATATabHasDisk());
    // Plug-in raises event 12300001 with the share name, and unplug raises 12300002 with it blank.
    EXPECT_EQ(std::vector<std::string>{"12300001 External SATA Disk satashare"}, Events());

    ASSERT_EQ(0, VEXOSATAUnMount("hdc"));
    EXPECT_FALSE(Has(sb.Read("/tmp/satatab"), "hdc"));
    EXPECT_EQ(0, VEXOSATATabHasDisk());
    EXPECT_EQ("12300002 External SATA Disk  ", Events().back());

    // Unmounting fails: event 3, the line still goes.
    ASSERT_EQ(0, VEXOSATAMount("hdc"));
    // Both the partition and the whole device fail to unmount.
    sb.Write("/.sim/umount.fail", "/dev/hdc1\n/dev/hdc\n");
    EXPECT_EQ(-1, VEXOSATAUnMount("hdc"));
    EXPECT_EQ("12300003 External SATA Disk  ", Events().back());
    EXPECT_FALSE(Has(sb.Read("/tmp/satatab"), "hdc"));
}

TEST_F(SataTest, TableWritesWaitForTheUsbIdMapLock) {
    // While another holder has lock_usbidmap exclusively, Mount gives up with -1 without writing
    // satatab or mounting. After the holder stops, LockFree confirms that nothing stays held.
    vexo::test::LockHolder holder(sb.P("/tmp/lock/lock_usbidmap"), LOCK_EX);
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(-1, VEXOSATAMount("hdc"));
    EXPECT_FALSE(sb.Exists("/tmp/satatab"));
    EXPECT_TRUE(Calls("mount").empty());
    holder.Stop();
    EXPECT_TRUE(LockFree());
}

TEST_F(SataTest, BackupDiskPlugIn) {
    const std::string id = "0123456789abcdef0123456789a";  // 27 characters
    struct Case {
        const char* name;
        unsigned flags;     // before; the on-line disk is sdb
        const char* local;  // the appliance's backup id
        unsigned after;
        bool mounted;
        bool idCleared;
    } cases[] = {
        {"none on line", 0, "", USB_BKP_STATUS_ONLINE, true, false},
        {"same id, idle", USB_BKP_STATUS_ONLINE, id.c_str(), USB_BKP_STATUS_ONLINE, true, false},
        {"same id, running", USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, id.c_str(),
         USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, false, true},
        {"other id", USB_BKP_STATUS_ONLINE, "another-backup-set", USB_BKP_STATUS_ONLINE, false, false},
    };
    // With no disk online, hdc becomes the online disk. The same id while idle takes over from
    // sdb. The same id while running leaves sdb in place and clears hdc's id. Another id leaves
    // hdc unmounted with its id kept. In every case hdc is recorded as success in both
    // usbdiskapplying and satatab.
    for (const auto& c : cases) {
        BackupDisk("hdc", id);
        BackupDisk("sdb", id);
        sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n");
        sb.Write("/usr/vexo/etc/usbno_guid.map", "1=\"GUID-B\"\n");
        sb.Write("/tmp/usbdiskapplying", "used=\"1\"\n");
        sb.Write("/tmp/satatab", "");
        sb.Write("/etc/vexoinfo.conf", std::string("defshare=\"public\"\nmaxshares=\"256\"\nusbbkpid=\"") + c.local + "\"\n");
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        Status(c.flags, "sdb");
        const USBBKPUBDI ubdi = Ubdi("hdc");
        EXPECT_EQ(0, VEXOSATAHotPlugIn("hdc", &ubdi, 2)) << c.name;
        const VEXOUSBBKPINFO r = Record();
        EXPECT_EQ(c.after, r.flags) << c.name;
        EXPECT_STREQ(c.mounted ? "hdc" : "sdb", r.szDev) << c.name;
        const std::string mounts = sb.Read("/proc/mounts");
        EXPECT_EQ(c.mounted, Has(mounts, "/dev/hdc1 /volumeSATA ")) << c.name << mounts;
        // A take-over unmounts the previous disk, which keeps its number.
        const bool takeOver = c.flags == USB_BKP_STATUS_ONLINE && c.mounted;
        EXPECT_EQ(!takeOver, Has(mounts, "/dev/sdb1")) << c.name;
        if (takeOver) {
            EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"1\"")) << c.name;
        }
        EXPECT_EQ(c.idCleared, Ubdi("hdc").szBkpID[0] == '\0') << c.name;
        EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "hdc=\"success\"")) << c.name;
        EXPECT_TRUE(Has(sb.Read("/tmp/satatab"), "hdc=")) << c.name;
    }
}

TEST_F(SataTest, BackupPlugInFailuresStillEndInSuccess) {
    BackupDisk("hdc", "some-backup-id");
    const USBBKPUBDI ubdi = Ubdi("hdc");
    // A failed semaphore operation makes the plug-in return -1. hdc is still marked success,
    // nothing is mounted, and no lock is left held.
    sb.InjectFault("ipc.semop");
    EXPECT_EQ(-1, VEXOSATAHotPlugIn("hdc", &ubdi, 2));
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "hdc=\"success\""));
    EXPECT_TRUE(Calls("mount").empty());
    EXPECT_TRUE(LockFree());
}

TEST_F(SataTest, PresenceAndSupportKeys) {
    // The default settings report the disk present. hdd, or a name with a path in it, reports it
    // absent.
    EXPECT_EQ(1, VEXOSATAIsDevPresent());
    sb.Write("/etc.defaults/vexoinfo.conf", "esatadiskname=\"hdd\"\n");
    EXPECT_EQ(0, VEXOSATAIsDevPresent());
    sb.Write("/etc.defaults/vexoinfo.conf", "esatadiskname=\"../sda\"\n");
    EXPECT_EQ(0, VEXOSATAIsDevPresent());
    struct Case {
        const char* conf;
        int rc;
    } cases[] = {{"supportSATA=\"yes\"\n", 0}, {"supportSATA=\"no\"\n", 1}, {"supportSATA=\"YES\"\n", 1}, {"", 1}};
    // SupportCheck returns 0 only for exactly "yes"; "YES", "no" and a missing key all give 1.
    for (const auto& c : cases) {
        sb.Write("/etc/vexoinfo.conf", c.conf);
        EXPECT_EQ(c.rc, VEXOSATASupportCheck()) << c.conf;
    }
}

}  // namespace
