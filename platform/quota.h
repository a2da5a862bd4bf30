// Disk quota control: the kernel's quotactl for user quotas on a block
// device (Q_GETQUOTA, Q_SETQUOTA, Q_SYNC, Q_QUOTAOFF, Q_GETFMT). Devices are
// logical paths ("/dev/md2"); the QIF_* validity bits come from
// <sys/quota.h>.
//
// The simulation keeps each device's quotas, key=value, in
// <simdir>/quota/<name> (name: the node's last component):
//   on=0|1            quotas switched on (no file or no key: off)
//   format=N          what Q_GETFMT answers (default 2, vfsv0)
//   uid.N=H S C       hard and soft block limits (1 KiB blocks) and the
//                     bytes in use of user id N (no line: all 0)
// The node <root>/dev/<name> must exist (else ENOENT); quotas off give
// ESRCH. Every call appends a line to <simdir>/quota/<name>.log: "get N",
// "set N H S IH IS BT IT valid=0xV", "sync", "off", "getfmt".
// Faults (see platform.h): quota.<name>.get, .set, .sync, .off, .getfmt
// (EIO) and quota.<name>.set_einval (EINVAL on a set).
#ifndef VEXO_PLATFORM_QUOTA_H
#define VEXO_PLATFORM_QUOTA_H

#include <sys/quota.h>

#include <cstdint>

namespace vexo {
namespace plat {
namespace quota {

// The kernel's if_dqblk, every figure in 64 bits.
struct Block {
    uint64_t bhardlimit;
    uint64_t bsoftlimit;
    uint64_t curspace;
    uint64_t ihardlimit;
    uint64_t isoftlimit;
    uint64_t curinodes;
    uint64_t btime;
    uint64_t itime;
    uint32_t valid;  // QIF_* bits
};

// Each: 0, or -1 with errno.
int Get(const char* device, int id, Block* block);
int Set(const char* device, int id, const Block& block);
int Sync(const char* device);
int Off(const char* device);
int GetFormat(const char* device, uint32_t* format);

}  // namespace quota

namespace lnx {
namespace quota {
int Get(const char* device, int id, plat::quota::Block* block);
int Set(const char* device, int id, const plat::quota::Block& block);
int Sync(const char* device);
int Off(const char* device);
int GetFormat(const char* device, uint32_t* format);
}  // namespace quota
}  // namespace lnx

namespace sim {
namespace quota {
int Get(const char* device, int id, plat::quota::Block* block);
int Set(const char* device, int id, const plat::quota::Block& block);
int Sync(const char* device);
int Off(const char* device);
int GetFormat(const char* device, uint32_t* format);
}  // namespace quota
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
