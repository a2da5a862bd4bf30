// USB disks: volume facts, raw sector access, mounting under the share
// number, share export with the permissions remembered per disk GUID, and
// unmounting.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../platform/disk.h"
#include "../platform/sysinfo.h"
#include "vexo_internal.h"
#include "vexo_net.h"
#include "vexo_sata.h"
#include "vexo_service.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_usb.h"
#include "vexo_usbbkp.h"
#include "vexo_usbcopy.h"
#include "vexo_usbdisk.h"
#include "vexo_usbno.h"
#include "vexo_voltree.h"
#include "vexousbdisk_int.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_fs.h"
#include "vlib_lock.h"
#include "vlib_section.h"

namespace vexo {
namespace usbdisk {

namespace {
// Handles USB disk volumes: mount facts, raw sectors, mounting, share export and unmounting.
// MountEx registers a postfix number, prepares the mount point and runs /bin/mount with options by
// file system and layout. It rolls the number back on failure, then exports the share with rights
// from ShareRightGet, which keeps one right-map section per share keyed by disk GUID. UnMount
// reverses this: under a lock it cancels a USB copy whose source is this disk, then deletes the
// share, frees the number, unmounts and removes directories. Command leaves each command's text in
// gLastCommand until the next call, for failure logs.
std::string gLastCommand;
}

// A "/dev/" path is checked by IsDiskDevice, which also supplies the name; a bare name must pass
// IsDiskName and is copied unchanged. Null and refused texts return false.
bool DevName(const char* dev, std::string* name) {
    if (!dev) return false;
    if (strncmp(dev, "/dev/", 5) == 0 ? IsDiskDevice(dev, name) : IsDiskName(dev)) {
        if (dev[0] != '/') *name = dev;
        return true;
    }
    // The text itself is not logged: it may hold anything.
    Log(LOG_ERR, "refused a device name that is not a kernel disk name (%zu bytes)", strlen(dev));
    return false;
}

// Arguments after the program that start with "/" go through vexo::Path, while gLastCommand keeps
// them unchanged. A process that could not be started yields 127; otherwise Run's result is
// returned.
int Command(const std::vector<std::string>& argv) {
    gLastCommand.clear();
    RunOptions o;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) gLastCommand += ' ';
        gLastCommand += argv[i];
        o.argv.push_back(i > 0 && !argv[i].empty() && argv[i][0] == '/' ? Path(argv[i]) : argv[i]);
    }
    bool notStarted = false;
    o.notStarted = &notStarted;
    const int rc = Run(o);
    return notStarted ? 127 : rc;
}

const std::string& LastCommand() { return gLastCommand; }

// errno is read when this runs, so the call belongs right after the failing command.
void LogCommandFailure(const char* fn, int line) {
    Log(LOG_ERR, "%s(%d): %s failed(Error Code:%s)", fn, line, gLastCommand.c_str(), strerror(errno));
}

// Truncates to cb - 1 bytes and always terminates; cb 0 writes nothing. "volumeUSB12" into 8 bytes
// gives "volumeU".
void CopyText(char* dst, size_t cb, const std::string& text) {
    if (!cb) return;
    const size_t n = text.size() < cb - 1 ? text.size() : cb - 1;
    memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

namespace {
// The 128-bit product cannot overflow, and the bytes round up to whole MiB: 4096 × 300 = 1,228,800
// bytes gives 2.
int64_t CeilMiB(uint64_t blockSize, uint64_t blocks) {
    const unsigned __int128 bytes = (unsigned __int128)blockSize * blocks;
    return int64_t((bytes + ((1u << 20) - 1)) >> 20);
}
}  // namespace

// Used is the rounded total minus the rounded free space; a failed statfs zeroes both and marks
// the volume unusable.
void FillSizes(const std::string& mountPoint, VEXOUSBVOLINFO* info) {
    plat::FsInfo fs;
    if (plat::StatFsInfo(mountPoint.c_str(), &fs) != 0) {
        info->llTotal = 0;
        info->llUsed = 0;
        info->status = USB_VOL_UNUSABLE;
        return;
    }
    info->llTotal = CeilMiB(fs.blockSize, fs.totalBlocks);
    info->llUsed = info->llTotal - CeilMiB(fs.blockSize, fs.availBlocks);
}

// A lookup result of 1 or less passes unchecked. Any control character, DEL or "=" refuses the
// disk, since the GUID is written as a key=value line of the right map.
bool GuidAcceptable(const std::string& dev) {
    char guid[64] = {0};
    if (VLIBFileGetKeyValue(SZF_USB_GUID_TAB, dev.c_str(), guid, sizeof guid, 0) <= 1) return true;
    for (const char* p = guid; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '=') {
            Log(LOG_ERR, "%s(%d): refused GUID of %s", __func__, __LINE__, dev.c_str());
            return false;
        }
    }
    return true;
}

