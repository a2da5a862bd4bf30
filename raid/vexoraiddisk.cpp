// Internal RAID disks: device tables, the fixed partition layout written
// and checked with sfdisk, model, size and each disk's status towards the
// system arrays (md0, md1) and the data arrays (md2 and up).
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disk.h"
#include "md.h"
#include "raid_internal.h"
#include "vexo_internal.h"
#include "vexo_raid.h"
#include "vlib_file.h"

namespace {

// Slot i indexes all three tables, so they must stay in the same slot order. Partition index 2 is
// partition 3, the data partition.
const char* const kDiskDev[VEXO_RAID_DISK_SLOTS] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
const char* const kPartDev[VEXO_RAID_DISK_SLOTS][4] = {
    {"/dev/sda1", "/dev/sda2", "/dev/sda3", "/dev/sda4"},
    {"/dev/sdb1", "/dev/sdb2", "/dev/sdb3", "/dev/sdb4"},
    {"/dev/sdc1", "/dev/sdc2", "/dev/sdc3", "/dev/sdc4"},
    {"/dev/sdd1", "/dev/sdd2", "/dev/sdd3", "/dev/sdd4"},
};
const char* const kSysPath[VEXO_RAID_DISK_SLOTS] = {"/sys/block/sda", "/sys/block/sdb", "/sys/block/sdc",
                                                    "/sys/block/sdd"};

const char kSfdisk[] = "/sbin/sfdisk";
const char kMdadm[] = "mdadm";

// Last error code of the module, read by VEXORaidDiskErrGet. A failure that sets no code leaves an
// earlier one in place.
int gErr = 0;
// gErr is zeroed through a vexo::ResetHook registered at static initialisation.
vexo::ResetHook gReset([] { gErr = 0; });

bool ValidSlot(int slot) { return slot >= 0 && slot < VEXO_RAID_DISK_SLOTS; }

std::string JoinArgs(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

// A disk tool with its output discarded; -1 when it could not be run.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    vexo::RunOptions o;
    o.argv = argv;
    // When out is given, the tool's standard output is captured into it, as
    // VEXORaidDiskPartInfoGet needs.
    o.captureOut = out;
    return vexo::Run(o);
}

// Runs a layout step; logs and answers false on any failure.
bool LayoutStep(const std::vector<std::string>& argv) {
    int r = RunTool(argv);
    if (r == 0) return true;
    // The status logged is r shifted left by 8, as a wait status with that exit code reads, e.g.
    // exit 1 logs status 256; a tool that could not run logs -1.
    vexo::Log(LOG_ERR, "%s(%d)Failed to execute cmd : %s , status = %d , WEXITSTATUS(status) = %d", __FUNCTION__,
              __LINE__, JoinArgs(argv).c_str(), r < 0 ? -1 : r << 8, r);
    return false;
}

std::string BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    // A path with no slash is its own base name.
    return slash ? slash + 1 : path;
}

// Data sectors of a disk of `sectors`: what the layout leaves after the
// system area, in whole cylinders; 0 when not even one cylinder is left.
uint64_t CylinderData(uint64_t sectors) {
    if (sectors <= VEXO_RAID_SYSTEM_AREA_SIZE) return 0;
    // The remainder is rounded down to whole cylinders. With system area A and cylinder size C, a
    // disk of A + 2.5C sectors gives 2C.
    return (sectors - VEXO_RAID_SYSTEM_AREA_SIZE) / VEXO_RAID_CYLINDER_SECTORS * VEXO_RAID_CYLINDER_SECTORS;
}

// A derived size for a caller's 32-bit field: 0 (no room for an array
// member) and a size past the field are refused with error 6.
int SizeResult(uint64_t value, unsigned* out, const char* fn, int slot) {
    // Zero means no room, and anything over UINT_MAX cannot be returned whole; both are refused,
    // never cut short.
    if (value == 0 || value > UINT_MAX) {
        vexo::Log(LOG_ERR, "%s(%d) disk %d: no usable size (%llu sectors)", fn, __LINE__, slot,
                  (unsigned long long)value);
        gErr = RAID_DISK_ERR_SIZE;
        return 1;
    }
    *out = unsigned(value);
    return 0;
}

