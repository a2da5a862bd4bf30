/*
 * Thin wrappers over the Linux clock calls: read or set the system time in whole seconds, set the
 * kernel's timezone offset, and write a fixed-size byte record to the real-time clock device.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "clock.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {

time_t SystemTime() { return time(nullptr); }

int SetSystemTime(time_t seconds) {
    struct timeval tv = {seconds, 0};
    return settimeofday(&tv, nullptr);
}

int SetKernelZone(int minutesWest) {
    // Only the minutes-west field is set, with daylight-saving zero, and the null timeval leaves
    // the clock itself untouched.
    struct timezone tz = {minutesWest, 0};
    return settimeofday(nullptr, &tz);
}

int WriteRtc(const unsigned char bytes[kRtcBytes]) {
    UniqueFd fd(open(Path(kBiosDevice).c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return 0;
    unsigned char request[kRtcBytes];
    for (int i = 0; i < kRtcBytes; ++i) request[i] = bytes[i];
    (void)ioctl(fd.get(), kRtcSetRequest, request);
    return 1;
}

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
