// Simulated clock, signals, syslog and fault switches.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "impl.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
int64_t gVirtualMs = 0;            // time slept so far in this process
std::function<void()> gSleepHook;  // a test's, run after each sleep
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
    gSleepHook = nullptr;
    gFaultChecks.clear();
    gAllowed.clear();
}

// "#K": the first K checks fire, counted over every process of the run (a
// fault that outlasts a program's retries but not the program that repairs
// after it). The count lives beside the faults file.
static bool CountedFault(const std::string& key, const char* limit) {
    const long k = atol(limit);
    std::string file = SimDir() + "/fired.";
    for (char c : key) file += isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
    UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0 || flock(fd.get(), LOCK_EX) != 0) return false;
    char text[32] = "";
    ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
    text[n > 0 ? n : 0] = '\0';
    const long count = atol(text) + 1;
    const int len = snprintf(text, sizeof text, "%ld\n", count);
    if (pwrite(fd.get(), text, size_t(len), 0) != len) return false;
    return count <= k;
}

// Every line armed for the name is consulted; a check counts once per
// process however many "=N" lines it has.
bool Fault(const char* name) {
    std::ifstream in(SimDir() + "/faults");
    std::string line;
    const size_t n = strlen(name);
    bool fired = false;
    int check = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) != 0) continue;
        if (line.size() == n) fired = true;
        else if (line[n] == '#') fired |= CountedFault(name, line.c_str() + n + 1);
        else if (line[n] == '=') {
            if (check == 0) check = ++gFaultChecks[name];
            fired |= check == atoi(line.c_str() + n + 1);
        }
    }
    return fired;
}

bool FaultArmed(const char* name, long long* value) {
    std::ifstream in(SimDir() + "/faults");
    std::string line;
    const size_t n = strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) != 0 || line.size() == n || line[n] != ':') continue;
        *value = strtoll(line.c_str() + n + 1, nullptr, 0);
        return true;
    }
    return false;
}

bool FaultValue(const char* name, long long* value) {
    std::ifstream in(SimDir() + "/faults");
    std::string line;
    const size_t n = strlen(name);
    bool fired = false;
    int check = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) != 0 || line.size() == n || line[n] != ':') continue;
        char* end = nullptr;
        long long v = strtoll(line.c_str() + n + 1, &end, 0);
        bool now = true;
        if (*end == '=') {
            if (check == 0) check = ++gFaultChecks[std::string(name) + ":"];
            now = check == atoi(end + 1);
        } else if (*end == '#') {
            now = CountedFault(line.substr(0, size_t(end - line.c_str())), end + 1);
        }
        if (now && !fired) {
            *value = v;
            fired = true;
        }
    }
    return fired;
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

static bool IsFifo(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void Pause() {
    const std::string dir = SimDir();
    if (!IsFifo(dir + "/paused") || !IsFifo(dir + "/resume")) return;
    UniqueFd paused(open((dir + "/paused").c_str(), O_WRONLY | O_CLOEXEC));
    if (paused.get() < 0 || write(paused.get(), "p", 1) != 1) return;
    paused.reset();
    UniqueFd resume(open((dir + "/resume").c_str(), O_RDONLY | O_CLOEXEC));
    char c;
    while (resume.get() >= 0 && read(resume.get(), &c, 1) < 0 && errno == EINTR) {
    }
}

int64_t MonotonicMs() { return lnx::MonotonicMs() + gVirtualMs; }
time_t Now() { return lnx::Now() + time_t(gVirtualMs / 1000); }
void SleepMs(int64_t ms) {
    if (ms > 0) gVirtualMs += ms;
    if (gSleepHook) gSleepHook();
}
int64_t VirtualMs() { return gVirtualMs; }
void SetSleepHook(std::function<void()> hook) { gSleepHook = std::move(hook); }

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
