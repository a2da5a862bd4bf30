/*
 * Uptime in seconds from sysinfo, and block counts from statfs on a path that is already physical,
 * widened to 64 bits.
 */
#include <sys/statfs.h>
#include <sys/sysinfo.h>

#include "sysinfo.h"

namespace vexo {
namespace plat {
namespace lnx {

int Uptime(long* seconds) {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return -1;
    *seconds = info.uptime;
    return 0;
}

int StatFs(const char* physical, FsSpace* space) {
    struct statfs st;
    if (statfs(physical, &st) != 0) return -1;
    space->blockSize = uint64_t(st.f_bsize);
    // Free bytes are blockSize times freeBlocks, e.g. 4096 x 1000 = 4096000; f_bfree counts blocks
    // kept for root too, unlike availBlocks below.
    space->freeBlocks = uint64_t(st.f_bfree);
    return 0;
}

int StatFsInfo(const char* physical, FsInfo* info) {
    struct statfs st;
    if (statfs(physical, &st) != 0) return -1;
    info->blockSize = uint64_t(st.f_bsize);
    info->totalBlocks = uint64_t(st.f_blocks);
    info->freeBlocks = uint64_t(st.f_bfree);
    info->availBlocks = uint64_t(st.f_bavail);
    info->type = uint32_t(st.f_type);
    return 0;
}

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