// The data array partition 3 of `slot` is an active member of, whatever
// maxdisks says: disks moved from a model with more bays keep their old md
// number. 0 when none; -1 when an array that is there cannot be read.
int ActiveDataArray(int slot) {
    for (int md = 2; md <= VEXO_RAID_MD_MAX; ++md) {
        struct stat nst;
        const std::string node = "/dev/md" + std::to_string(md);
        // A node missing from /dev is skipped, but any other stat failure still goes on to ask the
        // array's status.
        if (stat(vexo::Path(node).c_str(), &nst) != 0 && errno == ENOENT) continue;  // no such array
        VEXORAIDSTATUS st;
        memset(&st, 0, sizeof st);
        // The volume error is cleared first, so the RAID_VOL_ERR_INACTIVE read below belongs to
        // this call.
        VEXORaidVolErrSet(0);
        if (VEXORaidVolStatusGet(md, &st) != 0) {
            // An inactive array has no active members. Any other failure returns -1, which makes
            // the caller refuse.
            if (VEXORaidVolErrGet() == RAID_VOL_ERR_INACTIVE) continue;
            return -1;
        }
        // A slot marked faulty or spare does not count as an active member.
        if (vexo::raid::SlotBit(st.memberMask, slot) && !vexo::raid::SlotBit(st.faultyMask | st.spareMask, slot))
            return md;
    }
    return 0;
}

// Refuses an initialisation that would touch partition 3 while it is an
// active member of data array `md`, or may be one (-1: an array unreadable).
int RefuseInUse(int slot, int type, int md) {
    // The error code is the same whether the membership is known or only uncertain.
    gErr = RAID_DISK_ERR_STATUS;
    if (md < 0) {
        // Both messages are logged under the name VEXORaidDiskInit.
        vexo::Log(LOG_ERR, "%s(%d): Failed to get RAID disk status : disk %d \n", "VEXORaidDiskInit", __LINE__, slot);
        return 1;
    }
    vexo::Log(LOG_ERR, "%s(%d): Refused to initialise disk %d (%s) : type = %d , %s is an active member of /dev/md%d\n",
              "VEXORaidDiskInit", __LINE__, slot, kDiskDev[slot], type, kPartDev[slot][2], md);
    return 1;
}

}  // namespace

namespace vexo {
namespace raid {

bool SizeSectors(int slot, int partIndex, uint64_t* sectors) {
    // Index -1 selects the whole disk. The tables are not bounds-checked here, so partIndex must
    // be in -1..3.
    const char* dev = partIndex == -1 ? kDiskDev[slot] : kPartDev[slot][partIndex];
    vexo::UniqueFd fd(vexo::plat::disk::Open(dev, O_RDONLY));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to open device = %s , errno = %d , strerrno = %s", "VEXORaidDiskSizeGet",
                  __LINE__, dev, errno, strerror(errno));
        return false;
    }
    uint64_t bytes = 0;
    if (vexo::plat::disk::GetSize64(fd.get(), &bytes) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to get size of device : %s , errno = %d , strerrno = %s",
                  "VEXORaidDiskSizeGet", __LINE__, dev, errno, strerror(errno));
        return false;
    }
    *sectors = bytes / 512;
    return true;
}

}  // namespace raid
}  // namespace vexo

