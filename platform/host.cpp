/*
 * Forwards getting and setting the host name to the simulated or the Linux side, as IsSim()
 * answers at each call.
 */
#include "host.h"

#include "platform.h"

namespace vexo {
namespace plat {

int GetHostname(char* buf, size_t len) {
    return IsSim() ? sim::GetHostname(buf, len) : lnx::GetHostname(buf, len);
}

int SetHostname(const char* name, size_t len) {
    return IsSim() ? sim::SetHostname(name, len) : lnx::SetHostname(name, len);
}

}  // namespace plat
}  // namespace vexo
