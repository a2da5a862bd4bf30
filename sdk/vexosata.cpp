// External SATA disk: its volume facts, and the disk-layout tests shared
// with the USB disk code (the appliance's own layout, the Apple-device
// partition rule, the one-partition sfdisk query, the superblock marks).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_service.h"
#include "vexo_usbbkp.h"
#include "vexo_usbno.h"
#include "vexo_voltree.h"
#include "vexo_sata.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_usb.h"
#include "vexousbdisk_int.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_linefile.h"
#include "vlib_lock.h"

namespace {

using vexo::Log;
namespace ud = vexo::usbdisk;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Apple products and the partition they are mounted from, in search order.
struct ApplePart {
    // Compared against the device's productId.
    int product;
    // Partition number returned by VEXOUSBAppleDevPartGet.
    int partition;
};
// Ends with a {0, 0} sentinel; the search stops there, and the first matching product wins.
constexpr ApplePart kApple[] = {{0x1201, 2}, {0x1203, 2}, {0x1204, 2}, {0x1209, 2}, {0x1202, 2}, {0x1205, 2},
                                {0x1300, 0}, {0x1301, 0}, {0x120A, 2}, {0x1260, 2}, {0, 0}};
constexpr int kAppleVendor = 0x05AC;

// A decimal or hexadecimal field with nothing after it.
bool ParseField(const std::string& text, int base, long long* out) {
    // Rejects empty text, trailing characters (*end), negative values and overflow (errno from
    // strtoll). For example, "1A" in base 16 gives 26, while "12x" in base 10 is rejected.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text.c_str(), &end, base);
    if (errno || *end || v < 0) return false;
    *out = v;
    return true;
}

// Exclusive, non-blocking take of the USB id-map lock, used by every table writer here.
constexpr unsigned kLockTake = VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB;
constexpr const char* kSataTab = "/tmp/satatab";
constexpr const char* kFatOptions = "utf8,umask=000,shortname=mixed";
constexpr const char* kNtfsOptions = "ro,nls=utf8,fmask=000,dmask=000";
// Indexed by fsIndex: 0 reiserfs, 1 vfat, 2 ext3, 3 ntfs. VEXOSATAMount tries them in this order.
const char* const kFsNames[] = {"reiserfs", "vfat", "ext3", "ntfs"};
// Event ids passed to VEXOLogSet for a mount, an unmount and a failed unmount.
constexpr long kEvMounted = 0x12300001, kEvUnmounted = 0x12300002, kEvUnmountFailed = 0x12300003;

std::string Dev(const std::string& name) { return "/dev/" + name; }

// The configured device name; false when the key is absent or is not a
// kernel disk name.
bool EsataName(std::string* name) {
    char buf[16] = {0};
    // A key result of 1 or less is treated as no configured name.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_ESATA_DISK_NAME, buf, sizeof buf, 0) <= 1) return false;
    if (!vexo::IsDiskName(buf)) {
        Log(LOG_ERR, "%s: %s is not a disk name", SZF_VEXO_INFO_DEFAULTS, SZK_ESATA_DISK_NAME);
        return false;
    }
    *name = buf;
    return true;
}

// Logs under SZ_SATA_DESC, with the share name as the only detail.
void Event(long id, const char* share) { VEXOLogSet(1, 1, id, SZ_SATA_DESC, share, "", ""); }


// Clears the online, running and initiating bits, and writes back only the flags field through
// USB_BKP_MASK_FLAGS. If the info cannot be read, nothing changes.
void SetOffLine() {
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBGetBackupInfo(&info) < 0) return;
    info.flags &= ~unsigned(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_INITIATING);
    VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS);
}

