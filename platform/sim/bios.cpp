// Simulated board-support driver and second serial port (rules in bios.h).
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "bios.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace bios {

namespace pb = plat::bios;

namespace {

// SimDir creates the directory on each call, so the file can be opened on a fresh run.
std::string StateFile() { return SimDir() + "/bios"; }

// Lines without '=' are skipped. The key ends at the first '=', so a value may hold more '='
// signs. A later duplicate key replaces an earlier one, and a missing file gives an empty map.
std::map<std::string, std::string> LoadState() {
    std::map<std::string, std::string> kv;
    std::ifstream in(StateFile());
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

bool SaveState(const std::map<std::string, std::string>& kv) {
    // The whole file is written again in the map's sorted key order. False when the open or the
    // commit fails.
    RewriteFile rw(StateFile(), RewriteFile::kUnique, 0600);
    if (!rw.Open()) return false;
    for (const auto& p : kv) rw.Printf("%s=%s\n", p.first.c_str(), p.second.c_str());
    return rw.Commit() == RewriteFile::kOk;
}

int Fail(int err) {
    errno = err;
    return -1;
}

// Reads one number of the state into *out; EIO when it is not set.
int ReadNumber(int fd, const char* key, const char* fault, int* out) {
    // A bad descriptor is checked before the fault, so a fault never fires on a closed fd. A
    // non-numeric value reads as 0.
    if (fd < 0) return Fail(EBADF);
    if (Fault(fault)) return Fail(EIO);
    auto kv = LoadState();
    auto it = kv.find(key);
    if (it == kv.end()) return Fail(EIO);
    *out = int(strtol(it->second.c_str(), nullptr, 10));
    return 0;
}

}  // namespace

int Open() {
    if (Fault("vexobios_open")) return Fail(EIO);
    return open(Path(pb::kDevice).c_str(), O_RDWR | O_CLOEXEC);
}

int Control(int fd, pb::ControlRecord* record) {
    if (fd < 0 || !record) return Fail(EBADF);
    if (Fault("bios.control")) return Fail(EIO);
    char head[32];
    // The code is written in hex and the value in decimal, so code 0x1a with value 5 gives "1a 5
    // ". The text is cut at its first NUL or at the array size, so an unterminated text stays in
    // bounds.
    snprintf(head, sizeof head, "%x %d ", unsigned(record->code), record->value);
    std::ofstream out(SimDir() + "/bios_control", std::ios::app);
    out << head << std::string(record->text, strnlen(record->text, sizeof record->text)) << '\n';
    return out.flush() ? 0 : Fail(EIO);
}

int Event(int fd, int* event) {
    if (fd < 0) return Fail(EBADF);
    if (Fault("bios.event")) return Fail(EIO);
    auto kv = LoadState();
    auto it = kv.find("event");
    // An event is used up: it is erased and saved, so a second call answers EAGAIN. A failed save
    // returns EIO after *event is already set.
    if (it == kv.end()) return Fail(EAGAIN);
    *event = int(strtol(it->second.c_str(), nullptr, 10));
    kv.erase(it);
    return SaveState(kv) ? 0 : Fail(EIO);
}

int BoardVariant(int fd, int* variant) { return ReadNumber(fd, "variant", "bios.variant", variant); }
int Temperature(int fd, int* value) { return ReadNumber(fd, "temperature", "bios.temperature", value); }

int WaitReadable(int fd, int timeoutSeconds) {
    if (fd < 0) return Fail(EBADF);
    // A waiting event counts as readable without being used up.
    if (LoadState().count("event")) return 1;
    // Nothing will arrive in a simulation: a limited wait passes on the
    // virtual clock, an unlimited one would hang and reports a failure.
    if (timeoutSeconds < 0) return Fail(EINTR);
    // A timeout of 3 moves the virtual clock 3000 ms forward, then answers 0 for a timed-out wait.
    SleepMs(int64_t(timeoutSeconds) * 1000);
    return 0;
}

int UartOpen() {
    if (Fault("uart2.open")) return Fail(EIO);
    // A serial line is a stream: the file keeps every byte sent.
    return open(Path(pb::kUart2).c_str(), O_RDWR | O_NOCTTY | O_APPEND | O_CLOEXEC);
}

int UartGetAttr(int fd, struct termios* settings) {
    (void)settings;
    // Any open descriptor gets ENOTTY, so callers must cope with having no current settings.
    return fd < 0 ? Fail(EBADF) : Fail(ENOTTY);
}

int UartSetAttr(int fd, const struct termios* t) {
    if (fd < 0) return Fail(EBADF);
    if (Fault("uart2.setattr")) return Fail(EIO);
    char line[128];
    // Both speeds and the four flag words are written in hex, and trunc keeps only the last
    // settings.
    snprintf(line, sizeof line, "%x %x %x %x %x %x\n", unsigned(cfgetispeed(t)), unsigned(cfgetospeed(t)),
             unsigned(t->c_cflag), unsigned(t->c_iflag), unsigned(t->c_oflag), unsigned(t->c_lflag));
    std::ofstream out(SimDir() + "/uart_settings", std::ios::trunc);
    out << line;
    return out.flush() ? 0 : Fail(EIO);
}

ssize_t UartWrite(int fd, const void* data, size_t count) {
    // A fault reports nothing written, without setting errno.
    if (Fault("uart2.write")) return 0;
    return write(fd, data, count);
}

}  // namespace bios
}  // namespace sim
}  // namespace plat
}  // namespace vexo
