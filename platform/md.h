// md software-RAID requests on an open array node (/dev/mdN, opened with
// plat::disk::Open; its byte size through plat::disk::GetSize64):
// GET_ARRAY_INFO, GET_DISK_INFO, the board kernel's resync-status request,
// and the device numbers of a member partition node.
//
// Every request goes through Request() with its number built from the
// kernel headers' macros, so a number whose direction, size or type is
// wrong for this architecture is refused (ENOTTY) by the simulation as by
// the driver.
//
// The simulation keeps each array's state, key=value, in <simdir>/md/mdN;
// no file means the array is not active (ENODEV, as the driver answers):
//   level=N  raid_disks=N  state=N
//   size=N   component size in KiB (64-bit); GET_ARRAY_INFO reports -1
//            when it does not fit the driver's int, as the driver does
//   sync=ACTIVE DONE TOTAL  the three words of the resync-status request
//                           (default 0 0 0: idle)
//   syncreq=0  the driver has no resync-status request (ENOTTY, as a stock
//              kernel): progress then comes from the sysfs files below
//   diskK=MAJOR MINOR STATE  member at disk number K (0..26); a number
//                           without a line answers major 0, minor 0, state
//                           8 (removed)
// Sysfs stays fixture files under the root, as the kernel shows them:
// /sys/block/mdN/md/{sync_completed,sync_action,component_size}.
// The node itself is <root>/dev/mdN (no file: ENOENT on open). Partition
// nodes are files <root>/dev/sdXN; their device numbers follow the kernel's
// numbering of SCSI disks (major 8, minor 16 x disk letter + N); other nodes
// answer their own st_rdev.
// Faults (see platform.h), all EIO: md.<name>.array, md.<name>.disk (every
// member request), md.<name>.disk_K, md.<name>.sync, md.dev.<node name>
// (device numbers of that node).
#ifndef VEXO_PLATFORM_MD_H
#define VEXO_PLATFORM_MD_H

#include <linux/major.h>
#include <sys/ioctl.h>
#include <cstdint>

namespace vexo {
namespace plat {
namespace md {

// The board kernel's resync-status request reads three 32-bit words
// {active, done sectors, total sectors} (on the board: 0x400C0960).
struct SyncWords {
    uint32_t active, done, total;
};
constexpr unsigned long kSyncStatus = _IOR(MD_MAJOR, 0x60, SyncWords);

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

// Resync progress in sectors, whichever source gave it.
struct SyncInfo {
    uint32_t active;
    uint64_t done, total;
};

int GetArrayInfo(int fd, ArrayInfo* info);
int GetDiskInfo(int fd, DiskInfo* info);
// The resync-status request; where the driver has none (ENOTTY or EINVAL),
// the array's sysfs progress.
int GetSyncInfo(int fd, SyncInfo* info);
// Component size in KiB: GET_ARRAY_INFO's when the driver can report it,
// else sysfs component_size; -1 (EOVERFLOW) when neither knows it.
int GetComponentSize(int fd, uint64_t* kib);
// Major and minor numbers of a device node given by logical path; -1 with errno.
int DevNumbers(const char* device, unsigned* major, unsigned* minor);
// One request on an open array node, as ioctl(2); -1 with errno.
int Request(int fd, unsigned long request, void* arg);

}  // namespace md

namespace lnx {
namespace md {
int Request(int fd, unsigned long request, void* arg);
int ArrayNumber(int fd);
int DevNumbers(const char* device, unsigned* major, unsigned* minor);
}  // namespace md
}  // namespace lnx

namespace sim {
namespace md {
int Request(int fd, unsigned long request, void* arg);
int ArrayNumber(int fd);
int DevNumbers(const char* device, unsigned* major, unsigned* minor);
}  // namespace md
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
