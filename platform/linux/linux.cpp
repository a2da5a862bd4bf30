/*
 * Monotonic time, wall time, sleeping, signals and syslog on the real system.
 */
#include <signal.h>
#include <syslog.h>
#include <time.h>
#include <cerrno>

#include "impl.h"

namespace vexo {
namespace plat {
namespace lnx {

int64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, truncated: 2 s and 999999999 ns give 2999.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

time_t Now() { return time(nullptr); }

void SleepMs(int64_t ms) {
    struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so a signal does not restart the whole
    // wait.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {}
}

int Kill(pid_t pid, int sig) { return kill(pid, sig); }

// The text goes through %s so percent signs in it are printed, not read as directives.
void Syslog(int priority, const char* text) { syslog(priority, "%s", text); }

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
