// System facts the updater asks the kernel for: the uptime (sysinfo) and the
// free space of a file system (statfs).
// The simulation reads the uptime in seconds from <simdir>/uptime (missing:
// 0) and fails on the fault "sysinfo"; statfs answers from <simdir>/statfs,
// lines "<logical path> <block size> <free blocks>", and otherwise asks the
// real file system under the root; it fails on the fault "statfs".
#ifndef VEXO_PLATFORM_SYSINFO_H
#define VEXO_PLATFORM_SYSINFO_H

#include <cstdint>

namespace vexo {
namespace plat {

// Seconds since boot; 0 or -1 (errno set).
int Uptime(long* seconds);

struct FsSpace {
    uint64_t blockSize;
    uint64_t freeBlocks;   // f_bfree
};
// statfs of a logical path; 0 or -1 (errno set).
int StatFs(const char* logical, FsSpace* space);

namespace lnx {
int Uptime(long* seconds);
int StatFs(const char* physical, FsSpace* space);
}  // namespace lnx
namespace sim {
int Uptime(long* seconds);
int StatFs(const char* logical, FsSpace* space);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
