// Internal disk facts: whole disks of the partition table, a disk summary,
// the start-up health keys, the power-recovery setting and fstab lines.
#include "vexo_intdisk.h"

#include <fcntl.h>
#include <strings.h>
#include <syslog.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk.h"
#include "sysinfo.h"
#include "vexo_disk.h"
#include "vexo_internal.h"
#include "vexo_raid.h"
#include "vexo_storage.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"

namespace {

// Source name printed at the front of this file's log messages.
const char kSrc[] = "vexointdisk.cpp";
// Line format for key="value" pairs, used for the health keys and also for the power-recovery key.
const char kHealthFormat[] = "%s=\"%s\"\n";
// Upper limit in bytes for a whole fstab line as FstabAddEntry builds it, trailing newline
// included.
const size_t kFstabLineMax = 255;

// Holds a string list so its users free it in the destructor on every return path; callers fill
// and read the list member directly.
struct ListOwner {
    VLIBSZLIST* list = nullptr;
    ~ListOwner() { VLIBSzListFree(list); }
};

// One line of /proc/partitions: major, minor and name (fields 1, 2 and 4).
struct PartLine {
    unsigned major = 0, minor = 0;
    std::string name;
};

// Accepts only plain decimal text. The first character must be a digit, which rejects a leading
// sign or blank that strtoul would take, and the whole text must be consumed, so "8a" and "-1"
// both fail. Values above UINT32_MAX fail as well.
bool ParseNumber(const std::string& text, unsigned* value) {
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *value = unsigned(v);
    return true;
}

// Fields split at blanks and tabs, empty ones skipped; at least four.
bool ParsePartLine(const char* line, PartLine* out) {
    std::vector<std::string> fields;
    std::string cur;
    // The loop also visits the terminating NUL, which flushes the last field. A header line such
    // as "major minor #blocks name" gives four fields but fails ParseNumber, and a blank line
    // gives fewer than four, so both are dropped.
    for (const char* p = line;; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0') {
            if (!cur.empty()) fields.push_back(cur);
            cur.clear();
            if (c == '\0') break;
        } else {
            cur += c;
        }
    }
    if (fields.size() < 4) return false;
    if (!ParseNumber(fields[0], &out->major) || !ParseNumber(fields[1], &out->minor)) return false;
    out->name = fields[3];
    return true;
}

// Fills lines->list with the lines of the partition table. An allocation failure sets the
// out-of-memory code; otherwise the result is that of VLIBFileReadLines. The owner's destructor
// frees the list in either case.
bool ReadPartitions(ListOwner* lines) {
    lines->list = PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE);
    if (!lines->list) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    return VLIBFileReadLines(SZF_PROC_PARTITIONS, &lines->list) == 0;
}

// Majors treated as IDE disks; IsScsiDisk consults the same table to keep them out of its range.
bool IsIdeMajor(unsigned major) {
    static const unsigned kMajors[] = {3, 22, 33, 34, 56, 57, 88, 89, 90, 91};
    for (unsigned m : kMajors)
        if (major == m) return true;
    return false;
}

// On an IDE major only minors 0 and 64 count as whole disks; other minors there, such as 1 or 65,
// are partitions and are skipped.
bool IsIdeDisk(const PartLine& p) { return IsIdeMajor(p.major) && (p.minor == 0 || p.minor == 64); }

// 88..91 lie inside the SCSI range but are IDE majors: counted there only.
bool IsScsiDisk(const PartLine& p) {
    // Whole SCSI disks sit at minors that are multiples of 16, so minors 0 and 16 qualify and
    // minor 1 does not. Since IDE majors are excluded here, no line is both kinds, and DiskListGet
    // never stores more entries than there are lines.
    return (p.major == 8 || (p.major >= 65 && p.major <= 135 && !IsIdeMajor(p.major))) && p.minor % 16 == 0;
}

// Packs major and minor into one number: the low 8 bits of minor, then 12 bits of major from bit
// 8, then the minor's upper bits from bit 20. For example, major 8 and minor 16 give 16 | 8<<8 =
// 2064. DiskDevInfoGet finds disks by comparing against this same encoding.
unsigned EncodeDev(unsigned major, unsigned minor) {
    return (minor & 0xFFu) | ((major & 0xFFFu) << 8) | ((minor >> 8) << 20);
}

