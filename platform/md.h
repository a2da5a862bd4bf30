// md software-RAID requests on an open array node (/dev/mdN, opened with
// plat::disk::Open; its byte size through plat::disk::GetSize64):
// GET_ARRAY_INFO, GET_DISK_INFO, the board kernel's resync-status request,
// and the device numbers of a member partition node.
//
// The simulation keeps each array's state, key=value, in <simdir>/md/mdN;
// no file means the array is not active (ENODEV, as the driver answers):
//   level=N  raid_disks=N  size=N (component size in KiB)  state=N
//   sync=ACTIVE DONE TOTAL  the three words of the resync-status request
//                           (default 0 0 0: idle)
//   diskK=MAJOR MINOR STATE  member at disk number K (0..26); a number
//                           without a line answers major 0, minor 0, state
//                           8 (removed)
// The node itself is <root>/dev/mdN (no file: ENOENT on open). Partition
// nodes are files <root>/dev/sdXN; their device numbers follow the kernel's
// numbering of SCSI disks (major 8, minor 16 x disk letter + N); other nodes
// answer their own st_rdev.
// Faults (see platform.h), all EIO: md.<name>.array, md.<name>.disk (every
// member request), md.<name>.disk_K, md.<name>.sync, md.dev.<node name>
// (device numbers of that node).
#ifndef VEXO_PLATFORM_MD_H
#define VEXO_PLATFORM_MD_H

#include <cstdint>

namespace vexo {
namespace plat {
namespace md {

// The board kernel's resync-status request: three 32-bit words.
constexpr unsigned long kSyncStatus = 0x400C0960;

// mdu_array_info_t, 18 words in the driver's order.
struct ArrayInfo {
    int32_t majorVersion, minorVersion, patchVersion;
    uint32_t ctime;
    int32_t level, size, nrDisks, raidDisks, mdMinor, notPersistent;
    uint32_t utime;
    int32_t state, activeDisks, workingDisks, failedDisks, spareDisks, layout, chunkSize;
};

// mdu_disk_info_t: number is the request, the rest the answer.
struct DiskInfo {
    int32_t number, major, minor, raidDisk, state;
};

struct SyncInfo {
    uint32_t active, done, total;
};

int GetArrayInfo(int fd, ArrayInfo* info);
int GetDiskInfo(int fd, DiskInfo* info);
int GetSyncInfo(int fd, SyncInfo* info);
// Major and minor numbers of a device node given by logical path; -1 with errno.
int DevNumbers(const char* device, unsigned* major, unsigned* minor);

}  // namespace md

namespace lnx {
namespace md {
int GetArrayInfo(int fd, plat::md::ArrayInfo* info);
int GetDiskInfo(int fd, plat::md::DiskInfo* info);
int GetSyncInfo(int fd, plat::md::SyncInfo* info);
int DevNumbers(const char* device, unsigned* major, unsigned* minor);
}  // namespace md
}  // namespace lnx

namespace sim {
namespace md {
int GetArrayInfo(int fd, plat::md::ArrayInfo* info);
int GetDiskInfo(int fd, plat::md::DiskInfo* info);
int GetSyncInfo(int fd, plat::md::SyncInfo* info);
int DevNumbers(const char* device, unsigned* major, unsigned* minor);
}  // namespace md
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
