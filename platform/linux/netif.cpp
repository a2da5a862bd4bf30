#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "netif.h"

namespace vexo {
namespace plat {
namespace lnx {

namespace {
// A datagram socket closed on every path, keeping the request's errno.
struct Socket {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Socket() {
        if (fd >= 0) {
            int e = errno;
            close(fd);
            errno = e;
        }
    }
};

void SetName(struct ifreq& ifr, const char* ifname) {
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
}
}  // namespace

int EthGetLink(const char* ifname, EthLink* link) {
    Socket s;
    if (s.fd < 0) return kNetNoSocket;
    struct ethtool_cmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.cmd = ETHTOOL_GSET;
    struct ifreq ifr;
    SetName(ifr, ifname);
    ifr.ifr_data = reinterpret_cast<char*>(&cmd);
    if (ioctl(s.fd, SIOCETHTOOL, &ifr) < 0) return kNetRequestFailed;
    link->speed = ethtool_cmd_speed(&cmd);
    link->duplex = cmd.duplex;
    return kNetOk;
}

int IfGetMtu(const char* ifname, int* mtu) {
    Socket s;
    if (s.fd < 0) return kNetNoSocket;
    struct ifreq ifr;
    SetName(ifr, ifname);
    if (ioctl(s.fd, SIOCGIFMTU, &ifr) < 0) return kNetRequestFailed;
    *mtu = ifr.ifr_mtu;
    return kNetOk;
}

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
