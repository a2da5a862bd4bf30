// Simulated USB printers: nodes <root>/dev/usb/<name>, state in
// <simdir>/printer/<name> (rules in printer.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "impl.h"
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
    // mkdir's result is ignored: an existing directory is the normal case, and any other failure
    // shows up when the state is read or saved.
    mkdir(dir.c_str(), 0700);
    return dir + "/" + name;
}

std::map<std::string, long> LoadState(const std::string& name) {
    std::map<std::string, long> kv;
    std::ifstream in(StateFile(name));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Lines without '=' are skipped, and a value strtol cannot read is stored as 0.
        if (eq != std::string::npos) kv[line.substr(0, eq)] = strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return kv;
}

bool SaveState(const std::string& name, const std::map<std::string, long>& kv) {
    // Each save writes the whole map again, one key=value line per key in sorted key order.
    RewriteFile rw(StateFile(name), RewriteFile::kUnique, 0600);
    if (!rw.Open()) return false;
    for (const auto& p : kv) rw.Printf("%s=%ld\n", p.first.c_str(), p.second);
    return rw.Commit() == RewriteFile::kOk;
}

int Fail(int err) {
    errno = err;
    return -1;
}

// Printer name of an open node.
std::string FdName(int fd) { return BaseName(FdPath(fd)); }

}  // namespace

int Open(const char* device, int flags) {
    if (!device) return Fail(EINVAL);
    const std::string name = BaseName(device);
    if (name.empty()) return Fail(ENOENT);
    // Each printer has its own fault names, built as printer.<name>.<op>.
    if (Fault(("printer." + name + ".open").c_str())) return Fail(EIO);
    struct stat st;
    // A missing node fails here with stat's errno, before the busy count is consulted.
    if (stat(Path(device).c_str(), &st) != 0) return -1;
    auto kv = LoadState(name);
    // A busy=N entry makes the next N opens fail with EBUSY, counting down by one per attempt.
    // When the key is absent it reads as 0, and nothing is saved.
    if (kv["busy"] > 0) {
        --kv["busy"];
        SaveState(name, kv);
        return Fail(EBUSY);
    }
    // O_CLOEXEC is always added to the caller's flags.
    return open(Path(device).c_str(), flags | O_CLOEXEC);
}

int SoftReset(int fd) {
    // The name comes from the descriptor's /proc link, so fd must be open on a printer node. An
    // unreadable link gives an empty name and EBADF.
    const std::string name = FdName(fd);
    if (name.empty()) return Fail(EBADF);
    if (Fault(("printer." + name + ".reset").c_str())) return Fail(EIO);
    auto kv = LoadState(name);
    ++kv["resets"];
    return SaveState(name, kv) ? 0 : Fail(EIO);
}

int GetDeviceId(int fd, unsigned char* buf) {
    const std::string name = FdName(fd);
    if (name.empty() || !buf) return Fail(EBADF);
    if (Fault(("printer." + name + ".id").c_str())) return Fail(EIO);
    std::ifstream in(SimDir() + "/printer/" + name + ".id", std::ios::binary);
    if (!in) return Fail(EIO);
    std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t room = plat::printer::kDeviceIdMax - 2;
    // The length counts its own two bytes; the text is cut to the buffer.
    const size_t len = id.size() + 2;
    // The length is written big-endian, e.g. a 100-byte id gives 102, that is 0x00 0x66.
    buf[0] = static_cast<unsigned char>((len >> 8) & 0xFF);
    buf[1] = static_cast<unsigned char>(len & 0xFF);
    memcpy(buf + 2, id.data(), id.size() < room ? id.size() : room);
    return 0;
}

int ShareRequest(int fd, bool stop) {
    const std::string name = FdName(fd);
    if (name.empty()) return Fail(EBADF);
    if (Fault(("printer." + name + ".request").c_str())) return Fail(EIO);
    auto kv = LoadState(name);
    // Start and stop requests are counted under separate keys for the test to inspect.
    ++kv[stop ? "stop" : "start"];
    return SaveState(name, kv) ? 0 : Fail(EIO);
}

}  // namespace printer
}  // namespace sim
}  // namespace plat
}  // namespace vexo