// The health keys and the value that sets each bit.
struct HealthKey {
    // Bit ORed into the health word when the key holds value.
    int bit;
    const char* key;
    const char* value;
    bool exact;  // case matters
};
// Two rows read the same hda3mount key. "fail" in any case sets HDA3_MOUNT and exactly "ro" sets
// HDA3_RO, so at most one of the two is set at a time. DiskHealthSet uses the first row whose bit
// matches.
const HealthKey kHealthKeys[] = {
    {VEXO_HEALTH_SKIPUI, "skipui", "yes", true},
    {VEXO_HEALTH_HDA, "hda", "fail", false},
    {VEXO_HEALTH_HDA1_PARTITION, "hda1partition", "fail", false},
    {VEXO_HEALTH_HDA3_PARTITION, "hda3partition", "fail", false},
    {VEXO_HEALTH_HDA1_MOUNT, "hda1mount", "fail", false},
    {VEXO_HEALTH_HDA3_MOUNT, "hda3mount", "fail", false},
    {VEXO_HEALTH_HDA3_RO, "hda3mount", "ro", true},
};

// An fstab field: non-empty, no blank or line break that would split or
// add lines.
bool IsFstabField(const char* text) {
    // Null and empty are refused too, because an empty field would merge with its neighbour once
    // the fields are joined by single blanks.
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') return false;
    return true;
}

// Sum of the whole disks' sizes in bytes.
uint64_t RawDiskBytes() {
    // Fallback for DiskInfoGet. It adds up sizeMB of each listed disk, shifting by 20 to turn MB
    // into bytes, and leaves out any disk whose info cannot be read. When the list is empty or
    // fails, numbers stays null, which free ignores.
    unsigned int* numbers = nullptr;
    const int n = VEXODiskListGet(VEXO_DISK_KIND_INTERNAL, &numbers);
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        VEXODISKDEVINFO* info = nullptr;
        if (VEXODiskDevInfoGet(VEXO_DISK_KIND_INTERNAL, numbers[i], &info) != 0) continue;
        total += uint64_t(info->sizeMB) << 20;
        free(info);
    }
    free(numbers);
    return total;
}

// Fills model, total and used (in GiB) and temperature of the disk named in szDevice.
int DiskInfoGet(VEXODISKINFO* disk) {
    if (!disk || disk->szDevice[0] == '\0') {
        vexo::Log(LOG_ERR, "%s (%d) Bad parameters.", kSrc, __LINE__);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // The caller's name may fill its field without a terminator.
    const std::string device(disk->szDevice, strnlen(disk->szDevice, sizeof disk->szDevice));
    // The model is read into a local buffer and then truncated to fit szModel by snprintf.
    char model[40] = "";
    if (VEXORaidDiskModelGet(device.c_str(), model, sizeof model) != 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to get disk model.", kSrc, __LINE__);
        return -1;
    }
    snprintf(disk->szModel, sizeof disk->szModel, "%s", model);

    std::vector<vexo::MountEntry> mounts;
    if (!vexo::ReadMountTable(&mounts)) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to setmntent().", kSrc, __LINE__);
        return -1;
    }
    uint64_t total = 0, avail = 0;
    bool found = false;
    // The internal data volumes: mounted exactly at "/volume<digit>".
    for (const auto& entry : mounts) {
        // Mounts that are not data volumes are skipped, and so are volumes whose statfs fails,
        // without failing the call.
        if (vexo::DataVolumeOfMountDir(entry.dir) < 0) continue;
        vexo::plat::FsInfo fs;
        if (vexo::plat::StatFsInfo(entry.dir.c_str(), &fs) != 0) continue;
        // Bytes are block size times block count; for example, 4096-byte blocks times 1000000
        // blocks give 4096000000 bytes.
        total += fs.blockSize * fs.totalBlocks;
        avail += fs.blockSize * fs.availBlocks;
        found = true;
    }
    // With no data volume mounted, total falls back to the raw disk size and avail to 0, so used
    // equals total. The fields are still filled, but the call returns -1.
    if (!found) {
        total = RawDiskBytes();
        avail = 0;
    }
    // Divides by 2^30, so total 3221225472 with avail 1073741824 gives total 3.0 and used 2.0. The
    // total >= avail test keeps the unsigned subtraction from wrapping.
    const double gib = double(uint64_t(1) << 30);
    disk->total = float(double(total) / gib);
    disk->used = float(double(total >= avail ? total - avail : 0) / gib);
    // The temperature is stored as returned, including a negative failure value, and does not
    // affect the return.
    disk->temperature = VEXODiskTemperatureGet(device.c_str());
    return found ? 0 : -1;
}