// Builds each prefix in turn like mkdir -p: "/a/b" creates "/a" and then "/a/b", accepting ones
// that exist. The end must be a directory, and chmod sets 0777 whatever the umask left.
bool MakeMountDir(const std::string& logical) {
    if (logical.empty() || logical[0] != '/') {
        errno = EINVAL;
        return false;
    }
    size_t at = 1;
    while (at <= logical.size()) {
        size_t end = logical.find('/', at);
        if (end == std::string::npos) end = logical.size();
        const std::string part = logical.substr(0, end);
        if (mkdir(Path(part).c_str(), 0777) != 0 && errno != EEXIST) return false;
        at = end + 1;
    }
    struct stat st;
    if (stat(Path(logical).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (errno == 0) errno = ENOTDIR;
        return false;
    }
    return chmod(Path(logical).c_str(), 0777) == 0;
}

// Refuses an unacceptable GUID, unmounts any earlier mount of the disk without checking the
// result, then registers the postfix number. previous receives the former mapping so a failed
// mount can roll it back.
int RegisterForMount(const std::string& dev, int number, int* n, char (&previous)[64], const char* fn) {
    if (!GuidAcceptable(dev)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    VEXOUSBVolUnMount(dev.c_str(), 0);
    if (VEXOUSBRegisterPostFixNumberEx(dev.c_str(), n, previous, sizeof previous, number) < 0) {
        Log(LOG_ERR, "%s(%d):VEXOUSBRegisterPostFixNumber failed. (0X%X)", fn, __LINE__, unsigned(VLIBErrGet()));
        return -1;
    }
    return 0;
}

// SZ_USB_DISK_DESC followed by "3" gives 3; another prefix, 0, a negative value or one above
// INT_MAX give 0.
int NumberOfDescription(const char* desc) {
    const size_t n = strlen(SZ_USB_DISK_DESC);
    if (strncmp(desc, SZ_USB_DISK_DESC, n) != 0) return 0;
    const long v = strtol(desc + n, nullptr, 10);
    return v > 0 && v <= INT_MAX ? int(v) : 0;
}

// Fails when something is mounted at the point; otherwise the old directory is removed and made
// anew with mode 0777. namedRefusal only changes the log text.
bool PrepareMountPoint(const std::string& mountPoint, const char* fn, bool namedRefusal) {
    if (VEXODiskIsMountPoint(mountPoint.c_str()) == 1) {
        if (namedRefusal)
            Log(LOG_ERR, "%s(%d)Failed: The Path cannot be mounted: %s", fn, __LINE__, mountPoint.c_str());
        else
            Log(LOG_ERR, "(%d)Failed: The Path cannot be mounted: %s", __LINE__, mountPoint.c_str());
        return false;
    }
    // Refused while a disk is still mounted there: its files stay.
    vexo::RemoveMountDir(mountPoint);
    if (!MakeMountDir(mountPoint)) {
        Log(LOG_ERR, "%s(%d): /bin/mkdir -m 777 -p %s failed(Error Code:%s)", fn, __LINE__,
            mountPoint.c_str(), strerror(errno));
        return false;
    }
    return true;
}

}  // namespace usbdisk
}  // namespace vexo

