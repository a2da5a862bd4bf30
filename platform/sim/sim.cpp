// Simulated clock, signals, syslog and fault switches.
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "impl.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
int64_t gVirtualMs = 0;            // time slept so far in this process
std::map<std::string, int> gFaultChecks;
std::set<pid_t> gAllowed;

void AppendLine(const std::string& file, const std::string& line) {
    if (FILE* f = fopen(file.c_str(), "a")) {
        fputs(line.c_str(), f);
        fputc('\n', f);
        fclose(f);
    }
}
}  // namespace

void Reset() {
    gVirtualMs = 0;
    gFaultChecks.clear();
    gAllowed.clear();
}

bool Fault(const char* name) {
    std::ifstream in(SimDir() + "/faults");
    std::string line;
    const size_t n = strlen(name);
    int check = 0;  // this check's number, counted once however many lines arm it
    bool fires = false;
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) != 0) continue;
        if (line.size() == n) return true;
        if (line[n] != '=') continue;
        if (check == 0) check = ++gFaultChecks[name];
        fires |= atoi(line.c_str() + n + 1) == check;
    }
    return fires;
}

bool FaultValue(const char* name, long long* value) {
    std::ifstream in(SimDir() + "/faults");
    std::string line;
    const size_t n = strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) != 0 || line.size() == n || line[n] != ':') continue;
        char* end = nullptr;
        long long v = strtoll(line.c_str() + n + 1, &end, 0);
        if (*end == '=' && ++gFaultChecks[std::string(name) + ":"] != atoi(end + 1)) return false;
        *value = v;
        return true;
    }
    return false;
}

void PowerCut() {
    // Only a group the test kit made: never 0 (our own, which may hold the
    // test runner) and never -1 (every process we may signal).
    const char* group = getenv("VEXO_SIM_POWERCUT_PGID");
    char* end = nullptr;
    const long pgid = group ? strtol(group, &end, 10) : 0;
    if (group && end != group && *end == '\0' && pgid >= 2 && pgid <= INT_MAX) kill(-pid_t(pgid), SIGKILL);
    raise(SIGKILL);
    _exit(137);
}

int64_t MonotonicMs() { return lnx::MonotonicMs() + gVirtualMs; }
time_t Now() { return lnx::Now() + time_t(gVirtualMs / 1000); }
void SleepMs(int64_t ms) { if (ms > 0) gVirtualMs += ms; }

// Simulated processes of the appliance: 0 when listed, EPERM when listed as
// refusing signals, ESRCH otherwise.
static int SimProcess(pid_t pid) {
    std::ifstream in(SimDir() + "/processes");
    std::string line;
    while (std::getline(in, line)) {
        char* end = nullptr;
        long listed = strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || listed != long(pid)) continue;
        return strstr(end, "EPERM") ? EPERM : 0;
    }
    return ESRCH;
}

int Kill(pid_t pid, int sig) {
    AppendLine(SimDir() + "/signals", std::to_string(pid) + " " + std::to_string(sig));
    if (pid > 0 && gAllowed.count(pid)) return kill(pid, sig);
    int err = pid > 0 ? SimProcess(pid) : ESRCH;
    if (err == 0) return 0;
    errno = err;
    return -1;
}

void AllowSignal(pid_t pid) { gAllowed.insert(pid); }

std::string FdPath(int fd) {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n <= 0) return std::string();
    link[n] = '\0';
    return link;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Syslog(int priority, const char* text) {
    AppendLine(Path("/var/log/syslog.sim"), std::to_string(priority) + " " + text);
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
