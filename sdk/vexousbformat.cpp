// USB disk formatting: one partition over the whole disk, a file system, and
// the volume mounted and exported again; backup disks get their partition at
// sector 16065 behind a fresh identity sector and are mounted as
// "usbbackup" only when no other disk is the on-line backup disk.
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_usbbkp.h"
#include "vexo_usbdisk.h"
#include "vexo_usbno.h"
#include "vexo_voltree.h"
#include "vexousbdisk_int.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"

namespace {

using vexo::Log;
namespace ud = vexo::usbdisk;

// The USB id map lock taken exclusive and non-blocking; FileLock is also given VLIB_LOCK_TIMEOUT.
constexpr unsigned kLockTake = VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB;
constexpr const char* kSfdisk = "/sbin/sfdisk";
constexpr const char* kFatOptions = "utf8,umask=000,shortname=mixed";
// Mount type for each file-system index; BackupInit checks fsIndex is 0 to 2 before indexing it
// here.
const char* const kBackupFs[] = {"reiserfs", "vfat", "ext3"};

// Records the error code and returns -1, so a failure path can end with a single return statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

std::string Dev(const std::string& name) { return "/dev/" + name; }
// The number is appended straight to SZ_USB_MOUNT_DIR; number 3 gives SZ_USB_MOUNT_DIR followed by
// "3".
std::string UsbMountDir(int n) { return SZ_USB_MOUNT_DIR + std::to_string(n); }


// Checked before anything is unmounted or partitioned: a wrong name must
// never reach an internal disk.
bool Formattable(const char* dev, std::string* name, const char* fn) {
    if (!dev || !ud::DevName(dev, name)) {
        Log(LOG_ERR, "%s(%d): bad device name", fn, __LINE__);
        return false;
    }
    // GuidAcceptable writes its own syslog line, so no second one is logged here.
    if (!ud::GuidAcceptable(*name)) return false;
    if (vexo::DiskInUse(*name)) {
        Log(LOG_ERR, "%s(%d): %s is in use by the system and is never formatted", fn, __LINE__, name->c_str());
        return false;
    }
    return true;
}

// Takes the number out of the used list when the call failed before the
// volume was mounted again.
struct UsedNumber {
    // 0 means no number was registered, and the destructor then does nothing.
    int number = 0;
    // Set once the volume is mounted again; a later export failure then keeps the number in the
    // used list.
    bool mounted = false;
    ~UsedNumber() {
        // Runs on every return from the init functions, so each early failure after TakeDisk gives
        // the number back.
        if (number > 0 && !mounted) VEXOIModifyUSBUsedList(number, 1);
    }
};

// Unmounts a mounted disk and registers its number again under the USB id
// map lock. *n in: the number from the facts (0 none); out: the number.
int Renumber(const std::string& dev, bool mounted, bool lockAnyway, int* n, const char* fn) {
    // An unmounted disk without lockAnyway is renumbered without the lock, and only when a number
    // is known.
    if (!mounted && !lockAnyway) {
        if (*n > 0 && VEXOUSBRegisterPostFixNumberEx(dev.c_str(), n, nullptr, 0, *n) < 0) return -1;
        return 0;
    }
    // The lock covers both the unmount and the registration, so the map never sees the disk half
    // moved.
    vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", fn, __LINE__);
        return Fail(VLIB_ERR_LOCK);
    }
    if (mounted && VEXOUSBVolUnMount(dev.c_str(), 0) < 0) return -1;
    // With lockAnyway the disk is registered even when no number is known (*n 0).
    if ((*n > 0 || lockAnyway) && VEXOUSBRegisterPostFixNumberEx(dev.c_str(), n, nullptr, 0, *n) < 0) return -1;
    // Released explicitly so that an unlock failure is reported as VLIB_ERR_UNLOCK rather than
    // ignored.
    if (lock.Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    return 0;
}

// Renumber with the number and mount state from the disk's facts.
int TakeDisk(const std::string& dev, bool lockAnyway, int* n, const char* fn) {
    VEXOUSBVOLINFO info;
    bool mounted = false;
    // When the facts cannot be read, *n keeps the caller's value and the disk counts as unmounted.
    if (VEXODiskUSBDevGetVolInfo(dev.c_str(), &info) == 0) {
        *n = ud::NumberOfDescription(info.szDescription);
        // A non-empty mount point in the facts is the only test for "mounted".
        mounted = info.szMountPoint[0] != '\0';
    }
    return Renumber(dev, mounted, lockAnyway, n, fn);
}

int ShareDiskInit(const char* szDev, bool fat, const char* fn) {
    int fsIndex = USB_FS_VFAT;
    std::string fsName = "vfat";
    if (!fat) {
        char fs[16] = {0};
        // A result of 1 or less counts as no default, and reiserfs is used.
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_DEFAULT_FS, fs, sizeof fs, 0) <= 1)
            strcpy(fs, "reiserfs");
        // Only reiserfs and ext3 are accepted from the defaults file; anything else stops before
        // the disk is touched.
        if (strcmp(fs, "reiserfs") != 0 && strcmp(fs, "ext3") != 0) {
            Log(LOG_ERR, "%s:%d(%s) UNKNOWN FSTYPE, not reiserfs, ext3.", "sdk/vexousbformat", __LINE__, fn);
            return -1;
        }
        fsName = fs;
        fsIndex = fsName == "ext3" ? USB_FS_EXT3 : USB_FS_REISERFS;
    }
    std::string dev;
    if (!szDev || !Formattable(szDev, &dev, fn)) return Fail(VLIB_ERR_BAD_PARAM);
    UsedNumber used;
    // lockAnyway is false here: the lock is taken only when the disk is mounted.
    if (TakeDisk(dev, false, &used.number, fn) < 0) return -1;
    // FAT empties partitions 1 to 4 and gets type "b"; the other file systems empty 2 to 4 and get
    // "83". Both put partition 1 at start "0".
    if (ud::Repartition(dev, fat ? 1 : 2, "0", fat ? "b" : "83", fn) < 0) return -1;
    if (ud::Format(dev, fsIndex, fn) < 0) return -1;
    const int n = used.number;
    if (fat) {
        // The export argument 1 lets the mount call export the FAT volume, so no separate export
        // follows.
        if (VEXOUSBVolMountEx(dev.c_str(), "vfat", 1, nullptr, n) < 0) {
            Log(LOG_ERR, "(%d)VEXOUSBVolMount(%s, \"vfat\")failed. (0X%X)", __LINE__, dev.c_str(),
                unsigned(VLIBErrGet()));
            return -1;
        }
        used.mounted = true;
        return 0;
    }
    // got is filled with the number the mount used, which names the share and its path.
    int got = n;
    if (VEXOUSBVolMountEx(dev.c_str(), fsName.c_str(), 0, &got, n) < 0) {
        Log(LOG_ERR, "(%d)Failed to mount the device: %s", __LINE__, ud::LastCommand().c_str());
        return -1;
    }
    used.mounted = true;
    // With got 2 the share is SZ_USB_SHARE plus "2", on SZ_USB_SHARE below UsbMountDir(2).
    const std::string share = SZ_USB_SHARE + std::to_string(got);
    const std::string path = UsbMountDir(got) + "/" + SZ_USB_SHARE;
    if (VEXOIUSBVolExport(dev.c_str(), share.c_str(), path.c_str(), 0) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOIUSBVolExport failed", fn, __LINE__);
        return -1;
    }
    return 0;
}