namespace {

using vexo::Log;
namespace ud = vexo::usbdisk;

constexpr const char* kSource = "sdk/vexousbdisk";
// Right-map lines are a tab, the key, "=" and the value.
constexpr const char* kRightFormat = "\t%s=%s\n";
constexpr const char* kMountBin = "/bin/mount";
constexpr const char* kUmountBin = "/bin/umount";
// umask=000 gives every user full access to the FAT files.
constexpr const char* kFatOptions = "utf8,umask=000,shortname=mixed";
// NTFS is mounted read-only, which ShareRightGet mirrors by granting only read.
constexpr const char* kNtfsOptions = "ro,nls=utf8,fmask=000,dmask=000";
constexpr const char* kIpodDir = "/usr/vexo/etc/audio/ipod";
constexpr const char* kItunesDb = "/usr/vexo/bin/vexoitunesdb";
constexpr const char* kMacPriv = "@pplepriv@te";
constexpr int kSector = 512;
// Exclusive and non-blocking; UnMount holds it around the copy-source keys.
constexpr unsigned kLockTake = VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB;

// FsIndex returns a position that MountEx compares with the USB_FS_ constants, so this order must
// match them.
const char* const kFsNames[] = {"reiserfs", "vfat", "ext3", "ntfs"};

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// -1 for a name not in kFsNames; the bound is its length.
int FsIndex(const char* name) {
    for (int i = 0; i < 4; ++i)
        if (strcmp(name, kFsNames[i]) == 0) return i;
    return -1;
}

struct HashFree {
    void operator()(VLIBSZHASH* h) const { VLIBSzHashFree(h); }
};
using Hash = std::unique_ptr<VLIBSZHASH, HashFree>;

// A missing key reads as "".
std::string Value(const VLIBSZHASH* h, const char* key) {
    const char* v = SzVLIBSzHashGetValue(h, key);
    return v ? v : "";
}

// Device texts become share comments and map lines: no control character
// may start a line or a key of its own there.
std::string Printable(const char* text) {
    // "A\nB" becomes "A B".
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// The manufacturer text of the USB device record, or fallback.
std::string Manufacturer(const char* dev, const char* fallback) {
    // The record's text is forced to end inside its buffer before use; a failed lookup is logged
    // and gives fallback.
    VEXOUSBDEVINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBDevGetInfo(dev, &info) < 0) {
        Log(LOG_ERR, "%d:VEXOUSBDevGetInfo(%s) failed.(0X%X)", __LINE__, dev, unsigned(VLIBErrGet()));
        return fallback;
    }
    info.szManufacturer[sizeof info.szManufacturer - 1] = '\0';
    return Printable(info.szManufacturer);
}

// The volume part of a path: up to the first "/" after its first character.
bool VolumeOf(const std::string& path, std::string* volume, std::string* rest) {
    // "/volumeUSB1/share" gives volume "/volumeUSB1" and rest "share"; an empty path or no slash
    // after the first character gives false.
    const size_t slash = path.find('/', 1);
    if (path.empty() || slash == std::string::npos) return false;
    *volume = path.substr(0, slash);
    *rest = path.substr(slash + 1);
    return true;
}


// ("sdb", 1) gives "/dev/sdb1".
std::string Dev(const std::string& name) { return "/dev/" + name; }
std::string Dev(const std::string& name, int partition) { return "/dev/" + name + std::to_string(partition); }

// One sector at a 64-bit offset of a checked device node.
int SectorIo(const char* szDev, int sector, void* pBuf, bool write, const char* fn) {
    // The name is checked before it forms the node path; a negative sector is refused.
    std::string name;
    if (!szDev || !pBuf || sector < 0 || !ud::DevName(szDev, &name)) return Fail(VLIB_ERR_BAD_PARAM);
    const std::string path = Dev(name);
    vexo::UniqueFd fd(vexo::plat::disk::Open(path.c_str(), write ? O_WRONLY : O_RDONLY));
    if (fd.get() < 0) {
        Log(LOG_ERR, "%s(%d): failed to open device [%s] (errno = %d)", fn, __LINE__, path.c_str(), errno);
        return Fail(VLIB_ERR_OPEN);
    }
    // Computed in off_t: sector 5,000,000 is 2,560,000,000 bytes, past the int range. A failed
    // seek returns -1 without setting the error code.
    const off_t at = off_t(sector) * kSector;
    if (lseek(fd.get(), at, SEEK_SET) != at) {
        Log(LOG_ERR, "%s(%d): failed to seek device [%s] (errno = %d)", fn, __LINE__, path.c_str(), errno);
        return -1;
    }
    const ssize_t n = write ? ::write(fd.get(), pBuf, kSector) : read(fd.get(), pBuf, kSector);
    // A short transfer counts as failure.
    if (n != kSector) {
        Log(LOG_ERR, "%s(%d): failed to %s device [%s] (errno = %d)", fn, __LINE__, write ? "write" : "read",
            path.c_str(), errno);
        return Fail(VLIB_ERR_DISK_IO);
    }
    return 0;
}
// n = 2 gives SZ_USB_MOUNT_DIR followed by "2".
std::string UsbMountDir(int n) { return SZ_USB_MOUNT_DIR + std::to_string(n); }

// "rm -f /usr/vexo/etc/audio/ipod/*": the files the iPod tool wrote.
void ClearIpodDir() {
    const std::string dir = vexo::Path(kIpodDir);
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    // Names are gathered first so the directory is not changed during readdir. lstat makes links
    // get removed rather than followed, and directories and dot-names stay.
    std::vector<std::string> names;
    while (const dirent* e = readdir(d.get()))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    for (const auto& n : names) {
        struct stat st;
        const std::string p = dir + "/" + n;
        if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(p.c_str());
    }
}

// Creates the map as an empty regular file when something else stands there.
int EnsureRightMap() {
    const std::string map = vexo::Path(SZF_SHARE_RIGHT_MAP);
    struct stat st;
    // An existing regular file is kept with its content.
    if (lstat(map.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return 0;
        // A link or a device node goes; a directory is never removed.
        if (S_ISDIR(st.st_mode) || unlink(map.c_str()) != 0) {
            Log(LOG_ERR, "%s (%d) Failed to create %s", kSource, __LINE__, SZF_SHARE_RIGHT_MAP);
            return Fail(VLIB_ERR_CREATE);
        }
    } else if (errno != ENOENT) {
        Log(LOG_ERR, "%s (%d) Failed to create %s", kSource, __LINE__, SZF_SHARE_RIGHT_MAP);
        return Fail(VLIB_ERR_CREATE);
    }
    // O_EXCL and O_NOFOLLOW make creation fail if anything appeared at the path in the meantime.
    vexo::UniqueFd fd(open(map.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0 || fchmod(fd.get(), 0644) != 0) {
        Log(LOG_ERR, "%s (%d) Failed to create %s", kSource, __LINE__, SZF_SHARE_RIGHT_MAP);
        return Fail(VLIB_ERR_CREATE);
    }
    return 0;
}

// Gives 0 or -1, so calls chain with || and stop at the first failure.
int SetKey(VLIBSZHASH** h, const char* key, const std::string& value) {
    return VLIBSzHashSetValue(h, key, value.c_str()) < 0 ? -1 : 0;
}

// The GUID is the fixed SATA one or the disk's entry in the GUID table; a missing entry gives
// NOT_FOUND. A stored section with more than four entries and the same GUID is reused: tightened
// for NTFS and each list passed through SHAREIGetValidUserList. It is rewritten only when
// something changed, and a failed rewrite is only logged. Otherwise the section is rebuilt with
// defaults: @users may write (on NTFS only read), and the comment comes from the device's
// manufacturer.
int ShareRightGet(const std::string& dev, const char* share, const char* sharePath, VLIBSZHASH** rights,
                  bool isSata) {
    std::string guid;
    if (isSata) {
        guid = SZ_SATA_GUID;
    } else {
        char buf[64] = {0};
        if (VLIBFileGetKeyValue(SZF_USB_GUID_TAB, dev.c_str(), buf, sizeof buf, 0) <= 1) return Fail(VLIB_ERR_NOT_FOUND);
        guid = buf;
        if (!ud::GuidAcceptable(dev)) return Fail(VLIB_ERR_BAD_PARAM);
    }
    const bool ntfs = VEXOGetFSType(sharePath, 0) == USB_FS_NTFS;
    const int count = VLIBFileGetSection(SZF_SHARE_RIGHT_MAP, share, rights);
    if (count > 4 && Value(*rights, "guid") == guid) {
        bool changed = false;
        // The volume is mounted read-only, so nobody may write and all users may read.
        if (ntfs) {
            if (SetKey(rights, "write list", "") || SetKey(rights, "invalid users", "") ||
                SetKey(rights, "read list", "@users"))
                return -1;
            changed = true;
        }
        // The buffer only grows: at least 512 bytes, or a longer list's length plus 512, e.g. 600
        // characters give 1112, with one more byte for the NUL.
        size_t size = 512;
        for (const char* key : {"write list", "read list", "invalid users"}) {
            const std::string list = Value(*rights, key);
            if (list.size() > size) size = list.size() + 512;
            std::vector<char> valid(size + 1, '\0');
            // A list the helper refuses is kept as stored.
            if (SHAREIGetValidUserList(list.c_str(), valid.data()) < 0) continue;
            if (list != valid.data()) {
                if (SetKey(rights, key, valid.data())) return -1;
                changed = true;
            }
        }
        if (changed && ErrVLIBFileSetSection(SZF_SHARE_RIGHT_MAP, share, nullptr, *rights, kRightFormat) < 0)
            Log(LOG_ERR, "%s(%d): rewrite of [%s] in %s failed (0x%X)", __func__, __LINE__, share,
                SZF_SHARE_RIGHT_MAP, unsigned(VLIBErrGet()));
        return 0;
    }
    // Fresh rights: nothing of another disk's section may carry over.
    *rights = VLIBSzHashClear(*rights);
    if (EnsureRightMap() < 0) return -1;
    const std::string comment = isSata ? "SATA Disk" : Manufacturer(dev.c_str(), "USB Disk");
    if (SetKey(rights, "guid", guid) || SetKey(rights, "invalid users", "") ||
        SetKey(rights, "write list", ntfs ? "" : "@users") || SetKey(rights, "read list", ntfs ? "@users" : "") ||
        SetKey(rights, "comment", comment))
        return -1;
    // A result of 0 falls back to setting the section in place.
    const int added = ErrVLIBFileAddSection(SZF_SHARE_RIGHT_MAP, share, *rights, kRightFormat);
    if (added < 0) return -1;
    if (added == 0 && ErrVLIBFileSetSection(SZF_SHARE_RIGHT_MAP, share, nullptr, *rights, kRightFormat) < 0)
        return -1;
    return 0;
}

// Under the lock, a copy whose source is this disk is refused to the daemon, cancelled and its
// keys emptied. Volume facts come from the SATA reader when the name equals the defaults' eSATA
// name. The share is deleted, with a service reload only if a deletion happened; the kMacPriv
// database goes only for a final vfat removal. Then the number is freed and the partition
// unmounted, falling back to the whole disk and then partition 2. Failed directory removals are
// only logged.
int UnMount(const std::string& dev, int forGood) {
    {
        // The copy source's keys live in a table other processes rewrite.
        vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", __func__, __LINE__);
            return Fail(VLIB_ERR_LOCK);
        }
        char copyDev[16] = {0};
        if (VLIBFileGetKeyValue(SZF_USB_DISK_APPLYING, SZK_USBCOPY_DEV, copyDev, sizeof copyDev, 0) > 1 &&
            dev == copyDev) {
            Log(LOG_ERR, "%s:%d(%s) Calling USBCOPYCancelTask()", __func__, __LINE__, __func__);
            USBCopyNotifyDaemon(USBCOPY_SIG_CANNOT_START);
            USBCOPYCancelTask();
            VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, SZK_USBCOPY_DEV, "", "%s=\"%s\"\n");
            VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, SZK_USBCOPY_PATH, "", "%s=\"%s\"\n");
        }
        if (lock.Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    }
    char esata[4] = {0};
    VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_ESATA_DISK_NAME, esata, sizeof esata, 0);
    VEXOUSBVOLINFO info;
    const int got = dev == esata ? VEXOSATAGetVolInfo(dev.c_str(), &info) : VEXODiskUSBDevGetVolInfo(dev.c_str(), &info);
    if (got < 0) {
        Log(LOG_ERR, "%s(%d): VEXODiskUSBDevGetVolInfo(%s) failed. (0x%X)", __func__, __LINE__, dev.c_str(),
            unsigned(VLIBErrGet()));
        return -1;
    }
    // Not mounted: -1 with no error code set here.
    if (!info.szMountPoint[0]) return -1;
    char* names[] = {info.szShare};
    if (VEXOIShareDelete(names, 1, 1) == 1) {
        const int hup = ErrServiceHup();
        if (hup < 0) {
            Log(LOG_ERR, "%s(%d): ErrServiceHup failed", __func__, __LINE__);
            return hup;
        }
    }
    if (forGood == 1 && strcmp(info.szFsType, "vfat") == 0) VEXOIMacRemoveDb(info.szSharePath, USB_FS_VFAT, 0);
    // The number is read back from the description, so SZ_USB_DISK_DESC + "3" frees 3.
    const int n = ud::NumberOfDescription(info.szDescription);
    if (VEXOIModifyUSBUsedList(n, 1) < 0) {
        Log(LOG_ERR, "%d:VEXOIModifyUSBUsedList remove %d failed. ", __LINE__, n);
        return -1;
    }
    // Same choice as VEXODiskUSBDevGetVolInfo: 3 for the system layout, the value of
    // VEXOUSBAppleDevPartGet when it is not negative, else 1.
    int part = 1;
    if (VEXODiskIsSystemLayout(dev.c_str())) {
        part = 3;
    } else {
        const int apple = VEXOUSBAppleDevPartGet(dev.c_str());
        if (apple >= 0) part = apple;
    }
    // Part 0 means the whole disk.
    const std::string first = part ? Dev(dev, part) : Dev(dev);
    if (ud::Command({kUmountBin, "-f", first}) != 0) {
        Log(LOG_ERR, "%s(%d): %s failed(Error Code:%s) will try to unmount the whole disk later.", __func__,
            __LINE__, ud::LastCommand().c_str(), strerror(errno));
        if (ud::Command({kUmountBin, "-f", Dev(dev)}) != 0 && ud::Command({kUmountBin, "-f", Dev(dev, 2)}) != 0) {
            ud::LogCommandFailure(__func__, __LINE__);
            return -1;
        }
    }
    if (!vexo::RemoveTree(kIpodDir)) Log(LOG_ERR, "%s(%d): removing %s failed", __func__, __LINE__, kIpodDir);
    if (vexo::RemoveMountDir(info.szSharePath) != 0)
        Log(LOG_ERR, "%s(%d): /bin/rm -rf %s failed", __func__, __LINE__, info.szSharePath);
    return 0;
}