extern "C" {

int VEXORaidDiskErrGet(void) { return gErr; }
void VEXORaidDiskErrSet(int err) { gErr = err; }

const char* VEXORaidDiskDevGet(int slot) { return ValidSlot(slot) ? kDiskDev[slot] : nullptr; }

const char* VEXORaidDiskPartDevGet(int slot, int partIndex) {
    return ValidSlot(slot) && partIndex >= 0 && partIndex < 4 ? kPartDev[slot][partIndex] : nullptr;
}

const char* VEXORaidDiskSysPathGet(int slot) { return ValidSlot(slot) ? kSysPath[slot] : nullptr; }

int VEXORaidDiskMaxGet(void) {
    // The key is read directly: the same value get_key_value would print.
    char buf[64] = "";
    // cmd only names the equivalent command for the log message; nothing is run.
    const std::string cmd = std::string("/bin/get_key_value ") + SZF_VEXO_INFO_DEFAULTS + " maxdisks";
    // A read of zero characters or fewer counts as failure and gives 0 disks. Text that atoi
    // cannot read also gives 0.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "maxdisks", buf, sizeof buf, 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) Failed to fgets cmd = '%s', errno=%s/%d.", __FUNCTION__, __LINE__, cmd.c_str(),
                  strerror(errno), errno);
        return 0;
    }
    return atoi(buf);
}

int VEXORaidDiskAllMask(void) {
    int n = VEXORaidDiskMaxGet();
    if (n <= 0) return 0;
    // The cap at 30 keeps the shift inside a positive int, e.g. 4 disks give 0xf and 30 or more
    // give 0x3fffffff.
    if (n > 30) n = 30;
    return (1 << n) - 1;
}

int VEXORaidDiskSizeGet(int slot, int partIndex, unsigned int* sectors) {
    // partIndex must be -1 for the whole disk, or 0..3 for a partition.
    if (!ValidSlot(slot) || !sectors || partIndex < -1 || partIndex > 3) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    uint64_t n = 0;
    if (!vexo::raid::SizeSectors(slot, partIndex, &n)) return 1;
    if (n > UINT_MAX) {
        // A count past 32 bits is refused as BLKGETSIZE does, never cut short.
        vexo::Log(LOG_ERR, "%s(%d)Failed to get size of device : %s , errno = %d , strerrno = %s", __FUNCTION__,
                  __LINE__, partIndex == -1 ? kDiskDev[slot] : kPartDev[slot][partIndex], EFBIG, strerror(EFBIG));
        return 1;
    }
    *sectors = unsigned(n);
    return 0;
}

int VEXORaidDiskModelGet(const char* device, char* buffer, int size) {
    if (!device || !buffer || size <= 0) {
        vexo::Log(LOG_ERR, "%s (%d) Bad parameters.", __FUNCTION__, __LINE__);
        gErr = RAID_DISK_ERR_PARAM;
        return -1;
    }
    vexo::UniqueFd fd(vexo::plat::disk::Open(device, O_RDONLY));
    if (fd.get() < 0) {
        int e = errno;
        vexo::Log(LOG_ERR, "%s(%d) Failed to open %s. %d (%s)", __FUNCTION__, __LINE__, device, e, strerror(e));
        gErr = RAID_DISK_ERR_MODEL;
        return -1;
    }
    // ATA IDENTIFY DEVICE (0xEC) asks for one sector, which comes back in the 512 bytes after the
    // 4-byte header.
    unsigned char args[4 + 512] = {0xEC, 0, 0, 1};
    if (vexo::plat::disk::DriveCmd(fd.get(), args) == 0) {
        const unsigned char* id = args + 4;
        std::string model;
        bool leading = true;
        // Words 27 to 46 hold the 40-character model, high byte first. E.g. byte 'D' at 2w and 'W'
        // at 2w+1 add "WD".
        for (int w = 27; w <= 46; ++w) {
            const unsigned char hi = id[2 * w + 1], lo = id[2 * w];
            if (hi == 0 && lo == 0) break;
            // Leading all-space words are skipped, and a NUL in either byte ends the text.
            // Trailing spaces are kept.
            if (leading && hi == ' ' && lo == ' ') continue;
            if (hi == 0) break;
            model += char(hi);
            // When the first kept word ends in a space, that space is dropped, so the model starts
            // at its first character.
            if (leading && lo == ' ') {
                leading = false;
                continue;
            }
            leading = false;
            if (lo == 0) break;
            model += char(lo);
        }
        // snprintf cuts the model to fit size bytes, terminator included.
        snprintf(buffer, size_t(size), "%s", model.c_str());
        return 0;
    }
    // A bridge that does not pass ATA commands: the kernel's own model text.
    const std::string path = "/sys/block/" + BaseName(device) + "/device/model";
    FILE* f = fopen(vexo::Path(path).c_str(), "re");
    if (!f) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to open %s", __FUNCTION__, __LINE__, path.c_str());
        return -1;
    }
    char line[128];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) {
        vexo::Log(LOG_ERR, "%s (%d) Failed get disk model", __FUNCTION__, __LINE__);
        return -1;
    }
    // Only the newline is stripped; trailing spaces are kept.
    line[strcspn(line, "\n")] = '\0';
    snprintf(buffer, size_t(size), "%s", line);
    return 0;
}

