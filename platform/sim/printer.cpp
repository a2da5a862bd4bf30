// Simulated USB printers: nodes <root>/dev/usb/<name>, state in
// <simdir>/printer/<name> (rules in printer.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform.h"
#include "printer.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace printer {

namespace {

std::string StateFile(const std::string& name) {
    const std::string dir = SimDir() + "/printer";
    mkdir(dir.c_str(), 0700);
    return dir + "/" + name;
}

std::map<std::string, long> LoadState(const std::string& name) {
    std::map<std::string, long> kv;
    std::ifstream in(StateFile(name));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return kv;
}

bool SaveState(const std::string& name, const std::map<std::string, long>& kv) {
    RewriteFile rw(StateFile(name), RewriteFile::kDotTmp, 0600);
    if (!rw.Open()) return false;
    for (const auto& p : kv) rw.Printf("%s=%ld\n", p.first.c_str(), p.second);
    return rw.Commit() == RewriteFile::kOk;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Fail(int err) {
    errno = err;
    return -1;
}

}  // namespace

int Open(const char* device, int flags) {
    if (!device) return Fail(EINVAL);
    const std::string name = BaseName(device);
    if (name.empty()) return Fail(ENOENT);
    if (Fault(("printer." + name + ".open").c_str())) return Fail(EIO);
    struct stat st;
    if (stat(Path(device).c_str(), &st) != 0) return -1;
    auto kv = LoadState(name);
    if (kv["busy"] > 0) {
        --kv["busy"];
        SaveState(name, kv);
        return Fail(EBUSY);
    }
    return open(Path(device).c_str(), flags | O_CLOEXEC);
}

int SoftReset(int fd) {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n <= 0) return Fail(EBADF);
    link[n] = '\0';
    const std::string name = BaseName(link);
    if (Fault(("printer." + name + ".reset").c_str())) return Fail(EIO);
    auto kv = LoadState(name);
    ++kv["resets"];
    return SaveState(name, kv) ? 0 : Fail(EIO);
}

}  // namespace printer
}  // namespace sim
}  // namespace plat
}  // namespace vexo
