// The two implementations behind platform.h; platform.cpp chooses.
#ifndef VEXO_PLATFORM_IMPL_H
#define VEXO_PLATFORM_IMPL_H

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace vexo {
namespace plat {
namespace lnx {
int64_t MonotonicMs();
time_t Now();
void SleepMs(int64_t ms);
int Kill(pid_t pid, int sig);
void Syslog(int priority, const char* text);
}  // namespace lnx
namespace sim {
bool Fault(const char* name);
bool FaultValue(const char* name, long long* value);
bool FaultArmed(const char* name, long long* value);
[[noreturn]] void PowerCut();
int64_t MonotonicMs();
time_t Now();
void SleepMs(int64_t ms);
int64_t VirtualMs();
void SetSleepHook(std::function<void()> hook);
int Kill(pid_t pid, int sig);
void AllowSignal(pid_t pid);
void Syslog(int priority, const char* text);
// A pause point for a test that must act while a process stands at a known
// step: the process writes one byte into the FIFO <simdir>/paused, then waits
// on the FIFO <simdir>/resume until a byte comes or no writer is left. The
// test holds both open (paused for reading, resume read-write) before the
// process starts, so no open waits. Without those FIFOs it does not stop.
void Pause();
void Reset();
// Physical path of an open descriptor ("" when it is not open), and the last
// component of a path: how simulated devices know which node a request is on.
std::string FdPath(int fd);
std::string BaseName(const std::string& path);
}  // namespace sim
}  // namespace plat
}  // namespace vexo

#endif
