// USB disk formatting: the partitioning and format commands, the number a
// disk keeps, the lock released on every path, backup disks with their
// identity sector, and the refusal of disks the system itself uses.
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

const std::string kEmpty = " -uS -q -f --no-reread -o0 -z0 -t0 -F /dev/sdb";

// Shared tail of the sfdisk command the tests expect for an emptied partition (offset 0, size 0,
// type 0). Prefixing it with "-N2", "-N3" or "-N4" gives the command that clears that partition.
class UsbFormatTest : public vexo::test::UsbDiskTest {
protected:
    // Stages sdb1 as already mounted on /volumeUSB3, with number 3 mapped to GUID-B, marked used,
    // and a usbshare3 section pointing into that volume. The tests can then check whether
    // formatting keeps the number or releases it.
    void MountedAs3() {
        sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB3 ext3 rw 0 0\n");
        sb.Write("/usr/vexo/etc/usbno_guid.map", "3=\"GUID-B\"\n");
        sb.Write("/tmp/usbdiskapplying", "used=\"3\"\n");
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n[usbshare3]\n\tpath=/volumeUSB3/usbshare\n"
                                           "\tguest ok=yes\n\twriteable=yes\n");
    }
    // Reads the sector at USBBKP_UBDI_SECTOR from sdb and returns only its first 16 bytes, enough
    // to compare with the backup magic.
    std::string IdSector() const {
        unsigned char s[512];
        EXPECT_EQ(0, VEXOReadOneSectorFromDev("sdb", USBBKP_UBDI_SECTOR, s));
        return std::string(reinterpret_cast<const char*>(s), 16);
    }
};

// The mounted partition is unmounted first. Partitions 2 to 4 are emptied, partition 1 is
// recreated over the rest of the disk, then it is made reiserfs and mounted back on /volumeUSB3,
// so number 3, its share path and its used entry all survive.
TEST_F(UsbFormatTest, FormattingAMountedDiskKeepsItsNumber) {
    MountedAs3();
    ASSERT_EQ(0, VEXOUSBVolInit("sdb"));
    const std::vector<std::string> want = {
        "umount -f /dev/sdb1",
        "/sbin/sfdisk -M0 /dev/sdb",
        "/sbin/sfdisk -N2" + kEmpty,
        "/sbin/sfdisk -N3" + kEmpty,
        "/sbin/sfdisk -N4" + kEmpty,
        "/sbin/sfdisk -N1 -uS -q -f --no-reread -o0 -z-1 -t83 -F /dev/sdb",
        "/sbin/mkfs.reiserfs -f /dev/sdb1",
        "mount -t reiserfs /dev/sdb1 /volumeUSB3",
    };
    EXPECT_EQ(want, DiskCalls());
    EXPECT_TRUE(Has(Section("/usr/vexo/etc/smb.conf", "usbshare3"), "\tpath=/volumeUSB3/usbshare\n"));
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"3\"\n"));
    EXPECT_EQ(1, VEXODiskIsReiserFS("sdb1"));
    // The lock must be free again after a successful run, not only after failures.
    EXPECT_TRUE(LockFree());
}

// VEXOUSBVolInit takes its file system from defaultfs. VEXOUSBVolInitFAT always makes vfat, as the
// second case shows: its xfs default is ignored. The FAT path also empties partition 1 before
// recreating it, and mounts onto the usbshare directory instead of the volume root.
TEST_F(UsbFormatTest, DefaultAndFatFormattingCommands) {
    struct Case {
        const char* what;
        int (*fn)(const char*);
        const char* defaultfs;
        std::vector<std::string> want;
    } cases[] = {
        {"ext3 default", VEXOUSBVolInit, "defaultfs=\"ext3\"\n",
         {"/sbin/sfdisk -M0 /dev/sdb", "/sbin/sfdisk -N2" + kEmpty, "/sbin/sfdisk -N3" + kEmpty,
          "/sbin/sfdisk -N4" + kEmpty, "/sbin/sfdisk -N1 -uS -q -f --no-reread -o0 -z-1 -t83 -F /dev/sdb",
          "/sbin/mkfs.ext3 /dev/sdb1", "mount -t ext3 /dev/sdb1 /volumeUSB1"}},
        {"FAT32", VEXOUSBVolInitFAT, "defaultfs=\"xfs\"\n",
         {"/sbin/sfdisk -M0 /dev/sdb", "/sbin/sfdisk -N1" + kEmpty, "/sbin/sfdisk -N2" + kEmpty,
          "/sbin/sfdisk -N3" + kEmpty, "/sbin/sfdisk -N4" + kEmpty,
          "/sbin/sfdisk -N1 -uS -q -f --no-reread -o0 -z-1 -tb -F /dev/sdb", "/sbin/mkfs.vfat -F 32 /dev/sdb1",
          "mount -o utf8,umask=000,shortname=mixed -t vfat /dev/sdb1 /volumeUSB1/usbshare"}},
    };
    // Each case restages the tool log, mounts, share config, number map and used list, so commands
    // and numbers from the previous case cannot leak into this one.
    for (const auto& c : cases) {
        sb.Write("/etc.defaults/vexoinfo.conf", c.defaultfs);
        sb.Write("/.sim/tools.log", "");
        sb.Write("/proc/mounts", kSystemMounts);
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        sb.Write("/usr/vexo/etc/usbno_guid.map", "");
        sb.Write("/tmp/usbdiskapplying", "");
        ASSERT_EQ(0, c.fn("sdb")) << c.what;
        EXPECT_EQ(c.want, DiskCalls()) << c.what;
        EXPECT_TRUE(Has(Section("/usr/vexo/etc/smb.conf", "usbshare1"), "\tpath=/volumeUSB1/usbshare\n")) << c.what;
    }
}

