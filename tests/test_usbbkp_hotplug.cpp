// USB backup disks plugged in and pulled out: who holds the backup role,
// the take-over, duplicates of the running set, the cancelled task and the
// hand-over to another backup disk or to the external SATA disk.
#include <signal.h>
#include <sys/file.h>

#include <cstring>
#include <string>
#include <vector>

#include "lockholder.h"
#include "usbdisk_fixture.h"
#include "vexo_usbbkp.h"
#include "vexo_usbdisk.h"
#include "vlib_err.h"

namespace {

using vexo::test::Has;

// Drives the USB backup hot-plug calls against a fixture that fakes disks, mounts and settings
// files, then reads the backup record back with Record to see who holds the role. SetUp makes kId
// the local backup id and registers sdb's bus and GUID. OnLineSdb stages sdb as the mounted holder
// with chosen status flags, and each test then plugs in sdg, pulls sdb or changes a status. The
// case tables share one fixture, so each case first restages the record and most of the files it
// reads.
const std::string kId = "0123456789abcdef0123456789a";  // 27 characters
constexpr const char* kBusG = "/proc/bus/usb/001/009";

class UsbBkpHotPlugTest : public vexo::test::UsbDiskTest {
protected:
    void SetUp() override {
        UsbDiskTest::SetUp();
        // The disks later get the same kId through BackupDisk, so by default every plugged disk
        // belongs to the local backup set.
        sb.Write("/etc/vexoinfo.conf", "defshare=\"public\"\nmaxshares=\"256\"\nusbbkpid=\"" + kId + "\"\n");
        sb.Write("/tmp/usbtab", "sdb=\"/proc/bus/usb/001/004\"\n");
        sb.Write("/tmp/usbguidtab", "sdb=\"GUID-B\"\n");
    }
    // sdb: the on-line backup disk, mounted with number 1.
    void OnLineSdb(unsigned flags) {
        // Number 1 is claimed twice, by the GUID map and by used="1" in /tmp/usbdiskapplying, so
        // the next disk is expected at /volumeUSB2. The 7 is the record value that the pull-out
        // test expects to survive a cancelled task.
        BackupDisk("sdb", kId);
        sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n");
        sb.Write("/usr/vexo/etc/usbno_guid.map", "1=\"GUID-B\"\n");
        sb.Write("/tmp/usbdiskapplying", "used=\"1\"\n");
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n[usbbackup]\n\tpath=/volumeUSB1/usbbackup\n");
        Status(flags, "sdb", 7);
    }
};

TEST_F(UsbBkpHotPlugTest, PlugInAgainstTheOnLineDisk) {
    struct Case {
        const char* name;
        unsigned flags;  // before: 0 none on line, else sdb with these flags
        const char* local;
        unsigned after;
        const char* holder;
        bool mounted, idCleared;
    } cases[] = {
        {"none on line", 0, kId.c_str(), USB_BKP_STATUS_ONLINE, "sdg", true, false},
        {"same id, idle", USB_BKP_STATUS_ONLINE, kId.c_str(), USB_BKP_STATUS_ONLINE, "sdg", true, false},
        {"same id, running", USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, kId.c_str(),
         USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, "sdb", false, true},
        {"other id", USB_BKP_STATUS_ONLINE, "another-set", USB_BKP_STATUS_ONLINE, "sdb", false, false},
        {"no local id", USB_BKP_STATUS_ONLINE, "", USB_BKP_STATUS_ONLINE, "sdb", false, false},
    };
    for (const auto& c : cases) {
        OnLineSdb(c.flags);
        // With flags 0, sdb is staged first and then loses its mount and share, but used="1" is
        // left behind; that is why sdg still lands on number 2 in "none on line".
        if (!c.flags) {
            sb.Write("/proc/mounts", kSystemMounts);
            sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        }
        // "another-set" and the empty id both differ from the kId written on sdg, so in those
        // cases sdb keeps the role.
        sb.Write("/etc/vexoinfo.conf", std::string("defshare=\"public\"\nmaxshares=\"256\"\nusbbkpid=\"") + c.local +
                                           "\"\n");
        BackupDisk("sdg", kId);
        const USBBKPUBDI ubdi = Ubdi("sdg");
        // sdg takes the role when nobody holds it or when an idle holder has the same id. A
        // running holder with the same id keeps the role and sdg's id is wiped as a duplicate. A
        // different or missing local id leaves sdg unmounted with its id intact.
        EXPECT_EQ(0, USBBKPHotPlugIn("sdg", kBusG, "GUID-G", &ubdi, 2, 0)) << c.name;
        const VEXOUSBBKPINFO r = Record();
        EXPECT_EQ(c.after, r.flags) << c.name;
        EXPECT_STREQ(c.holder, r.szDev) << c.name;
        const std::string mounts = sb.Read("/proc/mounts");
        EXPECT_EQ(c.mounted, Has(mounts, "/dev/sdg1 /volumeUSB")) << c.name << mounts;
        if (c.mounted) {
            EXPECT_TRUE(Has(Section("/usr/vexo/etc/smb.conf", "usbbackup"), "path=/volumeUSB2/usbbackup")) << c.name;
        }
        // The disk that lost the role is unmounted and keeps its number.
        const bool takeOver = c.flags == USB_BKP_STATUS_ONLINE && c.mounted;
        // takeOver is true only for "same id, idle". With flags 0 there was no sdb to unmount, so
        // sdb1 must still be mounted exactly when sdb was on line and kept the role.
        EXPECT_EQ(c.flags && !takeOver, Has(mounts, "/dev/sdb1 ")) << c.name;
        if (takeOver) {
            EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"1,2\"") ||
                        Has(sb.Read("/tmp/usbdiskapplying"), "used=\"2,1\""))
                << sb.Read("/tmp/usbdiskapplying");
        }
        // Ubdi is read again after the call, so this sees what is now on the disk, not the copy
        // that was passed in.
        EXPECT_EQ(c.idCleared, Ubdi("sdg").szBkpID[0] == '\0') << c.name;
        // The bus path, the GUID and the success mark for sdg are recorded, and the lock is
        // released, in all five cases whatever happens to the role.
        EXPECT_TRUE(Has(sb.Read("/tmp/usbtab"), "sdg=\"/proc/bus/usb/001/009\"")) << c.name;
        EXPECT_TRUE(Has(sb.Read("/tmp/usbguidtab"), "sdg=\"GUID-G\"")) << c.name;
        EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "sdg=\"success\"")) << c.name;
        EXPECT_TRUE(LockFree()) << c.name;
    }
}

