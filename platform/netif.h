// Network interface requests: the ethtool link query and the interface MTU.
// The simulation reads its answers from <simdir>/netif (lines such as
// "eth0.speed=100", "eth0.duplex=1", "eth0.mtu=4000"; defaults 1000, 1, 1500)
// and fails on the faults "netif.socket", "netif.ethtool" (EIO),
// "netif.ethtool.unsupported" (EOPNOTSUPP) and "netif.mtu" (EIO).
//
// Interface requests on one datagram socket (flags, IPv4 address, netmask,
// hardware address, the kernel's interface list). The simulation keeps each
// interface in the same file:
//   eth0.flags=0x1043              present: the interface exists
//   eth0.addr=192.168.1.10         absent: no address (EADDRNOTAVAIL)
//   eth0.netmask=255.255.255.0
//   eth0.hwaddr=00:11:32:0a:0b:0c  absent: the request fails (EINVAL)
// An unknown interface fails with ENODEV. The interface list holds the
// interfaces with an address, in the order of their "addr" lines. Set
// requests rewrite the file; setting the address an interface already has
// answers EEXIST. Faults (EIO): "netif.socket" (EMFILE), "netif.ifconf",
// "netif.flags", "netif.setflags", "netif.addr", "netif.setaddr",
// "netif.netmask", "netif.setnetmask", "netif.hwaddr".
//
// The kernel's routing table, /proc/net/route, is read under the root on both
// platforms; the simulation reads the table a test lays there and fails its
// read on the fault "netif.route" (EIO).
#ifndef VEXO_PLATFORM_NETIF_H
#define VEXO_PLATFORM_NETIF_H

#include <cstdint>
#include <string>
#include <vector>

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

// A datagram socket for the interface requests below: its descriptor, or -1
// (errno set) when none can be opened.
int IfSocketOpen();
void IfSocketClose(int sock);

// Requests on an open socket: kNetOk or kNetRequestFailed (errno set). Names
// longer than 15 characters are refused (EINVAL), never cut short.
// Flags are the kernel's 16-bit word, sign-extended; only its low 16 bits
// are written. Addresses are IPv4 in network byte order.
int IfGetFlags(int sock, const char* ifname, int* flags);
int IfSetFlags(int sock, const char* ifname, int flags);
int IfGetAddr(int sock, const char* ifname, uint32_t* addr);
int IfSetAddr(int sock, const char* ifname, uint32_t addr);
int IfGetNetmask(int sock, const char* ifname, uint32_t* mask);
int IfSetNetmask(int sock, const char* ifname, uint32_t mask);
int IfGetHwAddr(int sock, const char* ifname, uint8_t mac[6]);
// The kernel's interface list (SIOCGIFCONF) with room for `room` entries.
int IfList(int sock, int room, std::vector<std::string>* names);

// Results of the routing-table read.
enum RouteRead { kRouteOk = 0, kRouteNoTable = -1, kRouteBadFormat = -2 };

// The live default route: kRouteOk with the gateway (network byte order) of
// the first route that is up, goes through a gateway and has destination and
// mask 0, or 0 when there is none; kRouteNoTable (errno set) when the table
// cannot be opened, kRouteBadFormat when a line lacks the kernel's ten
// numbers.
int DefaultGateway(uint32_t* gateway);
// The same from the table at a physical path: what both platforms use.
extern const char kRouteTable[];  // logical path
int ReadDefaultGateway(const std::string& physical, uint32_t* gateway);

// Owner of an interface socket: closed on every path.
class IfSocket {
public:
    IfSocket() : fd_(IfSocketOpen()) {}
    ~IfSocket() {
        if (fd_ >= 0) IfSocketClose(fd_);
    }
    IfSocket(const IfSocket&) = delete;
    IfSocket& operator=(const IfSocket&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

namespace lnx {
int EthGetLink(const char* ifname, EthLink* link);
int IfGetMtu(const char* ifname, int* mtu);
int IfSocketOpen();
void IfSocketClose(int sock);
int IfGetFlags(int sock, const char* ifname, int* flags);
int IfSetFlags(int sock, const char* ifname, int flags);
int IfGetAddr(int sock, const char* ifname, uint32_t* addr);
int IfSetAddr(int sock, const char* ifname, uint32_t addr);
int IfGetNetmask(int sock, const char* ifname, uint32_t* mask);
int IfSetNetmask(int sock, const char* ifname, uint32_t mask);
int IfGetHwAddr(int sock, const char* ifname, uint8_t mac[6]);
int IfList(int sock, int room, std::vector<std::string>* names);
int DefaultGateway(uint32_t* gateway);
}  // namespace lnx
namespace sim {
int EthGetLink(const char* ifname, EthLink* link);
int IfGetMtu(const char* ifname, int* mtu);
int IfSocketOpen();
void IfSocketClose(int sock);
int IfGetFlags(int sock, const char* ifname, int* flags);
int IfSetFlags(int sock, const char* ifname, int flags);
int IfGetAddr(int sock, const char* ifname, uint32_t* addr);
int IfSetAddr(int sock, const char* ifname, uint32_t addr);
int IfGetNetmask(int sock, const char* ifname, uint32_t* mask);
int IfSetNetmask(int sock, const char* ifname, uint32_t mask);
int IfGetHwAddr(int sock, const char* ifname, uint8_t mac[6]);
int IfList(int sock, int room, std::vector<std::string>* names);
int DefaultGateway(uint32_t* gateway);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
