/*
 * Installs guard scripts in the root's /bin and starts programs as the machine under test. The dd
 * wrapper checks that if= and of= lie under the root, counts its calls in <simdir>/dd.count and
 * matches the count against <simdir>/faults to fail or cut power on a chosen call, then passes
 * everything to the build's vexo_simdd. RunAsMachine forks a program into its own process group
 * and publishes the group id in its environment; RunUpdaterIn copies the updater in and runs it
 * that way.
 */
#include "simtools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace test {

namespace {

// A tool a test installed itself is kept. Scripts, never links: a test that
// later replaces one must not write through to the machine's program.
void WriteScript(const std::string& path, const std::string& body) {
    struct stat st;
    // lstat, so an existing symbolic link counts as present and is never followed or overwritten.
    if (lstat(path.c_str(), &st) == 0) return;
    std::ofstream(path, std::ios::trunc) << body;
    chmod(path.c_str(), 0755);
}

// Shell text shared by the wrappers: every path operand must lie under the root.
std::string Guard(const std::string& root) {
    // Only paths starting with the root plus a slash pass: with root /tmp/r, /tmp/r/x passes while
    // /tmp/r and x fail.
    return "root=" + ShellWord(root) + "\n"
           "inside() { case \"$1\" in \"$root\"/*) return 0;; esac; return 1; }\n";
}

// Chosen at install time and written into the script; /usr/bin is not checked.
std::string HostTool(const std::string& tool) {
    return access(("/bin/" + tool).c_str(), X_OK) == 0 ? "/bin/" + tool : "/usr/bin/" + tool;
}

}  // namespace

void InstallApplianceTools() {
    const std::string root = Root();
    const std::string sim = plat::SimDir();
    const std::string dd = ShellWord(std::string(VEXO_BUILD_DIR) + "/vexo_simdd");
    mkdir(Path("/bin").c_str(), 0755);

    // The count is bumped before the fault check, so dd.fail=2 fails the second call and a failed
    // call still uses up its number.
    WriteScript(Path("/bin/dd"), "#!/bin/sh\n" + Guard(root) +
        "sim=" + ShellWord(sim) + "\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in if=*|of=*) p=${a#*=}; inside \"$p\" || { echo \"dd: $p is outside the sandbox\" >&2; exit 1; };; esac\n"
        "done\n"
        "n=$(( $(cat \"$sim/dd.count\" 2>/dev/null || echo 0) + 1 ))\n"
        "echo $n > \"$sim/dd.count\"\n"
        "grep -qx \"dd.fail=$n\" \"$sim/faults\" 2>/dev/null && { echo \"dd: injected failure\" >&2; exit 1; }\n"
        "export VEXO_ROOT=\"$root\" VEXO_PLATFORM=sim VEXO_SIM_DIR=\"$sim\"\n"
        "grep -qx \"dd.powercut=$n\" \"$sim/faults\" 2>/dev/null && exec " + dd + " \"$@\" powercut=half\n"
        "exec " + dd + " \"$@\"\n");

    // Arguments starting with "-" are taken as options and not checked.
    for (const char* tool : {"rm", "mkdir", "mv"}) {
        WriteScript(Path(std::string("/bin/") + tool), "#!/bin/sh\n" + Guard(root) +
            "for a in \"$@\"; do\n"
            "  case \"$a\" in -*) ;; *) inside \"$a\" || { echo \"" + tool + ": $a is outside the sandbox\" >&2; exit 1; };; esac\n"
            "done\n"
            "exec " + HostTool(tool) + " \"$@\"\n");
    }
}

int RunAsMachine(const std::vector<std::string>& argv) {
    // -100 marks a harness failure, apart from any exit code or negated signal.
    if (argv.empty()) return -100;
    // Everything the child needs is built before the fork: it only fills in
    // its own process id.
    std::vector<std::string> env;
    // An inherited group variable is dropped so the child sees only its own.
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "VEXO_SIM_POWERCUT_PGID=", 23) != 0) env.emplace_back(*e);
    // The value is reserved as NUL bytes so the child can write its pid in place after fork
    // without allocating.
    std::string group = "VEXO_SIM_POWERCUT_PGID=" + std::string(24, '\0');
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(&group[0]);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -100;
    if (pid == 0) {
        if (setpgid(0, 0) != 0) _exit(97);
        char digits[24];
        int n = 0;
        // Digits come out lowest first and are copied back reversed: pid 4321 is held as 1,2,3,4
        // and written from index 23, just after "=". As group leader, the child's pid is its group
        // id.
        for (pid_t self = getpid(); self > 0; self /= 10) digits[n++] = char('0' + self % 10);
        char* p = &group[23];
        while (n > 0) *p++ = digits[--n];
        *p = '\0';
        // Exit codes 97, 99 and 98 tell apart setpgid, chdir and exec failures.
        if (chdir("/") != 0) _exit(99);
        execve(args[0], args.data(), envp.data());
        _exit(98);
    }
    setpgid(pid, pid);  // either side may win the race; both ask the same
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -100;
    // Exit 3 returns 3; death by SIGKILL returns -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int RunUpdaterIn(const std::string& workDir) {
    const std::string prog = Path(workDir + "/updater");
    if (system(("cp " + ShellWord(std::string(VEXO_BUILD_DIR) + "/updater") + " " + ShellWord(prog)).c_str()) != 0)
        return -100;
    return RunAsMachine({prog});
}

int LoopbackListener(int* port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Port 0 lets bind pick a free one, read back by getsockname; backlog 0 leaves the port taken
    // but not listening.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || (backlog > 0 && listen(fd, backlog) != 0)) {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

}  // namespace test
}  // namespace vexo
