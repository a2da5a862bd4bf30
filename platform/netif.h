// Network interface requests: the ethtool link query and the interface MTU.
// The simulation reads its answers from <simdir>/netif (lines such as
// "eth0.speed=100", "eth0.duplex=1", "eth0.mtu=4000"; defaults 1000, 1, 1500)
// and fails on the faults "netif.socket", "netif.ethtool" (EIO),
// "netif.ethtool.unsupported" (EOPNOTSUPP) and "netif.mtu" (EIO).
#ifndef VEXO_PLATFORM_NETIF_H
#define VEXO_PLATFORM_NETIF_H

#include <cstdint>

namespace vexo {
namespace plat {

// Results of the requests below.
enum NetReq { kNetOk = 0, kNetNoSocket = -1, kNetRequestFailed = -2 };

struct EthLink {
    uint32_t speed;   // Mb/s as the driver reports it
    uint8_t duplex;   // 0 half, 1 full, other values as reported
};

// Ethtool get-settings on ifname. kNetRequestFailed leaves errno as the
// driver set it (EOPNOTSUPP when it does not support the query).
int EthGetLink(const char* ifname, EthLink* link);
// SIOCGIFMTU on ifname.
int IfGetMtu(const char* ifname, int* mtu);

namespace lnx {
int EthGetLink(const char* ifname, EthLink* link);
int IfGetMtu(const char* ifname, int* mtu);
}  // namespace lnx
namespace sim {
int EthGetLink(const char* ifname, EthLink* link);
int IfGetMtu(const char* ifname, int* mtu);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