int BackupInit(const char* szDev, int fsIndex) {
    const char* fn = "VEXOUSBBackupVolInit";
    std::string dev;
    // fsIndex outside 0 to 2 is refused here, before kBackupFs is indexed.
    if (!szDev || fsIndex < 0 || fsIndex > 2 || !Formattable(szDev, &dev, fn)) return Fail(VLIB_ERR_BAD_PARAM);
    VEXOUSBBKPINFO status;
    memset(&status, 0, sizeof status);
    if (VEXOUSBGetBackupInfo(&status) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOUSBGetBackupInfo failed", fn, __LINE__);
        return -1;
    }
    // The comparison is bounded by the field size because szDev may be unterminated.
    const bool other = (status.flags & USB_BKP_STATUS_ONLINE) &&
                       strncmp(status.szDev, dev.c_str(), sizeof status.szDev) != 0;
    UsedNumber used;
    // When another disk is on line, the lock is taken and the disk is registered even if it is not
    // mounted.
    if (TakeDisk(dev, other, &used.number, fn) < 0) return -1;
    // The backup partition starts at USBBKP_PART1_START instead of 0, leaving room in front of it
    // for the identity mark.
    if (ud::Repartition(dev, 2, std::to_string(USBBKP_PART1_START), fsIndex == USB_FS_VFAT ? "b" : "83", fn) < 0)
        return -1;
    if (ud::Format(dev, fsIndex, fn) < 0) return -1;
    // The mark is written only after mkfs has succeeded on partition 1.
    if (USBBKPInitUBDIToDev(dev.c_str()) < 0) {
        Log(LOG_ERR, "%s(%d): Init usbbackup mark failed", fn, __LINE__);
        return -1;
    }
    // The disk is not mounted as "usbbackup" while another disk holds that role.
    if (other) {
        used.mounted = true;  // formatted and numbered, left for the on-line disk's owner
        return 0;
    }
    int n = used.number;
    // The public entry point is called, so the device name and file-system name are checked again
    // before mounting.
    if (VEXOUSBBackupVolMount(dev.c_str(), kBackupFs[fsIndex], 0, &n, used.number) < 0) {
        Log(LOG_ERR, "(%d)Failed to mount the device: %s", __LINE__, ud::LastCommand().c_str());
        return -1;
    }
    used.mounted = true;
    // The backup share is exported read-write with "admin" passed as an argument.
    const std::string path = UsbMountDir(n) + "/" + SZ_USB_BACKUP_SHARE;
    if (VEXOIUSBVolExportEx(dev.c_str(), SZ_USB_BACKUP_SHARE, path.c_str(), VEXO_SHARE_RW, nullptr, "admin", nullptr,
                            nullptr) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOIUSBVolExportEx failed", fn, __LINE__);
        return -1;
    }
    return 0;
}