// Registers the number first, then prepares the mount point and mounts; any failure up to the
// mount rolls the number back. Share name and path follow the number: n = 3 gives SZ_USB_SHARE +
// "3" under UsbMountDir(3). ext3 and reiserfs on an ordinary layout mount on the numbered
// directory itself, which then holds the share directory; all else mounts right on the share path.
int MountEx(const std::string& dev, const char* fsName, int blExport, int* pNumber, int number) {
    const int fs = FsIndex(fsName);
    char previous[64] = {0};
    int n = 0;
    if (ud::RegisterForMount(dev, number, &n, previous, __func__) < 0) return -1;
    if (pNumber) *pNumber = n;
    const std::string share = SZ_USB_SHARE + std::to_string(n);
    const std::string sharePath = UsbMountDir(n) + "/" + SZ_USB_SHARE;
    const bool system = VEXODiskIsSystemLayout(dev.c_str()) == 1;
    int apple = -1;
    if (!system) {
        apple = VEXOUSBAppleDevPartGet(dev.c_str());
        Log(LOG_ERR, "%s(%d): noPartSpecialDevice=%d", kSource, __LINE__, apple);
    }
    const bool linuxFs = fs == USB_FS_EXT3 || fs == USB_FS_REISERFS;
    const std::string mountPoint = linuxFs && !system && apple < 0 ? UsbMountDir(n) : sharePath;
    int rc = -1;
    // do/while(false) lets each failure break to the single rollback below.
    do {
        if (!ud::PrepareMountPoint(mountPoint, __func__, false)) break;
        std::vector<std::string> argv;
        // A value of 0 from VEXOUSBAppleDevPartGet means the whole disk; a positive one names the
        // partition.
        if (apple == 0) {
            argv = {kMountBin, "-o", kFatOptions, "-t", fsName, Dev(dev), mountPoint};
        } else if (apple > 0) {
            argv = {kMountBin, "-o", kFatOptions, "-t", fsName, Dev(dev, apple), mountPoint};
        } else if (fs == USB_FS_VFAT) {
            // A raw FAT disk has no partition table and is mounted whole.
            argv = {kMountBin, "-o", kFatOptions, "-t", fsName,
                    VEXODiskIsRawFAT(dev.c_str()) == 1 ? Dev(dev) : Dev(dev, 1), mountPoint};
        } else if (fs == USB_FS_NTFS) {
            argv = {kMountBin, "-o", kNtfsOptions, "-t", fsName, Dev(dev, 1), mountPoint};
        } else {
            argv = {kMountBin, "-t", fsName};
            // The system layout's third partition is mounted read-only.
            if (system) argv.insert(argv.end(), {"-o", "ro"});
            argv.insert(argv.end(), {Dev(dev, system ? 3 : 1), mountPoint});
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            Log(LOG_ERR, "%s(%d): %s", __func__, __LINE__, line.c_str());
        }
        if (ud::Command(argv) != 0) {
            VLIBErrSet(VLIB_ERR_EXTERNAL_MOUNT);
            ud::LogCommandFailure(__func__, __LINE__);
            break;
        }
        rc = 0;
    } while (false);
    if (rc < 0) {
        if (VEXOUSBRollBackPostFixNumberMap(n, previous) < 0)
            Log(LOG_ERR, "%s(%d): VEXOUSBRollBackPostFixNumberMap(%d, %s) failed", __func__, __LINE__, n, previous);
        return -1;
    }
    // A failed export returns -1 but keeps the mount and the number. Without export, or after a
    // successful one, the kMacPriv database is removed.
    if (blExport && VEXOIUSBVolExport(dev.c_str(), share.c_str(), sharePath.c_str(), 0) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOIUSBVolExport failed", __func__, __LINE__);
        rc = -1;  // the volume stays mounted
    } else {
        VEXOIMacRemoveDb(sharePath.c_str(), fs, 0);
    }
    // The kIpodDir listing is rebuilt after every successful mount, whatever the export result;
    // the tool's exit is not checked.
    ClearIpodDir();
    ud::Command({kItunesDb, "-i", mountPoint + "/iPod_Control/iTunes/iTunesDB", "-o", kIpodDir});
    return rc;
}

}  // namespace

