// Simulated interface requests: answers from <simdir>/netif.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "netif.h"
#include "platform.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
long Setting(const char* ifname, const char* what, long fallback) {
    std::ifstream in(SimDir() + "/netif");
    const std::string key = std::string(ifname) + "." + what + "=";
    std::string line;
    long value = fallback;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) value = strtol(line.c_str() + key.size(), nullptr, 10);
    return value;
}
}  // namespace

int EthGetLink(const char* ifname, EthLink* link) {
    if (Fault("netif.socket")) {
        errno = EMFILE;
        return kNetNoSocket;
    }
    if (Fault("netif.ethtool.unsupported")) {
        errno = EOPNOTSUPP;
        return kNetRequestFailed;
    }
    if (Fault("netif.ethtool")) {
        errno = EIO;
        return kNetRequestFailed;
    }
    link->speed = uint32_t(Setting(ifname, "speed", 1000));
    link->duplex = uint8_t(Setting(ifname, "duplex", 1));
    return kNetOk;
}

int IfGetMtu(const char* ifname, int* mtu) {
    if (Fault("netif.socket")) {
        errno = EMFILE;
        return kNetNoSocket;
    }
    if (Fault("netif.mtu")) {
        errno = EIO;
        return kNetRequestFailed;
    }
    *mtu = int(Setting(ifname, "mtu", 1500));
    return kNetOk;
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