// The table line of a plugged-in disk; the file also holds the USB disks'
// used number list, so it is never rewritten without the lock.
int TabLine(const std::string& dev, const char* fn) {
    // A failure to mark the applying table "init" is only logged; a failure to write the satatab
    // line aborts.
    if (ud::SetTableKey(SZF_USB_DISK_APPLYING, dev, "init") < 0)
        Log(LOG_ERR, "%s(%d): set %s [%s=%s] failed(0X%X).", fn, __LINE__, SZF_USB_DISK_APPLYING, dev.c_str(), "init",
            unsigned(VLIBErrGet()));
    if (ud::SetTableKey(kSataTab, dev, "") < 0) {
        Log(LOG_ERR, "%s(%d): set %s [%s=%s] failed(0X%X).", fn, __LINE__, kSataTab, dev.c_str(), "",
            unsigned(VLIBErrGet()));
        return -1;
    }
    return 0;
}

// The result is ignored.
void Applied(const std::string& dev) { ud::SetTableKey(SZF_USB_DISK_APPLYING, dev, "success"); }

int VolMount(const std::string& dev, int fsIndex, int mode, int blExport) {
    // The system-layout test runs only for ext3 and reiserfs.
    const bool linuxFs = fsIndex == USB_FS_EXT3 || fsIndex == USB_FS_REISERFS;
    const bool system = linuxFs && VEXODiskIsSystemLayout(dev.c_str()) == 1;
    const std::string share = mode ? SZ_SATA_SHARE : SZ_SATA_BACKUP_SHARE;
    const std::string sharePath = std::string(SZ_SATA_MOUNT_DIR) + "/" + share;
    // A Linux filesystem that is not in the system layout mounts at SZ_SATA_MOUNT_DIR itself. The
    // system layout, FAT and NTFS mount on the share subdirectory.
    const std::string mountPoint = linuxFs && !system ? SZ_SATA_MOUNT_DIR : sharePath;
    // Clears any previous mount first. The result is ignored, so a disk that was not mounted still
    // proceeds.
    VEXOSATAVolUnMount(dev.c_str(), 0);
    if (!ud::PrepareMountPoint(mountPoint, __func__, true)) return -1;
    const char* fs = kFsNames[fsIndex];
    std::vector<std::string> argv;
    // A raw FAT disk mounts the whole device and any other FAT disk mounts partition 1; for "sdc"
    // that is /dev/sdc or /dev/sdc1.
    if (fsIndex == USB_FS_VFAT)
        argv = {"/bin/mount", "-o", kFatOptions, "-t", fs,
                VEXODiskIsRawFAT(dev.c_str()) == 1 ? Dev(dev) : Dev(dev) + "1", mountPoint};
    else if (fsIndex == USB_FS_NTFS)
        argv = {"/bin/mount", "-o", kNtfsOptions, "-t", fs, Dev(dev) + "1", mountPoint};
    else {
        argv = {"/bin/mount", "-t", fs};
        // The system layout mounts partition 3 read-only; the other Linux filesystems mount
        // partition 1 read-write.
        if (system) argv.insert(argv.end(), {"-o", "ro"});
        argv.insert(argv.end(), {Dev(dev) + (system ? "3" : "1"), mountPoint});
    }
    if (ud::Command(argv) != 0) {
        VLIBErrSet(VLIB_ERR_EXTERNAL_MOUNT);
        ud::LogCommandFailure(__func__, __LINE__);
        return -1;
    }
    if (blExport) {
        // Mode 1 exports SZ_SATA_SHARE. Mode 0 exports the backup share read-write for "admin".
        if (mode) {
            if (VEXOIUSBVolExport(dev.c_str(), SZ_SATA_SHARE, sharePath.c_str(), 1) < 0) {
                Log(LOG_ERR, "%s(%d): VEXOIUSBVolExport failed", __func__, __LINE__);
                return -1;
            }
        } else if (VEXOIUSBVolExportEx(dev.c_str(), SZ_SATA_BACKUP_SHARE, sharePath.c_str(), VEXO_SHARE_RW, nullptr,
                                       "admin", nullptr, "SATA Backup Disk") < 0) {
            Log(LOG_ERR, "%s(%d): VEXOIUSBVolExportEx failed", __func__, __LINE__);
            return -1;
        }
    }
    // Runs after every successful mount, whether or not the disk was exported.
    VEXOIMacRemoveDb(sharePath.c_str(), fsIndex, 1);
    return 0;
}

