#include "sysinfo.h"

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {

int Uptime(long* seconds) { return IsSim() ? sim::Uptime(seconds) : lnx::Uptime(seconds); }

int StatFs(const char* logical, FsSpace* space) {
    return IsSim() ? sim::StatFs(logical, space) : lnx::StatFs(Path(logical).c_str(), space);
}

}  // namespace plat
}  // namespace vexo
