#include "simtools.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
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
    if (lstat(path.c_str(), &st) == 0) return;
    std::ofstream(path, std::ios::trunc) << body;
    chmod(path.c_str(), 0755);
}

// Shell text shared by the wrappers: every path operand must lie under the root.
std::string Guard(const std::string& root) {
    return "root=" + ShellWord(root) + "\n"
           "inside() { case \"$1\" in \"$root\"/*) return 0;; esac; return 1; }\n";
}

std::string HostTool(const std::string& tool) {
    return access(("/bin/" + tool).c_str(), X_OK) == 0 ? "/bin/" + tool : "/usr/bin/" + tool;
}

}  // namespace

void InstallApplianceTools() {
    const std::string root = Root();
    const std::string sim = plat::SimDir();
    mkdir(Path("/bin").c_str(), 0755);

    WriteScript(Path("/bin/dd"), "#!/bin/sh\n" + Guard(root) +
        "sim=" + ShellWord(sim) + "\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in if=*|of=*) p=${a#*=}; inside \"$p\" || { echo \"dd: $p is outside the sandbox\" >&2; exit 1; };; esac\n"
        "done\n"
        "n=$(( $(cat \"$sim/dd.count\" 2>/dev/null || echo 0) + 1 ))\n"
        "echo $n > \"$sim/dd.count\"\n"
        "grep -qx \"dd.fail=$n\" \"$sim/faults\" 2>/dev/null && { echo \"dd: injected failure\" >&2; exit 1; }\n"
        "if grep -qx \"dd.powercut=$n\" \"$sim/faults\" 2>/dev/null; then\n"
        "  for a in \"$@\"; do case \"$a\" in if=*) src=${a#if=};; esac; done\n"
        "  half=$(( $(wc -c < \"$src\") / 2 ))\n"
        "  " + HostTool("dd") + " \"$@\" conv=notrunc iflag=count_bytes count=$half 2>/dev/null\n"
        "  kill -KILL 0\n"
        "fi\n"
        "exec " + HostTool("dd") + " \"$@\" conv=notrunc\n");

    for (const char* tool : {"rm", "mkdir", "mv"}) {
        WriteScript(Path(std::string("/bin/") + tool), "#!/bin/sh\n" + Guard(root) +
            "for a in \"$@\"; do\n"
            "  case \"$a\" in -*) ;; *) inside \"$a\" || { echo \"" + tool + ": $a is outside the sandbox\" >&2; exit 1; };; esac\n"
            "done\n"
            "exec " + HostTool(tool) + " \"$@\"\n");
    }
}

int RunUpdaterIn(const std::string& workDir) {
    const std::string prog = Path(workDir + "/updater");
    if (system(("cp " + ShellWord(std::string(VEXO_BUILD_DIR) + "/updater") + " " + ShellWord(prog)).c_str()) != 0)
        return -100;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir("/") != 0) _exit(99);
        execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace test
}  // namespace vexo
