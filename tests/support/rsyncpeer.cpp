/*
 * Runs an rsync daemon on a loopback port: a forked child accepts connections and forks one
 * inetd-style daemon for each. It also turns the sandbox's rsync tool into a logging client aimed
 * at that port. Start() must succeed before port() means anything. Stop() signals and reaps the
 * accepting child, and the destructor calls it.
 */
#include "rsyncpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "vexo_internal.h"

namespace vexo {
namespace test {

bool RsyncPeer::Start(const std::string& conf) {
    if (!sb_.HostTool("rsync")) {
        error_ = "rsync is not installed (make test installs it)";
        return false;
    }
    const std::string host = sb_.P("/bin/rsync.host");
    // HostTool wrote the guarded wrapper as /bin/rsync; renaming it frees that name for the
    // logging client below, which execs the wrapper under its new name, so client and daemon both
    // keep the path guard.
    if (rename(sb_.P("/bin/rsync").c_str(), host.c_str()) != 0) {
        error_ = "cannot move the host-tool wrapper";
        return false;
    }
    sb_.Write("/.sim/rsyncd.conf", conf, 0600);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listener >= 0) close(listener);
        error_ = "no loopback listener";
        return false;
    }
    port_ = ntohs(addr.sin_port);
    sb_.ScriptTool("rsync", "{ printf rsync; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " +
                                ShellWord(sb_.P("/.sim/tools.log")) + "\nexec " + ShellWord(host) +
                                " --port=" + std::to_string(port_) + " \"$@\"");
    std::ofstream(sb_.P("/.sim/net"), std::ios::app) << "port.873=" << port_ << "\n";

    // Everything the children need is built before the fork: a test may run
    // threads, and a forked child must not allocate.
    std::vector<std::string> args = {"/bin/sh", host, "--daemon", "--config=" + sb_.P("/.sim/rsyncd.conf")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Taken before the fork so the child can tell whether its parent had already exited before the
    // death signal was set; if so, getppid no longer matches and the child ends at once.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        close(listener);
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        // Never outlives the test, however it ends.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
        signal(SIGCHLD, SIG_IGN);  // the per-connection daemons reap themselves
        for (;;) {
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0) {
                if (errno == EINTR) continue;
                _exit(0);
            }
            if (fork() == 0) {
                signal(SIGCHLD, SIG_DFL);
                // The connection becomes stdin and stdout, as rsync --daemon expects when started
                // per connection rather than listening itself; stderr goes to /dev/null.
                dup2(c, 0);
                dup2(c, 1);
                const int devnull = open("/dev/null", O_WRONLY);
                if (devnull >= 0) dup2(devnull, 2);
                execv(argv[0], argv.data());
                _exit(127);
            }
            close(c);
        }
    }
    close(listener);
    return true;
}

void RsyncPeer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace test
}  // namespace vexo