int BackupMount(const std::string& dev, const char* fsName, int blExport, int* pNumber, int number) {
    const bool vfat = strcmp(fsName, "vfat") == 0;
    char previous[64] = {0};
    int n = 0;
    // previous receives the map's old value; the roll-back below restores it if the mount fails.
    if (ud::RegisterForMount(dev, number, &n, previous, __func__) < 0) return -1;
    if (pNumber) *pNumber = n;
    const std::string sharePath = UsbMountDir(n) + "/" + SZ_USB_BACKUP_SHARE;
    // vfat is mounted directly on the share path; other file systems are mounted on the numbered
    // directory, with the share below it.
    const std::string mountPoint = vfat ? sharePath : UsbMountDir(n);
    bool ok = false;
    // The loop runs once: each break skips to the roll-back with ok still false.
    do {
        if (!ud::PrepareMountPoint(mountPoint, __func__, false)) break;
        std::vector<std::string> argv = {"/bin/mount"};
        if (vfat) argv.insert(argv.end(), {"-o", kFatOptions});
        // The first partition is always mounted, e.g. /dev/sdb1 for "sdb".
        argv.insert(argv.end(), {"-t", fsName, Dev(dev) + "1", mountPoint});
        if (ud::Command(argv) != 0) {
            VLIBErrSet(VLIB_ERR_EXTERNAL_MOUNT);
            ud::LogCommandFailure(__func__, __LINE__);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        if (VEXOUSBRollBackPostFixNumberMap(n, previous) < 0)
            Log(LOG_ERR, "%s(%d): VEXOUSBRollBackPostFixNumberMap(%d, %s) failed", __func__, __LINE__, n, previous);
        return -1;
    }
    // An export failure after a successful mount returns -1 without rolling the map back or
    // unmounting.
    if (blExport && VEXOIUSBVolExportEx(dev.c_str(), SZ_USB_BACKUP_SHARE, sharePath.c_str(), VEXO_SHARE_RW, nullptr,
                                        "admin", nullptr, nullptr) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOIUSBVolExport failed", __func__, __LINE__);
        return -1;
    }
    VEXOIMacRemoveDb(sharePath.c_str(), vfat ? USB_FS_VFAT : 0, 0);
    return 0;
}

}  // namespace

namespace vexo {
namespace usbdisk {

// Reset the table, empty partitions [from, 4], create partition 1.
int Repartition(const std::string& dev, int from, const std::string& start, const char* type, const char* fn) {
    // Only the table reset and the creation of partition 1 are checked; the emptying steps in
    // between ignore their status.
    if (Command({kSfdisk, "-M0", Dev(dev)}) != 0) {
        LogCommandFailure(fn, __LINE__);
        return -1;
    }
    for (int k = from; k <= 4; ++k)
        Command({kSfdisk, "-N" + std::to_string(k), "-uS", "-q", "-f", "--no-reread", "-o0", "-z0", "-t0", "-F",
                     Dev(dev)});
    // The partition begins at start and is given the type passed in.
    if (Command({kSfdisk, "-N1", "-uS", "-q", "-f", "--no-reread", "-o" + start, "-z-1",
                     std::string("-t") + type, "-F", Dev(dev)}) != 0) {
        LogCommandFailure(fn, __LINE__);
        return -1;
    }
    return 0;
}

// mkfs of partition 1: reiserfs with -f, FAT32, ext3 without an option.
int Format(const std::string& dev, int fsIndex, const char* fn) {
    const std::string part = Dev(dev) + "1";
    std::vector<std::string> argv;
    // Any index other than VFAT or REISERFS is formatted as ext3.
    if (fsIndex == USB_FS_VFAT)
        argv = {"/sbin/mkfs.vfat", "-F", "32", part};
    else if (fsIndex == USB_FS_REISERFS)
        argv = {"/sbin/mkfs.reiserfs", "-f", part};
    else
        argv = {"/sbin/mkfs.ext3", part};
    if (Command(argv) != 0) {
        LogCommandFailure(fn, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace usbdisk
}  // namespace vexo

extern "C" {

int VEXOUSBVolInit(const char* szDev) {
    try {
        // Exceptions from the C++ helpers, such as string allocation failures, must not cross the
        // C API; they are reported as out of memory.
        return ShareDiskInit(szDev, false, __func__);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBVolInitFAT(const char* szDev) {
    try {
        return ShareDiskInit(szDev, true, __func__);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBBackupVolInit(const char* szDev, int fsIndex) {
    try {
        return BackupInit(szDev, fsIndex);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBBackupVolMount(const char* szDev, const char* szFsName, int blExport, int* pNumber, int number) {
    std::string dev;
    // Only the device name's form is checked, not whether the system uses the disk; the three
    // accepted names match kBackupFs.
    if (!szDev || !szFsName || !ud::DevName(szDev, &dev) ||
        (strcmp(szFsName, "reiserfs") != 0 && strcmp(szFsName, "vfat") != 0 && strcmp(szFsName, "ext3") != 0))
        return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return BackupMount(dev, szFsName, blExport, pNumber, number);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