int VEXORAIDStatusGetSYS(int* systemState, int slot) {
    if (!systemState || !ValidSlot(slot)) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    int members = 0;
    bool faulty = false;
    // Only the two system arrays, md0 and md1, are examined here.
    for (int md = 0; md <= 1; ++md) {
        VEXORAIDSTATUS st;
        memset(&st, 0, sizeof st);
        if (VEXORaidVolStatusGet(md, &st) != 0) {
            // An inactive array is treated as one the slot is not a member of.
            if (VEXORaidVolErrGet() == RAID_VOL_ERR_INACTIVE) continue;
            return 1;
        }
        if (vexo::raid::SlotBit(st.memberMask, slot)) ++members;
        if (vexo::raid::SlotBit(st.faultyMask, slot)) faulty = true;
    }
    // The state is 1 when the slot is in no system array, and 2 when it is faulty in either or a
    // member of only one. It is 0 when it is a healthy member of both. E.g. a member of md0 alone
    // gives 2.
    if (members == 0) *systemState = 1;
    else if (faulty || members == 1) *systemState = 2;
    else *systemState = 0;
    return 0;
}

int VEXORAIDStatusGetDATA(int* dataState, int* dataMask, int slot) {
    if (!dataState || !dataMask || !ValidSlot(slot)) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    int maxDisks = VEXORaidDiskMaxGet();
    // Data arrays run from md2 to md(maxdisks+1), e.g. 4 disks scan md2..md5. When maxdisks is
    // unreadable the scan falls back to md2 alone.
    int highest = maxDisks + 1;
    if (maxDisks <= 0) {
        highest = 2;
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get Max volume ID, give default value %d", __FILE__, __FUNCTION__,
                  __LINE__, highest);
    }
    if (highest > VEXO_RAID_MD_MAX) highest = VEXO_RAID_MD_MAX;
    // When no scanned array holds the slot, the state is 1.
    for (int md = 2; md <= highest; ++md) {
        VEXORAIDSTATUS st;
        memset(&st, 0, sizeof st);
        if (VEXORaidVolStatusGet(md, &st) != 0) {
            if (VEXORaidVolErrGet() == RAID_VOL_ERR_INACTIVE) continue;
            return 1;
        }
        // The first array holding the slot decides. Its bit is ORed into *dataMask without
        // clearing it first, e.g. md3 sets bit 1. A faulty or spare membership gives state 2.
        if (!vexo::raid::SlotBit(st.memberMask, slot)) continue;
        *dataMask |= 1 << (md - 2);
        *dataState = vexo::raid::SlotBit(st.faultyMask | st.spareMask, slot) ? 2 : 0;
        return 0;
    }
    *dataState = 1;
    return 0;
}

