// Running programs, and other processes by name, pid and pid file.
#include "vlib_proc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net.h"
#include "platform.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_lock.h"

namespace {

const int kKillMax = 256;

void CloseLocksInChild() { VLIBFileLockCloseAll(); }

// Argument vector: the path as argument zero, then the arguments up to the
// first NULL one.
std::vector<std::string> ArgVector(const char* path, const char* a1, const char* a2,
                                   const char* a3, const char* a4) {
    std::vector<std::string> argv{path};
    for (const char* a : {a1, a2, a3, a4}) {
        if (!a) break;
        argv.emplace_back(a);
    }
    return argv;
}

// While the caller ignores SIGCHLD (or asks for SA_NOCLDWAIT) the kernel
// reaps children itself and the exit code would be lost; the default
// disposition is put in place for the wait and the caller's restored after.
class ChildWaitGuard {
public:
    ChildWaitGuard() {
        if (sigaction(SIGCHLD, nullptr, &old_) != 0) return;
        bool ignored = !(old_.sa_flags & SA_SIGINFO) && old_.sa_handler == SIG_IGN;
        if (!ignored && !(old_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction tmp = old_;
        tmp.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) tmp.sa_handler = SIG_DFL;
        changed_ = sigaction(SIGCHLD, &tmp, nullptr) == 0;
    }
    ~ChildWaitGuard() {
        if (changed_) sigaction(SIGCHLD, &old_, nullptr);
    }
    ChildWaitGuard(const ChildWaitGuard&) = delete;
    ChildWaitGuard& operator=(const ChildWaitGuard&) = delete;

private:
    struct sigaction old_ = {};
    bool changed_ = false;
};

// A program path in a shell line: written bare when it holds only characters
// the shell takes literally (so ps shows "/bin/grep 'name'"), else quoted.
std::string ShellPath(const char* logical) {
    std::string p = vexo::Path(logical);
    bool plain = !p.empty() && std::all_of(p.begin(), p.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    });
    return plain ? p : vexo::ShellWord(p);
}

// Leading decimal number of a ps line (blanks skipped); 0 when there is none
// or it does not fit.
int LeadingPid(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    long long v = 0;
    bool any = false;
    for (; *line >= '0' && *line <= '9'; ++line) {
        any = true;
        v = v * 10 + (*line - '0');
        if (v > INT_MAX) return 0;
    }
    return any ? int(v) : 0;
}

struct Unlinker {
    std::string path;
    ~Unlinker() { unlink(path.c_str()); }
};

int SignalPids(const int* pids, int n, int sig) {
    for (int i = 0; i < n; ++i)
        if (pids[i] > 0) vexo::plat::Kill(pids[i], sig);
    return n;
}

// The connect finished when the socket is readable or writable and its
// pending error reads back as 0.
bool VLIBINetConnectDone(int fd, short revents) {
    if (!(revents & (POLLIN | POLLOUT))) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

int ExecAndWait(const char* szPath, const char* szArg1, const char* szArg2, const char* szArg3,
                const char* szArg4, bool* notStarted) {
    if (notStarted) *notStarted = false;
    if (!szPath || !*szPath) {
        // Nothing that could be executed: the status of such a program.
        vexo::Log(LOG_ERR, "%s(%d) no program given", "VLIBSysExec", __LINE__);
        if (notStarted) *notStarted = true;
        return 255;
    }
    vexo::RunOptions o;
    o.argv = ArgVector(szPath, szArg1, szArg2, szArg3, szArg4);
    o.newSession = true;
    o.inChild = &CloseLocksInChild;
    o.notStarted = notStarted;
    int ret;
    {
        ChildWaitGuard guard;
        ret = vexo::Run(o);
    }
    if (ret == -1) {
        VLIBErrSet(VLIB_ERR_EXEC);
        vexo::Log(LOG_ERR, "%s(%d) %s: fork, wait or signal ended it", "VLIBSysExec", __LINE__,
                  szPath);
    }
    return ret;
}

}  // namespace

int vexo::SysExec(const char* path, const char* arg1, const char* arg2, bool* notStarted) {
    return ExecAndWait(path, arg1, arg2, nullptr, nullptr, notStarted);
}

extern "C" {

int VLIBSysExec(const char* szPath, const char* szArg1, const char* szArg2,
                const char* szArg3, const char* szArg4) {
    return ExecAndWait(szPath, szArg1, szArg2, szArg3, szArg4, nullptr);
}

int VLIBSysExecNoWait(const char* szPath, const char* szArg1, const char* szArg2,
                      const char* szArg3, const char* szArg4) {
    if (!szPath || !*szPath) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) no program given", __FUNCTION__, __LINE__);
        return -1;
    }
    vexo::RunOptions o;
    o.argv = ArgVector(szPath, szArg1, szArg2, szArg3, szArg4);
    o.newSession = false;  // keeps its session and working directory
    o.wait = false;
    o.inChild = &CloseLocksInChild;
    if (vexo::HostToolRefused(o.argv)) {  // logged there: nothing was started
        VLIBErrSet(VLIB_ERR_EXEC);
        return -1;
    }
    int pid = vexo::Run(o);
    if (pid < 0) {
        VLIBErrSet(VLIB_ERR_EXEC);
        vexo::Log(LOG_ERR, "%s(%d) fork failed for %s", __FUNCTION__, __LINE__, szPath);
        return -1;
    }
    return pid;
}

