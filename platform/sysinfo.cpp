/*
 * Sends each system query to the simulation or to the kernel, chosen by IsSim(). The kernel side
 * gets the logical path mapped through Path.
 */
#include "sysinfo.h"

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {

int Uptime(long* seconds) { return IsSim() ? sim::Uptime(seconds) : lnx::Uptime(seconds); }

int StatFs(const char* logical, FsSpace* space) {
    return IsSim() ? sim::StatFs(logical, space) : lnx::StatFs(Path(logical).c_str(), space);
}

int StatFsInfo(const char* logical, FsInfo* info) {
    return IsSim() ? sim::StatFsInfo(logical, info) : lnx::StatFsInfo(Path(logical).c_str(), info);
}

}  // namespace plat
}  // namespace vexo