// An unsupported default makes VolInit return -1 before any tool runs. The error code set just
// before is left as it was rather than overwritten.
TEST_F(UsbFormatTest, AnUnknownDefaultFileSystemRunsNothing) {
    sb.Write("/etc.defaults/vexoinfo.conf", "defaultfs=\"xfs\"\n");
    VLIBErrSet(0x1234);
    EXPECT_EQ(-1, VEXOUSBVolInit("sdb"));
    EXPECT_EQ(0x1234, VLIBErrGet());
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_TRUE(Logged("UNKNOWN FSTYPE, not reiserfs, ext3."));
}

// Four failure paths run in sequence, each restaging only what it changes, so their order matters.
// For example, the third one refills usbguidtab, which the second one emptied.
TEST_F(UsbFormatTest, FailuresReleaseTheLockAndTheNumber) {
    // The unmount fails on every device.
    MountedAs3();
    // With every unmount failing, the call tries sdb1, then sdb, then sdb2, and gives up before
    // touching the partition table.
    sb.Write("/.sim/umount.fail", "/dev/sdb1\n/dev/sdb\n/dev/sdb2\n");
    EXPECT_EQ(-1, VEXOUSBVolInit("sdb"));
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(std::vector<std::string>({"umount -f /dev/sdb1", "umount -f /dev/sdb", "umount -f /dev/sdb2"}),
              DiskCalls());

    // The number cannot be registered again: the disk lost its GUID.
    MountedAs3();
    sb.Write("/.sim/umount.fail", "");
    // An empty GUID table leaves the disk with no GUID, so number 3 cannot be taken again and the
    // used list ends up empty.
    sb.Write("/tmp/usbguidtab", "");
    EXPECT_EQ(-1, VEXOUSBVolInitFAT("sdb"));
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"\"\n"));

    // A format failure takes the number out of the used list.
    sb.Write("/tmp/usbguidtab", "sdb=\"GUID-B\"\n");
    MountedAs3();
    // The failure is injected at mkfs, after partitioning, so the number has already been reserved
    // and must be removed from the used list.
    sb.Write("/.sim/disktool.fail", "mkfs.reiserfs\n");
    EXPECT_EQ(-1, VEXOUSBVolInit("sdb"));
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"\"\n"));
    EXPECT_TRUE(Logged("/sbin/mkfs.reiserfs -f /dev/sdb1 failed(Error Code:"));
    EXPECT_TRUE(LockFree());

    // Backup formatting while another disk is on line, unregistrable.
    Status(USB_BKP_STATUS_ONLINE, "sdc");
    sb.Write("/tmp/usbguidtab", "");
    sb.Write("/proc/mounts", kSystemMounts);
    EXPECT_EQ(-1, VEXOUSBBackupVolInit("sdb", 0));
    EXPECT_TRUE(LockFree());
}

// With another backup disk on line, sdb is formatted with partition 1 at a non-zero offset, but it
// is never mounted and no usbbackup share is written. It still receives number 1 with GUID-B.
TEST_F(UsbFormatTest, ABackupDiskBesideTheOnlineOneIsFormattedButNotMounted) {
    Status(USB_BKP_STATUS_ONLINE, "sdc");
    ASSERT_EQ(0, VEXOUSBBackupVolInit("sdb", 0));
    const std::vector<std::string> want = {
        "/sbin/sfdisk -M0 /dev/sdb",
        "/sbin/sfdisk -N2" + kEmpty,
        "/sbin/sfdisk -N3" + kEmpty,
        "/sbin/sfdisk -N4" + kEmpty,
        "/sbin/sfdisk -N1 -uS -q -f --no-reread -o16065 -z-1 -t83 -F /dev/sdb",
        "/sbin/mkfs.reiserfs -f /dev/sdb1",
    };
    EXPECT_EQ(want, DiskCalls());
    // Only the first 15 bytes of the identity sector are compared with the magic.
    EXPECT_EQ(std::string(USBBKP_UBDI_MAGIC, 15), IdSector().substr(0, 15));
    // Partition 1 starts behind the identity sector: a backup disk now.
    USBBKPUBDI ubdi;
    int fs = -1;
    // The new layout is recognised as a backup disk, and index 0 is reported back as file system
    // 0.
    EXPECT_EQ(0, USBBKPIsDevBkpDisk("sdb", &ubdi, &fs));
    EXPECT_EQ(0, fs);
    EXPECT_EQ("1=\"GUID-B\"\n", sb.Read("/usr/vexo/etc/usbno_guid.map"));
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"1\"\n"));
    EXPECT_EQ("", Section("/usr/vexo/etc/smb.conf", "usbbackup"));
    EXPECT_TRUE(LockFree());
}

