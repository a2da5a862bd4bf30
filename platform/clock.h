// The clocks of the machine: the system clock, the kernel's time zone and the
// board's battery-backed real-time clock behind the board-support driver.
// The simulation keeps them in files under SimDir():
//   clock_system   the seconds last set as system time; while it exists,
//                  SystemTime() counts on from it with the virtual clock
//   clock_kernel_tz  the kernel's time zone in minutes west of UTC
//   rtc            one line per clock request: the seven bytes in hex
// Faults: "settimeofday" fails the system clock setter, "settz" the zone
// setter, "vexobios_open" makes the driver unopenable.
#ifndef VEXO_PLATFORM_CLOCK_H
#define VEXO_PLATFORM_CLOCK_H

#include <ctime>

namespace vexo {
namespace plat {

// The real-time clock request of the board-support driver.
constexpr unsigned long kRtcSetRequest = 0xC0074B06UL;
constexpr int kRtcBytes = 7;
constexpr const char* kBiosDevice = "/dev/vexobios";

// Current system time; -1 (errno set) on failure.
time_t SystemTime();
// Sets the system clock (microseconds 0); 0 or -1 (errno set).
int SetSystemTime(time_t seconds);
// Sets the kernel's time zone, the time left as it is; 0 or -1 (errno set).
int SetKernelZone(int minutesWest);
// Issues the clock request with seven BCD bytes. 1 issued (its result is
// not judged), 0 when the driver cannot be opened.
int WriteRtc(const unsigned char bytes[kRtcBytes]);

namespace lnx {
time_t SystemTime();
int SetSystemTime(time_t seconds);
int SetKernelZone(int minutesWest);
int WriteRtc(const unsigned char bytes[kRtcBytes]);
}  // namespace lnx
namespace sim {
time_t SystemTime();
int SetSystemTime(time_t seconds);
int SetKernelZone(int minutesWest);
int WriteRtc(const unsigned char bytes[kRtcBytes]);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
