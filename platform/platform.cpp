#include "platform.h"

#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "impl.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {

bool IsSim() {
    const char* p = getenv("VEXO_PLATFORM");
    return p && strcmp(p, "sim") == 0;
}

std::string SimDir() {
    const char* d = getenv("VEXO_SIM_DIR");
    std::string dir = (d && *d) ? std::string(d) : Path("/.sim");
    mkdir(dir.c_str(), 0700);
    return dir;
}

bool Fault(const char* name) { return IsSim() && sim::Fault(name); }
bool FaultValue(const char* name, long long* value) {
    return IsSim() && sim::FaultValue(name, value);
}
int64_t MonotonicMs() { return IsSim() ? sim::MonotonicMs() : lnx::MonotonicMs(); }
time_t Now() { return IsSim() ? sim::Now() : lnx::Now(); }
void SleepMs(int64_t ms) { IsSim() ? sim::SleepMs(ms) : lnx::SleepMs(ms); }
int Kill(pid_t pid, int sig) {
    // 0 and negative ids address process groups or every process, 1 is init:
    // no caller ever means those, whatever a pid file or ps said.
    if (pid < 2) {
        Syslog(LOG_ERR, ("refused signal " + std::to_string(sig) + " to pid " + std::to_string(pid)).c_str());
        errno = ESRCH;
        return -1;
    }
    return IsSim() ? sim::Kill(pid, sig) : lnx::Kill(pid, sig);
}
void AllowSignal(pid_t pid) { sim::AllowSignal(pid); }
void Syslog(int priority, const char* text) {
    IsSim() ? sim::Syslog(priority, text) : lnx::Syslog(priority, text);
}

static ResetHook gReset(&sim::Reset);

}  // namespace plat
}  // namespace vexo