extern "C" {

// *pMegaBytes is zeroed first, so every failure leaves 0. The size rounds down: 16,000,000,000
// bytes give 15,258 MiB.
int VEXODiskDevSizeGet(const char* szDev, int64_t* pMegaBytes) {
    if (pMegaBytes) *pMegaBytes = 0;
    std::string name;
    if (!szDev || !pMegaBytes || !ud::DevName(szDev, &name)) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::UniqueFd fd(vexo::plat::disk::Open(Dev(name).c_str(), O_RDONLY));
    uint64_t bytes = 0;
    if (fd.get() < 0 || vexo::plat::disk::GetSize64(fd.get(), &bytes) != 0) return Fail(VLIB_ERR_DISK_IO);
    *pMegaBytes = int64_t(bytes >> 20);
    return 0;
}

int VEXOReadOneSectorFromDev(const char* szDev, int sector, void* pBuf) {
    return SectorIo(szDev, sector, pBuf, false, __func__);
}

int VEXOWriteOneSectorToDev(const char* szDev, int sector, const void* pBuf) {
    // SectorIo only reads from the buffer when writing.
    return SectorIo(szDev, sector, const_cast<void*>(pBuf), true, __func__);
}

// Returns 1 only when sector 0 ends with 0x55 0xAA, its byte 450 equals no entry of kMountable,
// and its leading bytes and label match one of the two checks below. A null name sets BAD_PARAM; a
// read failure and every other case give 0.
int VEXODiskIsRawFAT(const char* szDev) {
    if (!szDev) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    unsigned char s[kSector];
    if (VEXOReadOneSectorFromDev(szDev, 0, s) < 0) return 0;
    if (s[510] != 0x55 || s[511] != 0xAA) return 0;
    static const unsigned char kMountable[] = {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E,
                                               0x0F, 0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};
    for (unsigned char t : kMountable)
        if (s[450] == t) return 0;
    if (s[0] == 0xEB && s[1] == 0x3C && s[2] == 0x90 && memcmp(s + 54, "FAT16", 5) == 0) return 1;
    if (s[0] == 0xEB && s[1] == 0x58 && s[2] == 0x90 && memcmp(s + 82, "FAT32", 5) == 0) return 1;
    return 0;
}

// 1 when the mount table has an entry at szPath, 0 when not, -1 when the table cannot be read.
int VEXODiskIsMountPoint(const char* szPath) {
    if (!szPath) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) return Fail(VLIB_ERR_OPEN);
        return vexo::MountAt(table, szPath) ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Zeroes the record, picks the partition as UnMount does and searches the mount table for that
// node, the whole disk or partition 2; the first entry matching any of them wins. Failed size or
// sector probes only mark the volume unusable. An unmounted disk still returns 0, described by its
// postfix number or marked crashed and unusable. For a mounted one, the mount point, cut to 127
// characters, yields share path, type, corrupt status, number and share name.
int VEXODiskUSBDevGetVolInfo(const char* szDev, VEXOUSBVOLINFO* pInfo) {
    std::string dev;
    if (!szDev || !pInfo || !ud::DevName(szDev, &dev)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        memset(pInfo, 0, sizeof *pInfo);
        int p = 1;
        bool whole = false;
        if (VEXODiskIsSystemLayout(dev.c_str())) {
            p = 3;
        } else {
            const int apple = VEXOUSBAppleDevPartGet(dev.c_str());
            if (apple == 0) whole = true;
            if (apple > 0) p = apple;
        }
        const std::string candidates[] = {whole ? Dev(dev) : Dev(dev, p), Dev(dev), Dev(dev, 2)};
        int64_t mb = 0;
        unsigned char sector[kSector];
        if (VEXODiskDevSizeGet(dev.c_str(), &mb) < 0) pInfo->status = USB_VOL_UNUSABLE;
        if (VEXOReadOneSectorFromDev(dev.c_str(), 0, sector) < 0) pInfo->status = USB_VOL_UNUSABLE;
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) {
            const int err = errno;
            Log(LOG_ERR, "%s(%d): Failed to open %s. (errno = %d)\n", __func__, __LINE__, "/proc/mounts", err);
            return Fail(VLIB_ERR_OPEN);
        }
        const vexo::MountEntry* hit = nullptr;
        for (const auto& e : table) {
            for (const auto& c : candidates)
                if (e.device == c) hit = &e;
            if (hit) break;
        }
        if (!hit) {
            int n = 0;
            if (VEXOUSBPostFixNumberGet(dev.c_str(), &n) == 0 && n > 0) {
                snprintf(pInfo->szDescription, sizeof pInfo->szDescription, "%s%d", SZ_USB_DISK_DESC, n);
            } else {
                Log(LOG_ERR, "%s(%d) Dev:%s cannot find PostfixNumber.\n", kSource, __LINE__, dev.c_str());
                ud::CopyText(pInfo->szDescription, sizeof pInfo->szDescription, SZ_USB_CRASHED_DESC);
                pInfo->status = USB_VOL_UNUSABLE;
            }
            return 0;
        }
        const std::string m = hit->dir.substr(0, 127);
        ud::CopyText(pInfo->szMountPoint, sizeof pInfo->szMountPoint, m);
        ud::CopyText(pInfo->szSharePath, sizeof pInfo->szSharePath, m);
        ud::CopyText(pInfo->szFsType, sizeof pInfo->szFsType, hit->type);
        if (hit->options.find("corrupt") != std::string::npos) pInfo->status = USB_VOL_CORRUPT;
        // The number after "/volumeUSB"; one past the int range counts as none.
        const long v = m.size() > 10 ? strtol(m.c_str() + 10, nullptr, 10) : 0;
        const int n = v >= INT_MIN && v <= INT_MAX ? int(v) : 0;
        const std::string numbered = SZ_USB_SHARE + std::to_string(n);
        // A mount point containing SZ_USB_SHARE gets the numbered share name; one containing
        // SZ_USB_BACKUP_SHARE gets the text from that name to the end.
        if (m.find(SZ_USB_SHARE) != std::string::npos) {
            ud::CopyText(pInfo->szShare, sizeof pInfo->szShare, numbered);
        } else if (m.find(SZ_USB_BACKUP_SHARE) != std::string::npos) {
            ud::CopyText(pInfo->szShare, sizeof pInfo->szShare, m.substr(m.find(SZ_USB_BACKUP_SHARE)));
        } else {
            // Neither name is in the path, so the backup check decides both the share name and the
            // subdirectory appended to the share path.
            USBBKPUBDI ubdi;
            int fs = 0;
            const bool backup = USBBKPIsDevBkpDisk(dev.c_str(), &ubdi, &fs) == 0;
            ud::CopyText(pInfo->szShare, sizeof pInfo->szShare, backup ? SZ_USB_BACKUP_SHARE : numbered);
            ud::CopyText(pInfo->szSharePath, sizeof pInfo->szSharePath,
                         m + "/" + (backup ? SZ_USB_BACKUP_SHARE : SZ_USB_SHARE));
        }
        snprintf(pInfo->szDescription, sizeof pInfo->szDescription, "%s%d", SZ_USB_DISK_DESC, n);
        if (!m.empty()) ud::FillSizes(m, pInfo);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Cuts szPath at its second slash, changing the caller's buffer, and returns a static string's
// text that the next call overwrites. On vfat, "/volumeUSB2/a/b" gives "/volume1/" + kMacPriv +
// "/USB2/a/b", taking the volume's last character. Otherwise kMacPriv goes under the volume
// itself. Null, empty or slash-less input gives null.
const char* VEXOIMacPrivPathGet(char* szPath, int fsIndex) {
    static std::string result;
    if (!szPath || !szPath[0]) return nullptr;
    char* slash = strchr(szPath + 1, '/');
    if (!slash) return nullptr;
    *slash = '\0';
    const std::string volume = szPath;
    const std::string rest = slash + 1;
    if (fsIndex == USB_FS_VFAT)
        result = std::string("/volume1/") + kMacPriv + "/USB" + volume.back() + "/" + rest;
    else
        result = volume + "/" + kMacPriv + "/" + rest;
    return result.c_str();
}

// Picks the database directory as VEXOIMacPrivPathGet does, returning 0 if it does not exist.
// Otherwise it moves the directory aside under a fresh name and starts rm -r on it without
// waiting. Returns -1 when the move cannot be confirmed or the remover does not start.
int VEXOIMacRemoveDb(const char* szSharePath, int fsIndex, int isSata) {
    if (!szSharePath || !szSharePath[0]) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::string volume, rest;
        if (!VolumeOf(szSharePath, &volume, &rest)) volume = szSharePath;
        std::string db;
        if (fsIndex == USB_FS_VFAT && isSata)
            db = std::string("/volume1/") + kMacPriv + "/SATA";
        else if (fsIndex == USB_FS_VFAT)
            db = std::string("/volume1/") + kMacPriv + "/USB" + volume.back();
        else
            db = volume + "/" + kMacPriv;
        struct stat st;
        if (stat(vexo::Path(db).c_str(), &st) != 0 && errno == ENOENT) return 0;
        // A name of its own each time: an earlier one may still be in removal.
        std::string aside = vexo::UniqueTempName(std::string("/volume1/") + kMacPriv + "/DEVTMP");
        // On any other error the rename result is left to the check below.
        if (rename(vexo::Path(db).c_str(), vexo::Path(aside).c_str()) != 0 && (errno == EXDEV || errno == ENOENT)) {
            // The first volume's directory is on another file system, or
            // missing: set the database aside where it is.
            aside = vexo::UniqueTempName(db + ".DEVTMP");
            rename(vexo::Path(db).c_str(), vexo::Path(aside).c_str());
        }
        // Success means the database path is gone and the aside name exists.
        if (stat(vexo::Path(db).c_str(), &st) == 0 || stat(vexo::Path(aside).c_str(), &st) != 0) {
            Log(LOG_ERR, "%s(%d) MV %s to %s fail", __func__, __LINE__, db.c_str(), aside.c_str());
            return -1;
        }
        vexo::RunOptions o;
        o.argv = {"/bin/rm", "-r", vexo::Path(aside)};
        o.wait = false;
        // A result of 0 or below counts as a failed start.
        if (vexo::Run(o) <= 0) {
            Log(LOG_ERR, "%s(%d) DEL %s fail", __func__, __LINE__, aside.c_str());
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBVolMountEx(const char* szDev, const char* szFsName, int blExport, int* pNumber, int number) {
    std::string dev;
    // The file system must be one of kFsNames.
    if (!szDev || !szFsName || FsIndex(szFsName) < 0 || !ud::DevName(szDev, &dev)) {
        Log(LOG_ERR, "%s(%d): bad parameters", __func__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        return MountEx(dev, szFsName, blExport, pNumber, number);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBVolMount(const char* szDev, const char* szFsName, int blExport, int* pNumber) {
    // Number 0 is passed on to the registration.
    return VEXOUSBVolMountEx(szDev, szFsName, blExport, pNumber, 0);
}

int VEXOIUSBShareRightGet(const char* szDev, const char* szShare, const char* szSharePath, VLIBSZHASH** ppshRights,
                          int isSata) {
    std::string dev;
    // *ppshRights must already hold a hash.
    if (!szDev || !szShare || !szSharePath || !ppshRights || !*ppshRights || !ud::DevName(szDev, &dev))
        return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return ShareRightGet(dev, szShare, szSharePath, ppshRights, isSata != 0);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Exports with the stored or fresh rights when ShareRightGet succeeds; on any failure the share
// gets @users writing and a generic comment.
int VEXOIUSBVolExport(const char* szDev, const char* szShare, const char* szSharePath, int isSata) {
    if (!szDev || !szShare || !szSharePath) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        Hash rights(PshVLIBSzHashAlloc(512));
        if (!rights) {
            Log(LOG_ERR, "%s (%d) Failed to allocate memory for hash. errno:%d", kSource, __LINE__, errno);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        // ShareRightGet reassigns *rights from VLIBSzHashClear, so ownership is taken back from h
        // afterwards.
        VLIBSZHASH* h = rights.release();
        const int got = VEXOIUSBShareRightGet(szDev, szShare, szSharePath, &h, isSata);
        rights.reset(h);
        if (got == 0) {
            const std::string wl = Value(h, "write list"), rl = Value(h, "read list"), iu = Value(h, "invalid users"),
                              comment = Value(h, "comment");
            return VEXOIUSBVolExportEx(szDev, szShare, szSharePath, VEXO_SHARE_RW, wl.c_str(), rl.c_str(), iu.c_str(),
                                       comment.c_str());
        }
        return VEXOIUSBVolExportEx(szDev, szShare, szSharePath, VEXO_SHARE_RW, "@users", nullptr, nullptr,
                                   isSata ? "SATA Disk" : "USB Disk");
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Copies every text into local strings so the record's char pointers refer to writable buffers
// alive through VEXOShareSet. Names are cut at 63 characters and paths at 127, missing lists
// become empty, and a missing comment comes from the manufacturer. The share is browseable, with
// everyoneRight as its type. A failed service reload returns -1 even though the share was set.
int VEXOIUSBVolExportEx(const char* szDev, const char* szShare, const char* szSharePath, int everyoneRight,
                        const char* szWriteList, const char* szReadList, const char* szInvalidUsers,
                        const char* szComment) {
    std::string dev;
    if (!szDev || !szShare || !szSharePath || !ud::DevName(szDev, &dev)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        const std::string comment = szComment ? Printable(szComment) : Manufacturer(dev.c_str(), "USB Disk");
        std::string name = std::string(szShare).substr(0, 63), path = std::string(szSharePath).substr(0, 127);
        std::string deny = szInvalidUsers ? szInvalidUsers : "", rw = szWriteList ? szWriteList : "",
                    ro = szReadList ? szReadList : "", text = comment;
        VEXOSHARE rec;
        memset(&rec, 0, sizeof rec);
        rec.szName = &name[0];
        rec.szComment = &text[0];
        rec.szPath = &path[0];
        rec.szDenyList = &deny[0];
        rec.szRWList = &rw[0];
        rec.szROList = &ro[0];
        rec.fType = everyoneRight;
        rec.fBrowseable = 1;
        if (VEXOShareSet(1, nullptr, &rec) < 1) {
            Log(LOG_ERR, "(%d)Failed to create the usb share, error number:0x%x", __LINE__, unsigned(VLIBErrGet()));
            return -1;
        }
        if (ErrServiceHup() < 0) {
            Log(LOG_ERR, "%s(%d): ErrServiceHup failed", __func__, __LINE__);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The name is checked before UnMount uses it in commands and paths.
int VEXOUSBVolUnMount(const char* szDev, int forGood) {
    std::string dev;
    if (!szDev || !ud::DevName(szDev, &dev)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return UnMount(dev, forGood);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Enumerates USB and SATA shares in two calls, with one pointer of slack in the buffer, then
// deletes all of them in one call; no shares still gives 0.
int VEXOUSBShareRemoveAll(void) {
    try {
        int needed = 0;
        const int mask = VEXO_SHARE_KIND_USB | VEXO_SHARE_KIND_SATA;
        if (VEXOShareEnum1(nullptr, 0, &needed, mask) < 0) {
            Log(LOG_ERR, "(%d)VEXOShareEnum1 failed. ", __LINE__);
            return -1;
        }
        std::vector<char> buf(size_t(needed) + sizeof(char*));
        const int n = VEXOShareEnum1(reinterpret_cast<char**>(buf.data()), int(buf.size()), &needed, mask);
        if (n < 0) {
            Log(LOG_ERR, "(%d)VEXOShareEnum1 failed. ", __LINE__);
            return -1;
        }
        if (n > 0 && VEXOIShareDelete(reinterpret_cast<char**>(buf.data()), n, 1) < 0) {
            Log(LOG_ERR, "(%d)VEXOIShareDelete() failed. Err Code: 0x%X", __LINE__, unsigned(VLIBErrGet()));
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