int VolUnMount(const std::string& dev, int forGood) {
    std::string esata;
    VEXOUSBVOLINFO info;
    // The device's info comes from the SATA reader only when it is the configured eSATA disk; any
    // other device uses the USB reader.
    const bool sata = EsataName(&esata) && esata == dev;
    if ((sata ? VEXOSATAGetVolInfo(dev.c_str(), &info) : VEXODiskUSBDevGetVolInfo(dev.c_str(), &info)) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOSATAGetVolInfo(%s) failed. (0x%X)", __func__, __LINE__, dev.c_str(),
            unsigned(VLIBErrGet()));
        return -1;
    }
    // A device that is not mounted returns 0 with nothing done.
    if (!info.szMountPoint[0]) return 0;
    if (info.szShare[0]) {
        char* names[] = {info.szShare};
        // The service is signalled only when the delete returns 1; other delete results continue
        // to the unmount.
        if (VEXOIShareDelete(names, 1, 1) == 1 && ErrServiceHup() < 0) {
            Log(LOG_ERR, "%s(%d): ErrServiceHup failed", __func__, __LINE__);
            return -1;
        }
    }
    // The database is removed only for a final unmount of a vfat volume.
    if (forGood == 1 && strcmp(info.szFsType, "vfat") == 0) VEXOIMacRemoveDb(info.szSharePath, USB_FS_VFAT, 1);
    const std::string part = Dev(dev) + (VEXODiskIsSystemLayout(dev.c_str()) == 1 ? "3" : "1");
    // Unmounts partition 3 or 1 first, and falls back to the whole disk if that fails.
    if (ud::Command({"/bin/umount", "-f", part, }) != 0) {
        Log(LOG_ERR, "%s(%d): %s failed(Error Code:%s) will try to unmount the whole disk later.", __func__, __LINE__,
            ud::LastCommand().c_str(), strerror(errno));
        if (ud::Command({"/bin/umount", "-f", Dev(dev)}) != 0) {
            ud::LogCommandFailure(__func__, __LINE__);
            return -1;
        }
    }
    // Only an empty share directory goes; a disk still mounted below keeps it.
    if (info.szSharePath[0] && rmdir(vexo::Path(info.szSharePath).c_str()) != 0)
        Log(LOG_ERR, "%s(%d): /bin/rmdir %s failed(Error Code:%s)", __func__, __LINE__, info.szSharePath,
            strerror(errno));
    return 0;
}

int VolInit(const std::string& dev, int fsIndex, int mode) {
    bool other = false;
    if (mode == 0) {
        VEXOUSBBKPINFO status;
        memset(&status, 0, sizeof status);
        if (VEXOUSBGetBackupInfo(&status) < 0) {
            Log(LOG_ERR, "%s(%d): VEXOUSBGetBackupInfo failed", "VEXOSATAVolInit", __LINE__);
            return -1;
        }
        // Set when the backup is online and held by a different disk. The disk is still formatted,
        // but it is not mounted.
        other = (status.flags & USB_BKP_STATUS_ONLINE) && ud::BackupHolder(status) != dev;
    }
    VEXOUSBVOLINFO info;
    if (VEXOSATAGetVolInfo(dev.c_str(), &info) == 0 && info.szMountPoint[0] &&
        VEXOSATAVolUnMount(dev.c_str(), 0) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOSATAVolUnMount failed", "VEXOSATAVolInit", __LINE__);
        return -1;
    }
    // Backup mode starts partition 1 at USBBKP_PART1_START, otherwise "0". The type is "b" for
    // vfat and "83" for the others. Formatting runs only after repartitioning succeeds.
    if (ud::Repartition(dev, 2, mode == 0 ? std::to_string(USBBKP_PART1_START) : "0",
                        fsIndex == USB_FS_VFAT ? "b" : "83", "VEXOSATAVolInit") < 0 ||
        ud::Format(dev, fsIndex, "VEXOSATAVolInit") < 0)
        return -1;
    // The backup mark is written only in mode 0, and before the mount.
    if (mode == 0 && USBBKPInitUBDIToDev(dev.c_str()) < 0) {
        Log(LOG_ERR, "%s(%d): Init usbbackup mark failed", "VEXOSATAVolInit", __LINE__);
        return -1;
    }
    // Leaves the new disk unmounted so the current holder keeps the backup.
    if (other) return 0;
    if (VEXOSATAVolMount(dev.c_str(), fsIndex, mode, 1) < 0) {
        Log(LOG_ERR, "(%d)Failed to mount the device: %s", __LINE__, ud::LastCommand().c_str());
        return -1;
    }
    return 0;
}

