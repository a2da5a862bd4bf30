/*
 * Builds a per-process directory tree under the build directory that stands in for the root file
 * system. For the sandbox's lifetime it points the library there through VEXO_ROOT, VEXO_PLATFORM,
 * VEXO_SIM_DIR and PATH. Logical paths that start with "/" map under root_ through P(), which
 * every file helper uses. Tools are shell scripts in the sandbox's /bin, which comes first in
 * PATH; fake ones append their calls to .sim/tools.log, which ToolCalls() reads back. The
 * destructor restores each variable and removes the tree unless VEXO_KEEP_SANDBOX is set.
 */
#include "sandbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vexo_internal.h"

namespace vexo {
namespace test {

namespace {
// The skeleton made under every root; each entry's parent is listed earlier, since the constructor
// creates them with plain mkdir, one level at a time.
const char* const kTree[] = {
    "/etc", "/etc.defaults", "/etc/sysconfig", "/tmp", "/tmp/lock", "/var", "/var/log",
    "/var/run", "/var/spool", "/usr", "/usr/vexo", "/usr/vexo/bin", "/usr/vexo/sbin",
    "/usr/vexo/etc", "/usr/vexo/etc/rc.d", "/usr/bin", "/usr/sbin", "/bin", "/sbin",
    "/dev", "/.sim", "/volume1",
};

// Tries mkdir on each prefix ending before a '/' and on the full path, ignoring errors so existing
// levels pass; for "/a/b" it tries "/a" and then "/a/b".
void MkdirP(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void RemoveTree(const std::string& path, bool quiet = false) {
    std::string cmd = "rm -rf " + ShellWord(path) + (quiet ? " 2>/dev/null" : "");
    if (system(cmd.c_str()) != 0) {}
}

// Sandboxes live in the build tree, each named after the process that made
// it ("vexo-sb-<pid>-XXXXXX"). A run killed midway cannot clean up, so each
// new sandbox removes those whose process is gone; a live one, of a test
// still running beside us, is never touched.
const char kPrefix[] = "vexo-sb-";

// A zombie is gone too: where nobody reaps it, it stays listed forever.
bool Lives(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t paren = stat.rfind(')');
    // The state letter follows ") " after the command name, which may itself contain parentheses,
    // hence the last ')'; a line that cannot be parsed counts as alive, so nothing belonging to a
    // possibly live test is removed.
    return paren == std::string::npos || paren + 2 >= stat.size() || (stat[paren + 2] != 'Z' && stat[paren + 2] != 'X');
}

void RemoveLeftovers(const std::string& dir) {
    if (access("/proc/self/stat", F_OK) != 0) return;  // no way to tell who lives
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> gone;
    while (const dirent* e = readdir(d)) {
        if (strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        char* end = nullptr;
        const long pid = strtol(e->d_name + sizeof kPrefix - 1, &end, 10);
        // Only names with a positive pid followed by '-' qualify, as in "vexo-sb-123-ab12cd";
        // anything else in the directory is left alone.
        if (pid <= 0 || *end != '-') continue;
        if (!Lives(pid)) gone.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    // Children of a killed test may still write there: what stays is
    // removed by a later sandbox.
    for (const std::string& path : gone) RemoveTree(path, true);
}
}  // namespace

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::set<std::string> Entries(const std::string& physical) {
    std::set<std::string> names;
    DIR* d = opendir(physical.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
    return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

Sandbox::Sandbox() {
    const std::string dir = VEXO_BUILD_DIR "/sandboxes";
    mkdir(dir.c_str(), 0755);
    // When VEXO_KEEP_SANDBOX asks to keep sandboxes, leftovers of other runs are kept as well.
    if (!getenv("VEXO_KEEP_SANDBOX")) RemoveLeftovers(dir);
    std::string tmpl = dir + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(&tmpl[0])) abort();
    root_ = tmpl;
    // A root of "/" or "" would let a test write over the machine itself.
    if (root_.empty() || root_ == "/" || root_[0] != '/') {
        fprintf(stderr, "refusing to run: sandbox root is '%s'\n", root_.c_str());
        abort();
    }
    for (const char* d : kTree) mkdir((root_ + d).c_str(), 0755);
    chmod((root_ + "/tmp").c_str(), 01777);
    if (const char* r = getenv("VEXO_ROOT")) {
        hadRoot_ = true;
        oldRoot_ = r;
    }
    oldPath_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // A sandbox made inside another one's test gives the outer one back
    // whole: its root, its simulated platform and its simulation directory.
    if (const char* p = getenv("VEXO_PLATFORM")) oldPlatform_ = p;
    if (const char* d = getenv("VEXO_SIM_DIR")) oldSimDir_ = d;
    setenv("VEXO_ROOT", root_.c_str(), 1);
    setenv("VEXO_PLATFORM", "sim", 1);
    setenv("VEXO_SIM_DIR", (root_ + "/.sim").c_str(), 1);
    // The sandbox's tool directories come first, so a script tool shadows the host program of the
    // same name; the outer PATH stays reachable after them.
    setenv("PATH", (root_ + "/bin:" + root_ + "/usr/bin:" + root_ + "/sbin:" + oldPath_).c_str(), 1);
}

Sandbox::~Sandbox() {
    setenv("PATH", oldPath_.c_str(), 1);
    if (hadRoot_) setenv("VEXO_ROOT", oldRoot_.c_str(), 1);
    else unsetenv("VEXO_ROOT");
    if (!oldPlatform_.empty()) setenv("VEXO_PLATFORM", oldPlatform_.c_str(), 1);
    else unsetenv("VEXO_PLATFORM");
    if (!oldSimDir_.empty()) setenv("VEXO_SIM_DIR", oldSimDir_.c_str(), 1);
    else unsetenv("VEXO_SIM_DIR");
    if (!getenv("VEXO_KEEP_SANDBOX")) RemoveTree(root_);
}

std::string Sandbox::P(const std::string& logical) const {
    // Relative paths pass through unchanged; "/etc/x" becomes root_ + "/etc/x".
    return logical.empty() || logical[0] != '/' ? logical : root_ + logical;
}

void Sandbox::Mkdir(const std::string& logical) const { MkdirP(P(logical)); }

void Sandbox::Write(const std::string& logical, const std::string& content, int mode) const {
    std::string p = P(logical);
    // Parent directories are created first; the mode is applied after writing, so it holds even
    // when the file already existed.
    MkdirP(p.substr(0, p.rfind('/')));
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    chmod(p.c_str(), mode_t(mode));
}

std::string Sandbox::Read(const std::string& logical) const {
    std::ifstream in(P(logical), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Sandbox::Exists(const std::string& logical) const {
    struct stat st;
    return lstat(P(logical).c_str(), &st) == 0;
}

void Sandbox::ScriptTool(const std::string& nameOrPath, const std::string& body) const {
    // A bare name lands in the sandbox's /bin, which PATH searches first.
    std::string logical = nameOrPath[0] == '/' ? nameOrPath : "/bin/" + nameOrPath;
    Write(logical, "#!/bin/sh\n" + body + "\n", 0755);
}

void Sandbox::FakeTool(const std::string& nameOrPath, int exitCode, const std::string& out) const {
    // Each call appends one line to tools.log, the tool name followed by its arguments separated
    // by spaces, then prints out verbatim and exits with exitCode.
    std::string log = ShellWord(root_ + "/.sim/tools.log");
    std::string body = "{ printf '%s' " + ShellWord(nameOrPath) +
                       "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " + log + "\n";
    if (!out.empty()) body += "printf '%s' " + ShellWord(out) + "\n";
    body += "exit " + std::to_string(exitCode);
    ScriptTool(nameOrPath, body);
}

bool Sandbox::HostTool(const std::string& name) const {
    std::string program;
    const std::string dirs = oldPath_ + ":/usr/sbin:/sbin:/usr/bin:/bin";
    // Searches the saved outer PATH plus standard system directories, skipping relative entries
    // and anything inside this sandbox, so the wrapper never finds itself.
    for (size_t start = 0; program.empty() && start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string file = dirs.substr(start, colon - start) + "/" + name;
        if (file[0] == '/' && file.compare(0, root_.size() + 1, root_ + "/") != 0 && access(file.c_str(), X_OK) == 0)
            program = file;
        start = colon + 1;
    }
    if (program.empty()) return false;
    // The wrapper rejects an argument that is an absolute path, or an option of the form
    // name=/path, unless that path is /dev/zero, /dev/null or lies under the root without a ".."
    // component; otherwise it execs the host program with the arguments unchanged.
    ScriptTool(name, "root=" + ShellWord(root_) + "\n"
                     "for a in \"$@\"; do\n"
                     "  case \"$a\" in /*) p=$a;; *=/*) p=${a#*=};; *) continue;; esac\n"
                     "  case \"$p\" in /dev/zero|/dev/null) continue;;\n"
                     "  \"$root\"/*) case \"$p\" in */..|*/../*) ;; *) continue;; esac;; esac\n"
                     "  echo \"" + name + ": $p is outside the sandbox\" >&2; exit 1\n"
                     "done\n"
                     "exec " + ShellWord(program) + " \"$@\"");
    return true;
}

std::vector<std::string> Sandbox::ToolCalls() const { return SplitLines(Read("/.sim/tools.log")); }

std::vector<std::string> Sandbox::SyslogLines() const { return SplitLines(Read("/var/log/syslog.sim")); }

// Appends one fault per line to .sim/faults; earlier faults stay in the file.
void Sandbox::InjectFault(const std::string& fault) const {
    std::ofstream(P("/.sim/faults"), std::ios::app) << fault << "\n";
}

void SandboxTest::SetUp() { ResetProcessState(); }

}  // namespace test
}  // namespace vexo
