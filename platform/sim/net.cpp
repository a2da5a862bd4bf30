// Simulated name lookup and port mapping over real loopback connections.
#include <arpa/inet.h>
#include <netdb.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "net.h"
#include "platform.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
// The value of "<key>=" in <simdir>/net (the last line wins).
bool Setting(const std::string& key, std::string* value) {
    // A missing or unreadable file reads as no lines, so the key is simply reported as not found.
    std::ifstream in(SimDir() + "/net");
    std::string line;
    bool found = false;
    const std::string prefix = key + "=";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) {
            *value = line.substr(prefix.size());
            found = true;
        }
    return found;
}
}  // namespace

int ResolveHost(const char* name, uint32_t* addr) {
    long long err = 0;
    // An armed fault fails the lookup before the file is read. A fault value of 0 still fails, as
    // HOST_NOT_FOUND, and any other value is returned as the error itself.
    if (FaultValue("net.resolve", &err)) return err ? int(err) : HOST_NOT_FOUND;
    std::string value;
    struct in_addr in;
    // The address must come from a host.<name> line that inet_aton accepts, and it is stored in
    // network byte order. On any failure *addr is left untouched.
    if (!Setting(std::string("host.") + name, &value) || inet_aton(value.c_str(), &in) == 0)
        return HOST_NOT_FOUND;
    *addr = in.s_addr;
    return 0;
}

int TcpSocket() {
    if (Fault("net.socket")) {
        errno = EMFILE;
        return -1;
    }
    return lnx::TcpSocket();
}

int TcpConnect(int sock, uint32_t addr, int port) {
    if (Fault("net.connect")) {
        errno = ECONNREFUSED;
        return -1;
    }
    std::string value;
    // A port.<N> line sends the connection to another real port, e.g. port.443=8443 connects to
    // 8443.
    if (Setting("port." + std::to_string(port), &value)) port = atoi(value.c_str());
    return lnx::TcpConnect(sock, addr, port);
}

long TcpSend(int sock, const void* data, unsigned long len) {
    if (Fault("net.send")) {
        errno = EPIPE;
        return -1;
    }
    return lnx::TcpSend(sock, data, len);
}

int WaitReadable(int sock, int timeoutMs) {
    // The real wait is capped at one second, but on a timeout the virtual clock advances by the
    // full timeoutMs, so simulated time moves as if the whole wait had passed.
    int rc = lnx::WaitReadable(sock, timeoutMs < 1000 ? timeoutMs : 1000);
    if (rc == 0) SleepMs(timeoutMs);
    return rc;
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
