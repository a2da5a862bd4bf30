/*
 * Each platform call is sent to the simulated or the Linux implementation, chosen on every call by
 * reading VEXO_PLATFORM, so the environment the process has at call time decides. The fault and
 * pause helpers test IsSim first and never reach the simulation's state on Linux. Kill refuses
 * pids below 2 before either implementation sees them. PowerCut, AllowSignal and SetSleepHook go
 * to the simulation without that test.
 */
#include "platform.h"

#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "impl.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {

bool IsSim() {
    const char* p = getenv("VEXO_PLATFORM");
    return p && strcmp(p, "sim") == 0;
}

// An empty VEXO_SIM_DIR counts as unset. The result of mkdir is ignored, so an existing directory
// passes and any other failure shows only when files under it are opened.
std::string SimDir() {
    const char* d = getenv("VEXO_SIM_DIR");
    std::string dir = (d && *d) ? std::string(d) : Path("/.sim");
    mkdir(dir.c_str(), 0700);
    return dir;
}

// The && stops at IsSim, so on Linux the simulation's fault file is never read.
bool Fault(const char* name) { return IsSim() && sim::Fault(name); }
bool FaultValue(const char* name, long long* value) {
    return IsSim() && sim::FaultValue(name, value);
}
bool FaultArmed(const char* name, long long* value) { return IsSim() && sim::FaultArmed(name, value); }
void PausePoint(const char* name) {
    if (IsSim() && sim::Fault(name)) sim::Pause();
}
void PowerCut() { sim::PowerCut(); }
int64_t MonotonicMs() { return IsSim() ? sim::MonotonicMs() : lnx::MonotonicMs(); }
time_t Now() { return IsSim() ? sim::Now() : lnx::Now(); }
void SleepMs(int64_t ms) { IsSim() ? sim::SleepMs(ms) : lnx::SleepMs(ms); }
// Linux has no virtual clock, so this is 0 there and not a reading of the real clock.
int64_t VirtualMs() { return IsSim() ? sim::VirtualMs() : 0; }
void SetSleepHook(std::function<void()> hook) { sim::SetSleepHook(std::move(hook)); }
int Kill(pid_t pid, int sig) {
    // 0 and negative ids address process groups or every process, 1 is init:
    // a pid read from a file or a tool's output never reaches them.
    if (pid < 2) {
        Log(LOG_ERR, "refused signal %d to pid %d", sig, int(pid));
        errno = ESRCH;
        return -1;
    }
    return IsSim() ? sim::Kill(pid, sig) : lnx::Kill(pid, sig);
}
void AllowSignal(pid_t pid) { sim::AllowSignal(pid); }
void Syslog(int priority, const char* text) {
    IsSim() ? sim::Syslog(priority, text) : lnx::Syslog(priority, text);
}

// Built at static initialization with sim::Reset.
static ResetHook gReset(&sim::Reset);

}  // namespace plat
}  // namespace vexo