int VLIBPsGetPids(const char* szName, int* pPids, int cPids) {
    if (!szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    if (!pPids || cPids < 0) cPids = 0;
    try {
        // Created exclusively under a name nobody can guess or plant a link at.
        std::string tmp = vexo::Path("/tmp/tempVLIBPs" + std::to_string(getpid()) + "-XXXXXX");
        int fd = mkostemp(&tmp[0], O_CLOEXEC);
        if (fd < 0) {
            VLIBErrSet(VLIB_ERR_READ);
            vexo::Log(LOG_ERR, "%s(%d) cannot create %s: %s", __FUNCTION__, __LINE__, tmp.c_str(),
                      strerror(errno));
            return -1;
        }
        vexo::UniqueFd owner(fd);
        Unlinker remove{tmp};

        const std::string word = vexo::ShellWord(szName);
        vexo::RunShell(ShellPath("/bin/ps") + " -awx | " + ShellPath("/bin/grep") + " " + word +
                       " > " + vexo::ShellWord(tmp) + " 2>&1");

        // Read back through our own descriptor: the file we created.
        FILE* raw = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
        if (!raw) {
            VLIBErrSet(VLIB_ERR_READ);
            vexo::Log(LOG_ERR, "%s(%d) cannot read %s", __FUNCTION__, __LINE__, tmp.c_str());
            return -1;
        }
        owner.release();
        std::unique_ptr<FILE, vexo::FileCloser> in(raw);

        // The search's own grep and shell lines.
        const std::string own1 = std::string("grep ") + szName;
        const std::string own2 = "grep " + word;
        int count = 0;
        char* line = nullptr;
        size_t cap = 0;
        while (getline(&line, &cap, in.get()) > 0) {
            if (strstr(line, own1.c_str()) || strstr(line, own2.c_str())) continue;
            if (count < cPids) pPids[count] = LeadingPid(line);
            ++count;
        }
        free(line);
        return count;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int BlVLIBPsGrepName(const char* szName) {
    if (!szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return 0;
    }
    try {
        const std::string grep = ShellPath("/bin/grep");
        const std::string cmd = ShellPath("/bin/ps") + " | " + grep + " " +
                                vexo::ShellWord(szName) + " | " + grep + " -v grep";
        if (cmd.size() >= 1024) {
            // Refused rather than run cut short.
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            vexo::Log(LOG_ERR, "%s(%d) name too long", __FUNCTION__, __LINE__);
            return 0;
        }
        std::string out;
        vexo::RunShell(cmd, &out);
        std::string first = out.substr(0, out.find('\n'));
        if (first.size() > 1023) first.resize(1023);
        return first.find(szName) != std::string::npos ? 1 : 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

int BlVLIBPsIsRunning(const char* szName) {
    if (!szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return 0;
    }
    return VLIBPsGetPids(szName, nullptr, 0) > 0 ? 1 : 0;
}

int VLIBPsKillByName(const char* szName, int blKill) {
    if (!szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    int pids[kKillMax];
    int n = VLIBPsGetPids(szName, pids, kKillMax);
    if (n < 0) return -1;
    int signalled = SignalPids(pids, std::min(n, kKillMax), blKill ? SIGKILL : SIGTERM);
    if (!blKill) vexo::plat::SleepMs(100);
    n = VLIBPsGetPids(szName, pids, kKillMax);
    if (n < 0) return -1;
    SignalPids(pids, std::min(n, kKillMax), SIGKILL);
    return signalled;
}

int BlVLIBPidExists(int pid) {
    // kill(0) and kill(-n) would address whole process groups.
    if (pid <= 0) return 0;
    if (vexo::plat::Kill(pid, 0) == 0) return 1;
    return errno == EPERM ? 1 : 0;
}

int VLIBFileReadPid(const char* szPath) {
    if (!szPath) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> f(fopen(vexo::Path(szPath).c_str(), "re"));
    if (!f) return -1;
    char buf[64];
    if (!fgets(buf, sizeof buf, f.get())) return 0;
    // Digits only: a sign or a number beyond a pid's range reads as no pid.
    return LeadingPid(buf);
}

int BlVLIBPidFileIsAlive(const char* szPath) {
    int pid = VLIBFileReadPid(szPath);
    if (pid <= 0) return 0;
    return vexo::plat::Kill(pid, 0) == 0 ? 1 : 0;
}

int VLIBNetTestConnect(const char* szAddr, int port, int timeout) {
    if (!szAddr) return 0;
    in_addr_t addr = inet_addr(szAddr);
    if (addr == INADDR_NONE) return 0;
    // Through the platform, so a simulated appliance reaches its test peer.
    vexo::UniqueFd sock(vexo::plat::TcpSocket());
    if (sock.get() < 0) return 0;
    int flags = fcntl(sock.get(), F_GETFL);
    if (flags < 0 || fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK) < 0) return 0;

    if (vexo::plat::TcpConnect(sock.get(), addr, port) == 0) return 1;
    if (errno != EINPROGRESS) return 0;

    // poll rather than select: a descriptor above FD_SETSIZE stays safe.
    struct pollfd pfd = {sock.get(), POLLIN | POLLOUT | POLLPRI, 0};
    int64_t deadline = vexo::plat::MonotonicMs() + int64_t(timeout > 0 ? timeout : 0) * 1000;
    int r;
    for (;;) {
        int64_t left = deadline - vexo::plat::MonotonicMs();
        r = poll(&pfd, 1, int(left > 0 ? left : 0));
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (r <= 0 || !VLIBINetConnectDone(sock.get(), pfd.revents)) return 0;
    // A peer that has closed already must not end us with SIGPIPE.
    const char zero = 0;
    if (send(sock.get(), &zero, 1, MSG_NOSIGNAL) < 0) {}
    return 1;
}

}  // extern "C"