TEST_F(UsbBkpHotPlugTest, IdsAreComparedOverTwentyEightBytes) {
    // An unterminated id on the disk still equals the local one's 28 bytes.
    const std::string full(28, 'k');
    sb.Write("/etc/vexoinfo.conf", "defshare=\"public\"\nmaxshares=\"256\"\nusbbkpid=\"" + full + "\"\n");
    // Only a running holder turns a match into an id wipe, so the empty id at the end proves the
    // two ids compared equal.
    OnLineSdb(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING);
    sb.Write("/etc/vexoinfo.conf", "defshare=\"public\"\nmaxshares=\"256\"\nusbbkpid=\"" + full + "\"\n");
    BackupDisk("sdg", full + "trailing bytes");
    const USBBKPUBDI ubdi = Ubdi("sdg");
    EXPECT_EQ(0, USBBKPHotPlugIn("sdg", kBusG, "GUID-G", &ubdi, 2, 0));
    EXPECT_EQ('\0', Ubdi("sdg").szBkpID[0]);  // a duplicate of the running set
}

TEST_F(UsbBkpHotPlugTest, FailuresAfterTheLockStillEndInSuccess) {
    BackupDisk("sdg", kId);
    const USBBKPUBDI ubdi = Ubdi("sdg");
    // With the semop fault the call returns -1, yet sdg is still marked success, the lock is free
    // and nothing is mounted.
    sb.InjectFault("ipc.semop");
    EXPECT_EQ(-1, USBBKPHotPlugIn("sdg", kBusG, "GUID-G", &ubdi, 2, 0));
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "sdg=\"success\""));
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(Calls("mount").empty());
}

TEST_F(UsbBkpHotPlugTest, BadAgentValuesWriteNothing) {
    BackupDisk("sdg", kId);
    const USBBKPUBDI ubdi = Ubdi("sdg");
    const std::string before = sb.Read("/tmp/usbtab");
    struct Case {
        const char *dev, *bus, *guid;
    } cases[] = {{"sdg0000x", kBusG, "GUID-G"}, {"sdg", kBusG, "G\nsdb=x"}, {"sdg", "/a=b", "GUID-G"}};
    for (const auto& c : cases) EXPECT_EQ(-1, USBBKPHotPlugIn(c.dev, c.bus, c.guid, &ubdi, 2, 0)) << c.guid;
    // After the refusals, usbtab is byte-for-byte unchanged and /tmp/usbdiskapplying is not even
    // created.
    EXPECT_EQ(before, sb.Read("/tmp/usbtab"));
    EXPECT_FALSE(sb.Exists("/tmp/usbdiskapplying"));
}