int VEXORaidDiskStatus(int slot, VEXORAIDDISKINFO* info) {
    if (!ValidSlot(slot) || !info) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    struct stat sst;
    // A missing sysfs entry means the slot has no disk. That is a success with status absent, and
    // the other fields are left untouched.
    if (stat(vexo::Path(kSysPath[slot]).c_str(), &sst) != 0) {
        if (errno == ENOENT) {
            info->status = RAID_DISK_ABSENT;
            return 0;
        }
        return 1;
    }
    snprintf(info->szDevice, sizeof info->szDevice, "%s", kDiskDev[slot]);
    uint64_t sectors = 0;
    if (!vexo::raid::SizeSectors(slot, -1, &sectors)) {
        vexo::Log(LOG_ERR, "%s(%d)[%d]Failed to get device's size : %s", __FUNCTION__, __LINE__, slot,
                  kDiskDev[slot]);
        gErr = RAID_DISK_ERR_SIZE;
        return 1;
    }
    // 2^21 sectors of 512 bytes make 1 GiB, e.g. 3907029168 sectors give about 1863.0.
    info->size = float(double(sectors) / double(1 << 21));  // GiB
    char model[40] = "";
    if (VEXORaidDiskModelGet(kDiskDev[slot], model, sizeof model) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%d]Failed to open device's model : %s", __FUNCTION__, __LINE__, slot,
                  kDiskDev[slot]);
        gErr = RAID_DISK_ERR_MODEL;
        return 1;
    }
    snprintf(info->szModel, sizeof info->szModel, "%s", model);
    int sys = -1, data = -1, mask = 0;
    if (VEXORAIDStatusGetSYS(&sys, slot) != 0 || VEXORAIDStatusGetDATA(&data, &mask, slot) != 0) {
        vexo::Log(LOG_ERR,
                  "%s(%d)[%d]Failed to get status of RAID : %s , disknum = %d , system status = %d, data vol status "
                  "= %d",
                  __FUNCTION__, __LINE__, slot, kDiskDev[slot], slot + 1, sys, data);
        gErr = RAID_DISK_ERR_STATUS;
        return 1;
    }
    info->dataVolMask = mask;
    int status = -1;
    // A faulty data membership outranks everything. Otherwise the pair of states picks the status,
    // e.g. system 2 with data 1 is a disk in only part of the system arrays and in no data array.
    if (data == 2) status = RAID_DISK_DATA_FAULTY;
    else if (sys == 0 && data == 0) status = RAID_DISK_IN_USE;
    else if (sys == 1 && data == 1) status = RAID_DISK_BLANK;
    else if (sys == 0 && data == 1) status = RAID_DISK_INITIALIZED;
    else if (sys == 2 && data == 1) status = RAID_DISK_SYSTEM_PARTIAL;
    else if ((sys == 1 || sys == 2) && data == 0) status = RAID_DISK_DATA_SYS_PARTIAL;
    if (status < 0) {
        gErr = RAID_DISK_ERR_STATUS;
        vexo::Log(LOG_ERR,
                  "%s(%d)[%d]Failed to get status of RAID  : %s , disknum = %d , system status = %d, data vol status "
                  "= %d",
                  __FUNCTION__, __LINE__, slot, kDiskDev[slot], slot + 1, sys, data);
        return 1;
    }
    info->status = status;
    return 0;
}

int VEXORaidDiskUnused(void) {
    int n = 0;
    int maxDisks = VEXORaidDiskMaxGet();
    // Slots are bounded by both maxdisks and the table size. A slot whose status fails is skipped,
    // not counted.
    for (int slot = 0; slot < maxDisks && slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        VEXORAIDDISKINFO info;
        memset(&info, 0, sizeof info);
        if (VEXORaidDiskStatus(slot, &info) != 0) continue;
        if (info.status == RAID_DISK_BLANK || info.status == RAID_DISK_INITIALIZED) ++n;
    }
    return n;
}

int VEXORaidDiskUnusedIdFirst(void) {
    int maxDisks = VEXORaidDiskMaxGet();
    for (int slot = 0; slot < maxDisks && slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        VEXORAIDDISKINFO info;
        memset(&info, 0, sizeof info);
        if (VEXORaidDiskStatus(slot, &info) != 0) continue;
        // The lowest such slot is returned.
        if (info.status == RAID_DISK_BLANK || info.status == RAID_DISK_INITIALIZED) return slot;
    }
    return -1;
}

