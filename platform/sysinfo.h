// System facts the updater asks the kernel for: the uptime (sysinfo) and the
// free space of a file system (statfs).
// The simulation reads the uptime in seconds from <simdir>/uptime (missing:
// 0) and fails on the fault "sysinfo"; statfs answers from <simdir>/statfs,
// lines "<logical path> <block size> <free blocks>", and otherwise asks the
// real file system under the root; it fails on the fault "statfs".
// StatFsInfo reads the same file; a line may carry more fields:
// "<logical path> <block size> <free blocks> [<available blocks> [<total
// blocks> [<type number, 0x... allowed>]]]" (missing: available and total as
// free, type 0).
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

// Every figure statfs gives about a file system.
struct FsInfo {
    uint64_t blockSize;     // f_bsize
    uint64_t totalBlocks;   // f_blocks
    uint64_t freeBlocks;    // f_bfree, the administrator's reserve included
    uint64_t availBlocks;   // f_bavail, what unprivileged users may still write
    uint32_t type;          // f_type, the file system's magic number
};
// statfs of a logical path (a relative one is taken as it is); 0 or -1
// (errno set).
int StatFsInfo(const char* logical, FsInfo* info);

namespace lnx {
int Uptime(long* seconds);
int StatFs(const char* physical, FsSpace* space);
int StatFsInfo(const char* physical, FsInfo* info);
}  // namespace lnx
namespace sim {
int Uptime(long* seconds);
int StatFs(const char* logical, FsSpace* space);
int StatFsInfo(const char* logical, FsInfo* info);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