TEST_F(UsbBkpHotPlugTest, PullOutOfTheOnLineDiskDuringABackup) {
    struct Case {
        const char* name;
        bool secondUsb, sata;
        unsigned after;
        const char* holder;
        const char* mount;  // where the new holder is mounted
    } cases[] = {
        {"nobody takes over", false, false, 0, "sdb", nullptr},
        {"another USB backup disk", true, false, USB_BKP_STATUS_ONLINE, "sdc", "/dev/sdc1 /volumeUSB"},
        {"the SATA disk", false, true, USB_BKP_STATUS_ONLINE, "hdc", "/dev/hdc1 /volumeSATA "},
    };
    for (const auto& c : cases) {
        // sdb holds the role with four status bits set, and the task pid 4321 is listed as a live
        // process.
        OnLineSdb(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_FORMATTING |
                  USB_BKP_STATUS_INITIATING);
        sb.Write(SZF_USBBKP_PID, "4321\n");
        sb.Write("/.sim/processes", "4321\n");
        sb.Write("/.sim/signals", "");
        // sdc and hdc device nodes left by an earlier case are removed, so only the disk this case
        // adds can take over.
        unlink(sb.P("/dev/sdc").c_str());
        unlink(sb.P("/dev/hdc").c_str());
        sb.Write("/tmp/usbtab", "sdb=\"/proc/bus/usb/001/004\"\nsdc=\"/proc/bus/usb/001/005\"\n");
        sb.Write("/tmp/usbguidtab", "sdb=\"GUID-B\"\nsdc=\"GUID-C\"\n");
        if (c.secondUsb) BackupDisk("sdc", kId);
        if (c.sata) BackupDisk("hdc", kId);
        // SIGUSR1 reaches 4321 in all three cases. With no other backup disk, the flags drop to 0
        // while sdb's name and value 7 stay. With sdc or the SATA disk hdc present, that disk
        // becomes the on-line holder and is mounted.
        EXPECT_EQ(0, USBBKPHotPullOut("sdb")) << c.name;
        EXPECT_TRUE(Has(sb.Read("/.sim/signals"), "4321 " + std::to_string(SIGUSR1))) << c.name;
        const VEXOUSBBKPINFO r = Record();
        EXPECT_EQ(c.after, r.flags) << c.name;
        EXPECT_STREQ(c.holder, r.szDev) << c.name;
        if (!c.mount) {
            EXPECT_EQ(7, r.value1) << c.name;  // the task's values survive
        } else {
            EXPECT_TRUE(Has(sb.Read("/proc/mounts"), c.mount)) << c.name << sb.Read("/proc/mounts");
        }
        // sdb is unmounted and its usbtab line removed whichever way the hand-over went.
        EXPECT_FALSE(Has(sb.Read("/proc/mounts"), "/dev/sdb1")) << c.name;
        EXPECT_FALSE(Has(sb.Read("/tmp/usbtab"), "sdb=")) << c.name;
    }
}

TEST_F(UsbBkpHotPlugTest, ChangeAndCleanStatus) {
    struct Case {
        const char* name;
        bool clean;  // USBBKPCleanStatus instead of USBBKPChangeStatus
        bool backupDisk;
        int present;
        unsigned flags;
        const char* holder;
        unsigned after;
        const char* afterHolder;
    } cases[] = {
        {"backup disk comes, none on line", false, true, 1, 0, "", USB_BKP_STATUS_ONLINE, "sdg"},
        {"backup disk comes, another on line", false, true, 1, USB_BKP_STATUS_ONLINE, "sdb", USB_BKP_STATUS_ONLINE,
         "sdb"},
        {"plain disk comes", false, false, 1, 0, "", 0, ""},
        {"holder leaves", false, true, 0, USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, "sdg", 0, ""},
        {"another disk leaves", false, true, 0, USB_BKP_STATUS_ONLINE, "sdb", USB_BKP_STATUS_ONLINE, "sdb"},
        {"clean the holder", true, true, 0, USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING, "sdg", 0, ""},
        {"clean another disk", true, true, 0, USB_BKP_STATUS_ONLINE, "sdb", USB_BKP_STATUS_ONLINE, "sdb"},
    };
    for (const auto& c : cases) {
        // sdg is either a backup disk carrying kId or a plain one-partition image, and the plain
        // one never gains the role.
        if (c.backupDisk)
            BackupDisk("sdg", kId);
        else
            vexo::test::DiskImage("sdg", 8 * vexo::test::kGiB, {{0x83, 63, 1000000}});
        Status(c.flags, c.holder, 7);
        // present=1 gives sdg the role only if it is a backup disk and nothing is on line.
        // present=0, like CleanStatus, zeroes the record only when sdg is the holder, even
        // mid-backup, and leaves another holder alone.
        EXPECT_EQ(0, c.clean ? USBBKPCleanStatus("sdg") : USBBKPChangeStatus("sdg", c.present)) << c.name;
        const VEXOUSBBKPINFO r = Record();
        EXPECT_EQ(c.after, r.flags) << c.name;
        EXPECT_STREQ(c.afterHolder, r.szDev) << c.name;
    }
    // A null name and an over-long name are both rejected with -1.
    EXPECT_EQ(-1, USBBKPChangeStatus(nullptr, 1));
    EXPECT_EQ(-1, USBBKPCleanStatus("sdg0000x"));
}

}  // namespace