int VEXORaidDiskMinSizeGet(int diskMask, unsigned int* sectors) {
    // diskMask must be positive. Bits for slots beyond maxdisks or the table are ignored.
    if (diskMask <= 0 || !sectors) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    int maxDisks = VEXORaidDiskMaxGet();
    uint64_t smallest = UINT64_MAX;
    for (int slot = 0; slot < maxDisks && slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        if (!vexo::raid::SlotBit(diskMask, slot)) continue;
        uint64_t s = 0;
        if (!vexo::raid::SizeSectors(slot, -1, &s)) {
            // The size logged here is still 0, since the read failed.
            vexo::Log(LOG_ERR, "%s(%d)[%d]Failed to get disk %d 's size %lu", __FUNCTION__, __LINE__, slot, slot,
                      (unsigned long)s);
            return 1;
        }
        if (s < smallest) smallest = s;
    }
    // No masked disk at all is no size either.
    return SizeResult(smallest == UINT64_MAX ? 0 : CylinderData(smallest), sectors, __FUNCTION__, -1);
}

int VEXORaidDiskMaxDataSizeGet(int slot, unsigned int* sectors) {
    if (!ValidSlot(slot) || !sectors) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    uint64_t s = 0;
    if (!vexo::raid::SizeSectors(slot, -1, &s)) return 1;
    // The data area is rounded down to a multiple of 128 sectors, and 128 more are held back. E.g.
    // a data area of 1000 sectors gives 896 - 128 = 768.
    const uint64_t d = CylinderData(s) / 128 * 128;
    // Below 128 sectors the result is 0, which SizeResult refuses.
    return SizeResult(d >= 128 ? d - 128 : 0, sectors, __FUNCTION__, slot);
}

int VEXORaidDiskPartUsableSizeGet(int slot, int partIndex, unsigned int* sectors) {
    if (!ValidSlot(slot) || partIndex < 0 || partIndex > 3 || !sectors) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    uint64_t p = 0;
    if (!vexo::raid::SizeSectors(slot, partIndex, &p)) return 1;
    // The same rounding applies to the partition, e.g. 1000 sectors give 768.
    p = p / 128 * 128;
    return SizeResult(p >= 128 ? p - 128 : 0, sectors, __FUNCTION__, slot);
}

int VEXORaidDiskPartClean(int slot, int type) {
    // An invalid slot fails here without setting gErr.
    if (!ValidSlot(slot)) return 1;
    const std::string disk = vexo::Path(kDiskDev[slot]);
    if (type == RAID_DISK_INIT_SYSTEM || type == RAID_DISK_INIT_ALL) {
        // Only system or full cleaning starts with the -M1 pass. If it fails, no partition has
        // been touched yet.
        if (RunTool({kSfdisk, "-M1", disk}) != 0) {
            gErr = RAID_DISK_ERR_CMD;
            return 1;
        }
    }
    // System clears indexes 0 and 1, data clears index 2 only, and all clears 0 to 3. Any other
    // type leaves first and last at 0 and clears index 0 alone.
    int first = 0, last = 0;
    if (type == RAID_DISK_INIT_SYSTEM) last = 1;
    else if (type == RAID_DISK_INIT_DATA) first = last = 2;
    else if (type == RAID_DISK_INIT_ALL) last = 3;
    for (int i = first; i <= last; ++i) {
        // Results ignored: a partition that is not there has nothing to clear.
        RunTool({kMdadm, "--zero-superblock", vexo::Path(kPartDev[slot][i])});
        // -N takes the 1-based partition number, e.g. index 2 gives -N3.
        RunTool({kSfdisk, std::string("-N") + char('1' + i), "-q", "-f", "--no-reread", "-o0", "-z0", "-t0", "-F",
                 "-D", disk});
    }
    return 0;
}