int HotPlugIn(const std::string& dev, const USBBKPUBDI* ubdi, int fsIndex) {
    const char* fn = "VEXOSATAHotPlugIn";
    // The table line is written first; if that fails, nothing else runs.
    if (TabLine(dev, fn) < 0) return -1;
    VEXOUSBBKPINFO status;
    memset(&status, 0, sizeof status);
    if (VEXOUSBGetBackupInfo(&status) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOUSBGetBackupInfo() error", fn, __LINE__);
        return -1;
    }
    std::string prev;
    if (status.flags & USB_BKP_STATUS_ONLINE) {
        char local[USBBKP_BKPID_SIZE + 1] = {0};
        if (USBBKPGetBkpIDFromLocal(local, sizeof local) < 0) {
            Log(LOG_ERR, "%s(%d): USBBKPGetBkpIDFromLocal() error", fn, __LINE__);
            return -1;
        }
        // A different backup id means the disk belongs to another backup set. It is left unmounted
        // and the call still succeeds.
        if (!ud::SameBkpId(local, ubdi->szBkpID)) return 0;
        // While a backup runs, the disk's id is cleared and the disk is not mounted.
        if (status.flags & USB_BKP_STATUS_RUNNING) {
            ud::ClearBackupId(dev, fn);
            return 0;
        }
        prev = ud::BackupHolder(status);
    }
    // The new disk is set online before the previous holder is unmounted.
    if (ud::SetBackupOnLine(dev) < 0) return -1;
    if (!prev.empty() && prev != dev) ud::UnmountBackupHolder(prev);
    if (VEXOSATAVolMount(dev.c_str(), fsIndex, 0, 1) < 0) {
        Log(LOG_ERR, "%s: failed to VEXOSATAVolMount. Set %s off-line.", fn, dev.c_str());
        SetOffLine();
        // When another disk held the backup, the role is handed on through
        // USBBKPSetAlternativeBkpDisk.
        if (!prev.empty()) USBBKPSetAlternativeBkpDisk(dev.c_str());
        return -1;
    }
    // The initiating bit is set only after a successful mount.
    if (VEXOUSBSetBackupInfoStatus(USB_BKP_STATUS_INITIATING, 1) < 0) {
        Log(LOG_ERR, "%s: failed to VEXOUSBSetBackupInfoStatus. clear the USB_BKP_STATUS_INITIATING bit of %s.", fn,
            dev.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

namespace vexo {
namespace usbdisk {

int SetTableKey(const char* file, const std::string& key, const std::string& value) {
    // The lock is held across the write, and Release is called explicitly so an unlock failure can
    // be reported. Lines are written as key="value".
    vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", __func__, __LINE__);
        return Fail(VLIB_ERR_LOCK);
    }
    if (VLIBFileSetKeyValue(file, key.c_str(), value.c_str(), "%s=\"%s\"\n") < 0) return -1;
    if (lock.Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    return 0;
}

void UnmountBackupHolder(const std::string& prev) {
    VEXOUSBVOLINFO info;
    std::string esata;
    // The eSATA disk goes through the SATA calls. Any other disk is treated as USB, and its used
    // number is freed.
    if (EsataName(&esata) && esata == prev) {
        if (VEXOSATAGetVolInfo(prev.c_str(), &info) == 0 && info.szMountPoint[0]) VEXOSATAVolUnMount(prev.c_str(), 0);
        return;
    }
    if (VEXODiskUSBDevGetVolInfo(prev.c_str(), &info) < 0 || !info.szMountPoint[0]) return;
    // The number is read before the unmount and released only if the unmount succeeds and the
    // number is positive.
    const int number = ud::NumberOfDescription(info.szDescription);
    if (VEXOUSBVolUnMount(prev.c_str(), 0) == 0 && number > 0) VEXOIModifyUSBUsedList(number, 0);
}

}  // namespace usbdisk
}  // namespace vexo

extern "C" {

int VEXODiskSfdiskPartGet(int partition, const char* szDev, int* pStart, int* pTypeId) {
    std::string name;
    if (partition < 1 || !szDev || !ud::DevName(szDev, &name)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::string out;
        vexo::RunOptions o;
        // -N limits the listing to the one partition, and -uS reports sectors.
        o.argv = {"/sbin/sfdisk", "-l", "-uS", "-N" + std::to_string(partition), vexo::Path("/dev/" + name)};
        o.captureOut = &out;
        if (vexo::Run(o) < 0) return -1;
        // Only the first output line is parsed, capped at 63 characters.
        std::string line = out.substr(0, out.find('\n')).substr(0, 63);
        // The type must be followed by a blank or tab.
        std::vector<std::string> fields;
        size_t at = 0;
        bool typeEnded = false;
        while (at < line.size()) {
            const size_t begin = line.find_first_not_of(" \t", at);
            if (begin == std::string::npos) break;
            size_t end = line.find_first_of(" \t", begin);
            if (end == std::string::npos) end = line.size();
            fields.push_back(line.substr(begin, end - begin));
            // typeEnded records whether a separator followed the fifth field within the capped
            // line.
            if (fields.size() == 5) typeEnded = end < line.size();
            at = end;
        }
        long long start = 0, size = 0, type = 0;
        // Field 1 is the start, field 3 the size and field 4 the hexadecimal type. For "/dev/sdc1
        // 63 273104 273042 83 Linux", the call returns 273042, with start 63 and type 0x83.
        if (fields.size() < 5 || !typeEnded || !ParseField(fields[1], 10, &start) ||
            !ParseField(fields[3], 10, &size) || !ParseField(fields[4], 16, &type) || start > INT_MAX ||
            type > 0xFF)
            return -1;
        if (pStart) *pStart = int(start);
        if (pTypeId) *pTypeId = int(type);
        // A size above INT_MAX is clamped to INT_MAX.
        return size > INT_MAX ? INT_MAX : int(size);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXODiskIsSystemLayout(const char* szDev) {
    if (!szDev) return 0;
    int start = 0, type = 0;
    // 63 + 273042 = 273105, so partition 2 starts right after partition 1.
    if (VEXODiskSfdiskPartGet(1, szDev, &start, &type) != 273042 || type != 0x83 || start != 63) return 0;
    if (VEXODiskSfdiskPartGet(2, szDev, &start, &type) != 787185 || type != 0x82 || start != 273105) return 0;
    // Partition 3 may have any size; only its type is checked.
    if (VEXODiskSfdiskPartGet(3, szDev, &start, &type) < 0 || type != 0x83) return 0;
    return 1;
}

int VEXOUSBAppleDevPartGet(const char* szDev) {
    if (!szDev) return -1;
    VEXOUSBDEVINFO info;
    memset(&info, 0, sizeof info);
    // Returns -1 when the device info fails, the vendor differs, or the product is not in the
    // table.
    if (VEXOUSBDevGetInfo(szDev, &info) < 0 || info.vendorId != kAppleVendor) return -1;
    for (const ApplePart* a = kApple; a->product; ++a)
        if (a->product == info.productId) return a->partition;
    return -1;
}

int VEXODiskIsReiserFS(const char* szPartition) {
    unsigned char s[512];
    if (!szPartition || VEXOReadOneSectorFromDev(szPartition, 128, s) < 0) return 0;
    // Compares 9 bytes at offset 52 of sector 128.
    return strncmp(reinterpret_cast<const char*>(s) + 52, "VeXoRs2Fs", 9) == 0 ? 1 : 0;
}

int VEXODiskIsExtFS(const char* szPartition) {
    unsigned char s[512];
    if (!szPartition || VEXOReadOneSectorFromDev(szPartition, 2, s) < 0) return 0;
    // Tests bytes 56 and 57 of sector 2.
    return s[56] == 0x53 && s[57] == 0xEF ? 1 : 0;
}

int VEXOSATAGetVolInfo(const char* szDev, VEXOUSBVOLINFO* pInfo) {
    std::string name;
    if (!szDev || !pInfo || !ud::DevName(szDev, &name)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // Cleared first, so an unmounted disk returns only the description and possibly the
        // unusable status.
        memset(pInfo, 0, sizeof *pInfo);
        ud::CopyText(pInfo->szDescription, sizeof pInfo->szDescription, SZ_SATA_DESC);
        int64_t mb = 0;
        unsigned char sector[512];
        if (VEXODiskDevSizeGet(name.c_str(), &mb) < 0 || VEXOReadOneSectorFromDev(name.c_str(), 0, sector) < 0)
            pInfo->status = USB_VOL_UNUSABLE;
        // Matches partition 3 for the system layout, otherwise partition 1, or the whole device.
        // The first matching mount entry wins.
        const int p = VEXODiskIsSystemLayout(name.c_str()) ? 3 : 1;
        const std::string candidates[] = {"/dev/" + name + std::to_string(p), "/dev/" + name};
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) {
            const int err = errno;
            Log(LOG_ERR, "%s(%d): Failed to open %s. (errno = %d)\n", __func__, __LINE__, "/proc/mounts", err);
            return Fail(VLIB_ERR_OPEN);
        }
        const vexo::MountEntry* hit = nullptr;
        for (const auto& e : table) {
            if (e.device == candidates[0] || e.device == candidates[1]) {
                hit = &e;
                break;
            }
        }
        if (!hit) return 0;
        ud::CopyText(pInfo->szMountPoint, sizeof pInfo->szMountPoint, hit->dir);
        ud::CopyText(pInfo->szFsType, sizeof pInfo->szFsType, hit->type);
        int needed = 0;
        // The first call only reports the buffer size needed.
        if (VEXOShareEnum1(nullptr, 0, &needed, VEXO_SHARE_KIND_SATA) < 0) return -1;
        // Adds room for one extra pointer beyond the size reported.
        std::vector<char> names(size_t(needed) + sizeof(char*));
        const int n = VEXOShareEnum1(reinterpret_cast<char**>(names.data()), int(names.size()), &needed,
                                     VEXO_SHARE_KIND_SATA);
        for (int i = 0; i < n; ++i) {
            const char* share = reinterpret_cast<char**>(names.data())[i];
            int cb = 0;
            if (VEXOShareGet(1, share, nullptr, 0, &cb) < 0) {
                Log(LOG_ERR, "%d:VEXOShareGet(%s) ask size failed.(%X)", __LINE__, share, unsigned(VLIBErrGet()));
                continue;
            }
            std::vector<char> buf(static_cast<size_t>(cb));
            auto* rec = reinterpret_cast<VEXOSHARE*>(buf.data());
            if (VEXOShareGet(1, share, rec, cb, &cb) < 0) {
                Log(LOG_ERR, "%d:VEXOShareGet(%s) failed.(%X)", __LINE__, share, unsigned(VLIBErrGet()));
                continue;
            }
            // Prefix compare: the first share whose path starts with the mount directory is taken.
            if (rec->szPath && strncmp(rec->szPath, hit->dir.c_str(), hit->dir.size()) == 0) {
                ud::CopyText(pInfo->szShare, sizeof pInfo->szShare, share);
                ud::CopyText(pInfo->szSharePath, sizeof pInfo->szSharePath, rec->szPath);
                break;
            }
        }
        // The corrupt status overrides the unusable status.
        if (hit->options.find("corrupt") != std::string::npos) pInfo->status = USB_VOL_CORRUPT;
        ud::FillSizes(hit->dir, pInfo);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATAVolMount(const char* szDev, int fsIndex, int mode, int blExport) {
    std::string dev;
    // fsIndex must be 0 to 3 and mode must be 0 or 1.
    if (!szDev || fsIndex < 0 || fsIndex > 3 || mode < 0 || mode > 1 || !ud::DevName(szDev, &dev))
        return Fail(VLIB_ERR_BAD_PARAM);
    // NTFS is refused for a backup disk.
    if (fsIndex == USB_FS_NTFS && mode == 0) {
        Log(LOG_ERR, "%s:%d(%s) We don't support USBBackup disk that formatted by NTFS.", "sdk/vexosata", __LINE__,
            __func__);
        return -1;
    }
    try {
        return VolMount(dev, fsIndex, mode, blExport);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATAVolUnMount(const char* szDev, int forGood) {
    std::string dev;
    if (!szDev || !ud::DevName(szDev, &dev)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return VolUnMount(dev, forGood);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATAVolInit(const char* szDev, int fsIndex, int mode) {
    std::string dev;
    // Only fsIndex 0 to 2 can be formatted.
    if (!szDev || fsIndex < 0 || fsIndex > 2 || mode < 0 || mode > 1 || !ud::DevName(szDev, &dev))
        return Fail(VLIB_ERR_BAD_PARAM);
    // A wrong name must never repartition a disk the system itself uses.
    if (vexo::DiskInUse(dev)) {
        Log(LOG_ERR, "%s(%d): %s is in use by the system and is never formatted", __func__, __LINE__, dev.c_str());
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        return VolInit(dev, fsIndex, mode);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATAMount(const char* szDev) {
    std::string dev;
    if (!szDev || !ud::DevName(szDev, &dev)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // If writing the table line fails, the mount is skipped, but the disk is still marked
        // applied.
        int rc = TabLine(dev, __func__);
        if (rc == 0) {
            rc = -1;
            // Tries fsIndex 0 to 3 in turn; for a vfat disk, reiserfs fails and i = 1 succeeds.
            for (int i = 0; i < 4 && rc < 0; ++i) rc = VEXOSATAVolMount(dev.c_str(), i, 1, 1);
            if (rc == 0)
                Event(kEvMounted, SZ_SATA_SHARE);
            else
                Log(LOG_ERR, "%s:#%d: mount SATA disk %s failed. (0X%X)", __func__, __LINE__, dev.c_str(),
                    unsigned(VLIBErrGet()));
        }
        Applied(dev);
        return rc;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATAUnMount(const char* szDev) {
    std::string dev;
    if (!szDev || !ud::DevName(szDev, &dev)) {
        Log(LOG_ERR, "VEXOSATAUnMount: Bad Parameters.");
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        // Passes forGood 1, so a vfat volume's database is removed.
        const int rc = VEXOSATAVolUnMount(dev.c_str(), 1);
        if (rc == 0) {
            Event(kEvUnmounted, "");
        } else {
            Event(kEvUnmountFailed, "");
            Log(LOG_ERR, "%s:#%d: unmount usb disk %s failed. (0X%X)", __func__, __LINE__, dev.c_str(),
                unsigned(VLIBErrGet()));
        }
        // The table line is removed even after a failed unmount. A lock or remove failure returns
        // -1 whatever rc was.
        vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
        if (!lock.Held() || VLIBFileRemoveLines(kSataTab, dev.c_str()) < 0) {
            Log(LOG_ERR, "Remove %s [%s] failed. (0x%X)", kSataTab, dev.c_str(), unsigned(VLIBErrGet()));
            return -1;
        }
        return rc;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATAHotPlugIn(const char* szDev, const USBBKPUBDI* pUbdi, int fsIndex) {
    std::string dev;
    if (!szDev || !pUbdi || !ud::DevName(szDev, &dev)) {
        Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    int rc = -1;
    try {
        rc = HotPlugIn(dev, pUbdi, fsIndex);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    }
    // Every path ends here, so the agent never sees the disk stuck at "init".
    Applied(dev);
    return rc;
}

int VEXOSATAHotPullOut(const char* szDev) { return USBBKPHotPullOutEx(szDev, 1); }

int VEXOSATASetAlternativeBkpDisk(const char* szDeparted) {
    // "hdc" is used when no name is configured.
    std::string name = "hdc", departed;
    char buf[16] = {0};
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_ESATA_DISK_NAME, buf, sizeof buf, 0) > 1) name = buf;
    if (!vexo::IsDiskName(name) || !szDeparted || !ud::DevName(szDeparted, &departed)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // If the device node cannot be opened, there is no disk to switch to and the call returns
        // 0.
        const int fd = open(vexo::Path(Dev(name)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        close(fd);
        USBBKPUBDI ubdi;
        int fsIndex = 0;
        // Returns 0 when the departed disk is the eSATA disk or the eSATA disk is not a backup
        // disk. That check also supplies the fsIndex used for the mount.
        if (departed == name || USBBKPIsDevBkpDisk(name.c_str(), &ubdi, &fsIndex) != 0) return 0;
        VEXOUSBVOLINFO info;
        // The result of this info read becomes the call's return value.
        const int rc = VEXOSATAGetVolInfo(departed.c_str(), &info);
        if (rc == 0 && info.szMountPoint[0]) {
            const int un = VEXOSATAVolUnMount(departed.c_str(), 0);
            if (un < 0) return un;
        }
        if (ud::SetBackupOnLine(name) < 0) return rc;
        if (VEXOSATAVolMount(name.c_str(), fsIndex, 0, 1) < 0) {
            Log(LOG_ERR, "%s: failed to VEXOUSBBackupVolMount. Set %s off-line.", __func__, name.c_str());
            SetOffLine();
        } else if (VEXOUSBSetBackupInfoStatus(USB_BKP_STATUS_INITIATING, 1) < 0) {
            Log(LOG_ERR, "%s: failed to VEXOUSBSetBackupInfoStatus. clear the USB_BKP_STATUS_INITIATING bit of %s.",
                __func__, name.c_str());
        }
        // A failed mount or status write is only logged and does not change the result.
        return rc;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSATATabHasDisk(void) {
    try {
        std::ifstream in(vexo::Path(kSataTab));
        if (!in) return 0;
        std::string line;
        while (std::getline(in, line)) {
            const size_t b = line.find_first_not_of(" =\t");
            if (b == std::string::npos) continue;
            const size_t e = line.find_first_of(" =\t", b);
            // True when a line's first token, split on blanks, tabs and "=", has two or more
            // characters; sdc="" gives "sdc".
            if ((e == std::string::npos ? line.size() : e) - b >= 2) return 1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

int VEXOSATAIsDevPresent(void) {
    std::string name;
    if (!EsataName(&name)) return 0;
    // The disk is present only if its device node opens.
    const int fd = open(vexo::Path(Dev(name)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int VEXOSATASupportCheck(void) {
    char buf[32] = {0};
    // The convention is inverted: 0 means "yes" and 1 means anything else, including an absent
    // key. The compare is case-sensitive.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, "supportSATA", buf, sizeof buf, 0) <= 1) return 1;
    return strcmp(buf, "yes") == 0 ? 0 : 1;
}

}  // extern "C"