// Returns how many whole disks were found. Only when that count is above 0 does *numbers receive a
// calloc'd array for the caller to free. IDE disks come first, then SCSI disks, each in
// partition-table order.
int DiskListGet(int kind, unsigned int** numbers) {
    if (kind != VEXO_DISK_KIND_INTERNAL || !numbers) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    ListOwner lines;
    if (!ReadPartitions(&lines)) return -1;
    std::vector<PartLine> parsed;
    for (int i = 0; i < lines.list->nItem; ++i) {
        PartLine p;
        if (ParsePartLine(SzVLIBSzListGet(lines.list, i), &p)) parsed.push_back(p);
    }
    // One zero-filled slot per line plus one, so the array is large enough even if every line were
    // a disk, and it always ends with a 0 entry.
    unsigned int* out = static_cast<unsigned int*>(calloc(size_t(lines.list->nItem) + 1, sizeof *out));
    if (!out) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int n = 0;
    for (const PartLine& p : parsed)
        if (IsIdeDisk(p)) out[n++] = EncodeDev(p.major, p.minor);
    for (const PartLine& p : parsed)
        if (IsScsiDisk(p)) out[n++] = EncodeDev(p.major, p.minor);
    // An empty result frees the array and leaves *numbers untouched.
    if (n == 0) {
        free(out);
        return 0;
    }
    *numbers = out;
    return n;
}

// Finds the whole disk whose encoded number equals devNum and reads its size from the device node.
// It returns a calloc'd record in *out for the caller to free.
int DiskDevInfoGet(int kind, unsigned int devNum, VEXODISKDEVINFO** out) {
    if (kind != VEXO_DISK_KIND_INTERNAL || !out) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    ListOwner lines;
    if (!ReadPartitions(&lines)) return -1;
    PartLine disk;
    bool found = false;
    // The first matching line wins, because !found stops the scan.
    for (int i = 0; i < lines.list->nItem && !found; ++i) {
        PartLine p;
        if (ParsePartLine(SzVLIBSzListGet(lines.list, i), &p) && (IsIdeDisk(p) || IsScsiDisk(p)) &&
            EncodeDev(p.major, p.minor) == devNum) {
            disk = p;
            found = true;
        }
    }
    if (!found) {
        VLIBErrSet(VLIB_ERR_NO_PARTITION);
        return -1;
    }
    uint64_t bytes = 0;
    {
        // The descriptor closes at the end of this block, before the record is allocated.
        vexo::UniqueFd fd(vexo::plat::disk::Open(("/dev/" + disk.name).c_str(), O_RDONLY));
        // The size in bytes: BLKGETSIZE's sector count times 512.
        if (fd.get() < 0 || vexo::plat::disk::GetSize64(fd.get(), &bytes) != 0) {
            VLIBErrSet(VLIB_ERR_DISK_IO);
            return -1;
        }
    }
    auto* info = static_cast<VEXODISKDEVINFO*>(calloc(1, sizeof(VEXODISKDEVINFO)));
    if (!info) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    info->devNum = devNum;
    snprintf(info->szName, sizeof info->szName, "%s", disk.name.c_str());
    info->kind = VEXO_DISK_DEV_KIND;
    // Converts bytes to MB through 512-byte sectors. For example, 500107862016 bytes are 976773168
    // sectors, and 976773168 / 2048 = 476940 MB after truncation.
    info->sizeMB = (bytes / 512) / 2048;
    info->reserved = 0;
    *out = info;
    return 0;
}

// Builds the health bitmask. Each key that is present, non-empty and holds its row's value sets
// that row's bit; missing keys and other values leave bits clear.
int DiskHealthGet() {
    int word = 0;
    for (const HealthKey& k : kHealthKeys) {
        char value[1024] = "";
        if (VLIBFileGetKeyValue(SZF_HD_HEALTH, k.key, value, sizeof value, 0) <= 0) continue;
        const bool set = k.exact ? strcmp(value, k.value) == 0 : strcasecmp(value, k.value) == 0;
        if (set) word |= k.bit;
    }
    return word;
}

// Writes the row's value to turn a bit on and an empty value to turn it off. Because the two
// hda3mount rows share a key, clearing either one empties that key. A bit with no row returns -1
// without setting an error code.
int DiskHealthSet(int bit, int on) {
    for (const HealthKey& k : kHealthKeys) {
        if (k.bit != bit) continue;
        return VLIBFileSetKeyValue(SZF_HD_HEALTH, k.key, on ? k.value : "", kHealthFormat);
    }
    return -1;
}

// Stores "yes" for 1 and "no" for 0 under the exclusive, non-blocking VEXO info lock. The lock is
// released even when the write failed, and both steps must succeed for 0.
int SetRCPowerConfig(int value) {
    if (value < 0 || value > 1) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOSetRCPower error param.", kSrc, __LINE__);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    const bool written = VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_RC_POWER, value ? "yes" : "no", kHealthFormat) >= 0;
    const bool released = lock.Release() == 0;
    return written && released ? 0 : -1;
}