int VEXORaidDiskInit(int slot, int type) {
    if (!ValidSlot(slot)) {
        gErr = RAID_DISK_ERR_PARAM;
        return 1;
    }
    VEXORAIDDISKINFO info;
    memset(&info, 0, sizeof info);
    if (VEXORaidDiskStatus(slot, &info) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): Failed to get RAID disk status : disk %d \n", __FUNCTION__, __LINE__, slot);
        gErr = RAID_DISK_ERR_STATUS;
        return 1;
    }
    // Without a system or data bit in type, a blank disk is refused.
    if (!(type & (RAID_DISK_INIT_SYSTEM | RAID_DISK_INIT_DATA)) && info.status == RAID_DISK_BLANK) {
        vexo::Log(LOG_ERR, "%s(%d): Parameter error : disk %d ,status = %d, init_type=%d \n", __FUNCTION__, __LINE__,
                  slot, info.status, type);
        gErr = RAID_DISK_ERR_STATUS;
        return 1;
    }
    // Partition 3 in active use by a running data array: whatever would
    // clear or rewrite it would take the array's member away under its volume.
    // One that cannot be told apart from such a member is not touched either.
    const int dataMd = ActiveDataArray(slot);
    if (dataMd != 0 && (type & RAID_DISK_INIT_DATA)) return RefuseInUse(slot, type, dataMd);
    // The whole disk is cleaned only for a system init whose partitions fail the layout check, and
    // even that is refused while partition 3 may be in use.
    const bool cleanAll = (type & RAID_DISK_INIT_SYSTEM) && !BlVEXORaidDiskCheckPartitions(kDiskDev[slot]);
    if (dataMd != 0 && cleanAll) return RefuseInUse(slot, type, dataMd);
    if (cleanAll) {
        if (VEXORaidDiskPartClean(slot, RAID_DISK_INIT_ALL) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to clean partition of disk %d : type = RAID_DISK_INIT_ALL\n",
                      __FUNCTION__, __LINE__, slot);
            return 1;
        }
    } else {
        // A disk that keeps its layout has only the parts named by type cleaned.
        vexo::Log(LOG_INFO, "%s(%d): Clean partition of disk %d : type = %d\n", __FUNCTION__, __LINE__, slot, type);
        if (VEXORaidDiskPartClean(slot, type) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to clean partition of disk %d : type = %d\n", __FUNCTION__, __LINE__,
                      slot, type);
            return 1;
        }
    }
    const std::string disk = vexo::Path(kDiskDev[slot]);
    if (type & RAID_DISK_INIT_SYSTEM) {
        // Partitions 1 and 2 are written in that order. The first failing step stops the init,
        // already logged by LayoutStep.
        if (!LayoutStep({kSfdisk, "-N1", "-uS", "-q", "-f", "-j63",
                         "-z" + std::to_string(VEXO_RAID_PART_SYSTEM_SIZE), "-tfd", "-F", disk}) ||
            !LayoutStep({kSfdisk, "-N2", "-uS", "-q", "-f", "-j0", "-z" + std::to_string(VEXO_RAID_PART_SWAP_SIZE),
                         "-tfd", "-F", disk}))
            return 1;
    }
    // Partition 3 is laid out first. Then its first 16 of dd's default 512-byte blocks (8 KiB) are
    // zeroed. Either failure stops the init.
    if (type & RAID_DISK_INIT_DATA) {
        // conv=notrunc: the same on a block device, and a partition image
        // keeps its size.
        if (!LayoutStep({kSfdisk, "-N3", "-uS", "-q", "-f", "-j" + std::to_string(VEXO_RAID_PART_GAP_SIZE), "-z-1",
                         "-tfd", "-F", disk}) ||
            !LayoutStep({"dd", "if=/dev/zero", "of=" + vexo::Path(kPartDev[slot][2]), "count=16", "conv=notrunc"}))
            return 1;
    }
    return 0;
}

