#include "printer.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace printer {

int Open(const char* device, int flags) {
    return IsSim() ? sim::printer::Open(device, flags) : lnx::printer::Open(device, flags);
}

int SoftReset(int fd) { return IsSim() ? sim::printer::SoftReset(fd) : lnx::printer::SoftReset(fd); }

}  // namespace printer
}  // namespace plat
}  // namespace vexo
