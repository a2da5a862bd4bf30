/*
 * Forwards each clock call to the simulated or the Linux implementation, as IsSim() answers at
 * that call, and returns its result unchanged.
 */
#include "clock.h"

#include "platform.h"

namespace vexo {
namespace plat {

time_t SystemTime() { return IsSim() ? sim::SystemTime() : lnx::SystemTime(); }
int SetSystemTime(time_t seconds) {
    return IsSim() ? sim::SetSystemTime(seconds) : lnx::SetSystemTime(seconds);
}
int SetKernelZone(int minutesWest) {
    return IsSim() ? sim::SetKernelZone(minutesWest) : lnx::SetKernelZone(minutesWest);
}
int WriteRtc(const unsigned char bytes[kRtcBytes]) {
    return IsSim() ? sim::WriteRtc(bytes) : lnx::WriteRtc(bytes);
}

}  // namespace plat
}  // namespace vexo