int VEXORaidDiskPartInfoGet(int partNumber, const char* disk, int* start, int* type) {
    if (partNumber <= 0 || !disk) return -1;
    // The /dev/ prefix is optional: sda and /dev/sda name the same node under the root.
    const char* name = strncmp(disk, "/dev/", 5) == 0 ? disk + 5 : disk;
    std::string out;
    int r = RunTool({kSfdisk, "-l", "-uS", "-N" + std::to_string(partNumber), vexo::Path(std::string("/dev/") + name)},
                    &out);
    // Only a tool that could not run, or empty output, is an error. A non-zero exit that still
    // printed a line is parsed.
    if (r < 0 || out.empty()) return -1;
    // Only the first output line is read, cut to 63 characters so each field fits its buffer.
    std::string line = out.substr(0, out.find('\n')).substr(0, 63);
    char f[5][64];
    // Five fields are needed. The second is the start, the fourth the size returned, and the fifth
    // the type read as hex, e.g. fd gives 0xfd.
    if (sscanf(line.c_str(), "%63s %63s %63s %63s %63s", f[0], f[1], f[2], f[3], f[4]) != 5) return -1;
    if (start) *start = int(strtol(f[1], nullptr, 10));
    if (type) *type = int(strtoul(f[4], nullptr, 16));
    return int(strtol(f[3], nullptr, 10));
}

int BlVEXORaidDiskCheckPartitions(const char* disk) {
    if (!disk) return 0;
    struct Expect {
        int number;
        long start, size;  // -1: not compared
    };
    // Partitions 1 and 2 must match the fixed start and size. Partition 3 is checked only for
    // existing with type 0xfd.
    const Expect parts[] = {{1, VEXO_RAID_PART_SYSTEM_START, VEXO_RAID_PART_SYSTEM_SIZE},
                            {2, VEXO_RAID_PART_SWAP_START, VEXO_RAID_PART_SWAP_SIZE},
                            {3, -1, -1}};
    for (const Expect& e : parts) {
        int start = 0, type = 0;
        int size = VEXORaidDiskPartInfoGet(e.number, disk, &start, &type);
        if (size < 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) %s: dont contain partition [%d]\n", __FILE__, __LINE__, __FUNCTION__, disk,
                      e.number);
            // The check stops at the first partition that fails, and 0 means the layout does not
            // match.
            return 0;
        }
        if (type != 0xfd) {
            vexo::Log(LOG_ERR, "%s:%d(%s) %s%d: ulFsType=[0x%lX] not match [0x%X]\n", __FILE__, __LINE__,
                      __FUNCTION__, disk, e.number, (unsigned long)(unsigned)type, 0xfdu);
            return 0;
        }
        if (e.start >= 0 && start != e.start) {
            vexo::Log(LOG_ERR, "%s:%d(%s) %s%d: ulStartOffset=[%lu] not match [%ul]\n", __FILE__, __LINE__,
                      __FUNCTION__, disk, e.number, (unsigned long)(unsigned)start, unsigned(e.start));
            return 0;
        }
        if (e.size >= 0 && size != e.size) {
            vexo::Log(LOG_ERR, "%s:%d(%s) %s%d: ulSize=[%lu] not match [%ul]\n", __FILE__, __LINE__, __FUNCTION__,
                      disk, e.number, (unsigned long)(unsigned)size, unsigned(e.size));
            return 0;
        }
    }
    return 1;
}

int VEXORaidDiskIdGetByDev(int md, int major, int minor) {
    // major and minor must be at least 1, and md must be in 0..VEXO_RAID_MD_MAX.
    if (md < 0 || md > VEXO_RAID_MD_MAX || major < 1 || minor < 1) {
        vexo::Log(LOG_ERR, "%s(%d)Bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    // md0 uses partition 1, md1 partition 2 and every data array partition 3. The slot whose
    // partition has these device numbers is returned as slot + 1.
    const int part = md == 0 ? 0 : md == 1 ? 1 : 2;
    for (int slot = 0; slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        unsigned ma = 0, mi = 0;
        // A slot whose numbers cannot be read is logged and skipped, and the search goes on.
        if (vexo::plat::md::DevNumbers(kPartDev[slot][part], &ma, &mi) != 0) {
            vexo::Log(LOG_ERR, "%s(%d)failed to stat %s, errno=%s", __FUNCTION__, __LINE__, kDiskDev[slot],
                      strerror(errno));
            continue;
        }
        if (int(ma) == major && int(mi) == minor) return slot + 1;
    }
    return -1;
}

}  // extern "C"
