// Simulated clocks: what was set is kept in files under the simulation
// directory, so tests and tools read the same state.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "clock.h"
#include "platform.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
// The system time set last, and the virtual clock at that moment.
bool ReadSetTime(long long* set, long long* at) {
    std::ifstream in(SimDir() + "/clock_system");
    return bool(in >> *set >> *at);
}
}  // namespace

time_t SystemTime() {
    long long set = 0, at = 0;
    const time_t now = Now();
    if (!ReadSetTime(&set, &at)) return now;
    return time_t(set + (static_cast<long long>(now) - at));
}

int SetSystemTime(time_t seconds) {
    if (Fault("settimeofday")) {
        errno = EPERM;
        return -1;
    }
    std::ofstream out(SimDir() + "/clock_system", std::ios::trunc);
    out << static_cast<long long>(seconds) << ' ' << static_cast<long long>(Now()) << '\n';
    return out.flush() ? 0 : -1;
}

int SetKernelZone(int minutesWest) {
    if (Fault("settz")) {
        errno = EPERM;
        return -1;
    }
    std::ofstream out(SimDir() + "/clock_kernel_tz", std::ios::trunc);
    out << minutesWest << '\n';
    return out.flush() ? 0 : -1;
}

int WriteRtc(const unsigned char bytes[kRtcBytes]) {
    if (Fault("vexobios_open")) return 0;
    std::string line;
    char hex[4];
    for (int i = 0; i < kRtcBytes; ++i) {
        snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
        line += hex;
    }
    std::ofstream(SimDir() + "/rtc", std::ios::app) << line << '\n';
    return 1;
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