// Takes the fstab lock, runs the edit and releases; the edit returns false
// with its code set.
template <typename Edit>
int WithFstabLock(Edit edit) {
    // If the edit failed, its own error code is kept even when the release also fails. A failed
    // release after a good edit reports VLIB_ERR_UNLOCK.
    vexo::FileLock lock(VLIB_LOCK_FSTAB | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        VLIBErrSet(VLIB_ERR_LOCK);
        return -1;
    }
    const bool ok = edit();
    if (lock.Release() != 0) {
        if (ok) VLIBErrSet(VLIB_ERR_UNLOCK);
        return -1;
    }
    return ok ? 0 : -1;
}

int FstabAddEntry(const char* device, const char* mountPoint, const char* fsType) {
    if (!device || !mountPoint || !fsType) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // A blank or line break would shift the fields or add lines of its own;
    // an over-long line is refused rather than cut.
    std::string line = std::string(device) + " " + mountPoint + " " + fsType + " defaults 0 0\n";
    // The line is built before the checks so its length counts the " defaults 0 0" tail and the
    // newline. For example, "/dev/sdb1 /volume2 ext4" becomes a 37-byte line.
    if (!IsFstabField(device) || !IsFstabField(mountPoint) || !IsFstabField(fsType) || line.size() > kFstabLineMax) {
        vexo::Log(LOG_ERR, "%s (%d) Bad fstab entry for %s.", kSrc, __LINE__, mountPoint);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    return WithFstabLock([&] {
        if (VLIBFileSetFieldLine(SZF_FSTAB, nullptr, line.c_str(), VLIB_FIELD_LINE_AFTER, " ") < 0) {
            VLIBErrSet(VLIB_ERR_WRITE);
            return false;
        }
        return true;
    });
}

int FstabRemoveEntry(const char* mountPoint) {
    if (!mountPoint) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    ListOwner keys;
    keys.list = PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE);
    // The key list is filled before the lock is taken, so an allocation failure never holds the
    // fstab lock. It holds an empty string and then the mount point, passed in that order to
    // VLIBFileRemoveFieldLines with a blank as separator.
    if (!keys.list || VLIBSzListPush(&keys.list, "") < 0 || VLIBSzListPush(&keys.list, mountPoint) < 0) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return WithFstabLock([&] {
        if (VLIBFileRemoveFieldLines(SZF_FSTAB, keys.list, nullptr, " ") < 0) {
            VLIBErrSet(VLIB_ERR_WRITE);
            return false;
        }
        return true;
    });
}

// A non-negative temperature passes through; any negative result is logged and turned into -1.
int DiskRAIDTemperatureGet(const char* device) {
    const int t = VEXODiskTemperatureGet(device);
    if (t < 0) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to get status of RAID Temperature", kSrc, __LINE__);
        return -1;
    }
    return t;
}

// Keeps exceptions (std::bad_alloc from the string work) inside the library.
template <typename Fn>
int Guard(Fn fn) {
    // Any exception, not only bad_alloc, is reported as out-of-memory with -1.
    try {
        return fn();
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // namespace

extern "C" {

// Each exported C entry point runs its worker inside Guard, so no C++ exception crosses the extern
// "C" boundary.
int VEXODiskInfoGet(VEXODISKINFO* disk) { return Guard([&] { return DiskInfoGet(disk); }); }
int VEXODiskListGet(int kind, unsigned int** numbers) { return Guard([&] { return DiskListGet(kind, numbers); }); }
int VEXODiskDevInfoGet(int kind, unsigned int devNum, VEXODISKDEVINFO** out) {
    return Guard([&] { return DiskDevInfoGet(kind, devNum, out); });
}
int VEXODiskHealthGet(void) { return Guard([] { return DiskHealthGet(); }); }
int VEXODiskHealthSet(int bit, int on) { return Guard([&] { return DiskHealthSet(bit, on); }); }
int VEXOSetRCPowerConfig(int value) { return Guard([&] { return SetRCPowerConfig(value); }); }
int VEXOFstabAddEntry(const char* device, const char* mountPoint, const char* fsType) {
    return Guard([&] { return FstabAddEntry(device, mountPoint, fsType); });
}
int VEXOFstabRemoveEntry(const char* mountPoint) { return Guard([&] { return FstabRemoveEntry(mountPoint); }); }
int VEXODiskRAIDTemperatureGet(const char* device) { return Guard([&] { return DiskRAIDTemperatureGet(device); }); }

}  // extern "C"