// Index 1 makes vfat mounted on the usbbackup directory. Index 2 makes ext3 mounted on the volume
// root. In both cases the usbbackup share points at /volumeUSB1/usbbackup. Only the last two tool
// calls are compared.
TEST_F(UsbFormatTest, BackupDisksMountByFileSystem) {
    struct Case {
        int index;
        const char* mount;
        const char* mkfs;
    } cases[] = {
        {1, "mount -o utf8,umask=000,shortname=mixed -t vfat /dev/sdb1 /volumeUSB1/usbbackup",
         "/sbin/mkfs.vfat -F 32 /dev/sdb1"},
        {2, "mount -t ext3 /dev/sdb1 /volumeUSB1", "/sbin/mkfs.ext3 /dev/sdb1"},
    };
    for (const auto& c : cases) {
        sb.Write("/.sim/tools.log", "");
        sb.Write("/proc/mounts", kSystemMounts);
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        sb.Write("/usr/vexo/etc/usbno_guid.map", "");
        sb.Write("/tmp/usbdiskapplying", "");
        ASSERT_EQ(0, VEXOUSBBackupVolInit("sdb", c.index)) << c.index;
        const std::vector<std::string> calls = DiskCalls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(c.mkfs, calls[calls.size() - 2]);
        EXPECT_EQ(c.mount, calls.back());
        const std::string sec = Section("/usr/vexo/etc/smb.conf", "usbbackup");
        EXPECT_TRUE(Has(sec, "\tpath=/volumeUSB1/usbbackup\n")) << sec;
        EXPECT_TRUE(Has(sec, "\tread list=nobody,admin,nobody\n")) << sec;
        // The comment value is accepted whether or not it is quoted.
        EXPECT_TRUE(Has(sec, "\tcomment=\"Kingfish Corp\"\n") || Has(sec, "\tcomment=Kingfish Corp\n")) << sec;
        VEXOUSBVOLINFO v;
        ASSERT_EQ(0, VEXODiskUSBDevGetVolInfo("sdb", &v));
        EXPECT_STREQ("usbbackup", v.szShare);
        EXPECT_STREQ("/volumeUSB1/usbbackup", v.szSharePath);
        // Unmounting ends each case, so the next one starts from an unmounted disk.
        ASSERT_EQ(0, VEXOUSBVolUnMount("sdb", 0));
    }
}

// Indexes 3 and -1 are out of range, "ntfs" is not accepted as a backup file system, and a null
// name is refused; each is reported as VLIB_ERR_BAD_PARAM.
TEST_F(UsbFormatTest, BadArgumentsAndDisksInUseRunNothing) {
    int n = 0;
    EXPECT_EQ(-1, VEXOUSBBackupVolInit("sdb", 3));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_EQ(-1, VEXOUSBBackupVolInit("sdb", -1));
    EXPECT_EQ(-1, VEXOUSBBackupVolMount("sdb", "ntfs", 1, &n, 0));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_EQ(-1, VEXOUSBVolInit(nullptr));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());

    struct Case {
        const char* mdstat;
        const char* mounts;
    } cases[] = {
        {"md2 : active raid1 sda3[0] sdb3[1]\n", ""},
        {"", "/dev/sdb1 /volume2 ext3 rw 0 0\n"},
        {"", "/dev/sdb2 / ext3 rw 0 0\n"},
    };
    for (const auto& c : cases) {
        sb.Write("/proc/mdstat", c.mdstat);
        sb.Write("/proc/mounts", std::string(kSystemMounts) + c.mounts);
        for (int (*fn)(const char*) : {VEXOUSBVolInit, VEXOUSBVolInitFAT}) {
            // The error is cleared before each call, so the BAD_PARAM checked afterwards must come
            // from that call.
            VLIBErrSet(0);
            EXPECT_EQ(-1, fn("sdb"));
            EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
        }
        // Backup formatting, given the name as /dev/sdb here, is refused in each of these cases
        // too.
        EXPECT_EQ(-1, VEXOUSBBackupVolInit("/dev/sdb", 2));
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    // None of the refusals above may have started any tool.
    EXPECT_TRUE(sb.ToolCalls().empty());
}

}  // namespace
