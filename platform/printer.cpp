/*
 * Forwards each printer request to the simulated or the Linux implementation, chosen on every call
 * by IsSim. Arguments, results and errno pass through unchanged, so both sides keep the same
 * -1-with-errno contract.
 */
#include "printer.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace printer {

int Open(const char* device, int flags) {
    return IsSim() ? sim::printer::Open(device, flags) : lnx::printer::Open(device, flags);
}

int SoftReset(int fd) { return IsSim() ? sim::printer::SoftReset(fd) : lnx::printer::SoftReset(fd); }

int GetDeviceId(int fd, unsigned char* buf) {
    return IsSim() ? sim::printer::GetDeviceId(fd, buf) : lnx::printer::GetDeviceId(fd, buf);
}

int ShareRequest(int fd, bool stop) {
    return IsSim() ? sim::printer::ShareRequest(fd, stop) : lnx::printer::ShareRequest(fd, stop);
}

}  // namespace printer
}  // namespace plat
}  // namespace vexo
