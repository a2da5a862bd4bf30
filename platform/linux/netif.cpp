/*
 * Network-interface queries and settings on the real kernel, all through ioctl on an IPv4 datagram
 * socket. EthGetLink and IfGetMtu open and close their own socket through Socket; the other
 * requests take one the caller got from IfSocketOpen and later passes to IfSocketClose. Names are
 * copied into an ifreq by SetName, or by SetFullName, which refuses names too long to fit. Results
 * are kNetOk, kNetNoSocket or kNetRequestFailed, with errno left from the failing call.
 */
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>

#include "netif.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {

namespace {
// A datagram socket closed on every path, keeping the request's errno.
struct Socket {
    // A failed socket leaves fd negative; callers check it before any request, and the destructor
    // then closes nothing.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Socket() {
        if (fd >= 0) {
            // close can change errno, so the request's errno is saved around it for the caller.
            int e = errno;
            close(fd);
            errno = e;
        }
    }
};

void SetName(struct ifreq& ifr, const char* ifname) {
    memset(&ifr, 0, sizeof ifr);
    // At most IFNAMSIZ-1 bytes go into the zeroed buffer, so the name stays terminated even when
    // it is cut.
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
}

// A longer name would be cut to another interface's name: refuse it.
bool SetFullName(struct ifreq& ifr, const char* ifname) {
    // With IFNAMSIZ 16, a 15-character name fits with its terminator and a 16-character one is
    // refused.
    if (strlen(ifname) >= IFNAMSIZ) {
        errno = EINVAL;
        return false;
    }
    SetName(ifr, ifname);
    return true;
}

int Request(int sock, unsigned long req, struct ifreq& ifr) {
    return ioctl(sock, req, &ifr) < 0 ? kNetRequestFailed : kNetOk;
}

int GetInet(int sock, unsigned long req, const char* ifname, uint32_t* addr) {
    struct ifreq ifr;
    if (!SetFullName(ifr, ifname)) return kNetRequestFailed;
    if (Request(sock, req, ifr) != kNetOk) return kNetRequestFailed;
    struct sockaddr_in sin;
    // The address is copied out rather than cast, avoiding an aliased read through the sockaddr.
    memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    *addr = sin.sin_addr.s_addr;
    return kNetOk;
}

int SetInet(int sock, unsigned long req, const char* ifname, uint32_t addr) {
    struct ifreq ifr;
    if (!SetFullName(ifr, ifname)) return kNetRequestFailed;
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    // The family is set even for an address request, since the kernel checks it on set requests.
    sin.sin_family = AF_INET;  // current kernels refuse a netmask without it too
    sin.sin_addr.s_addr = addr;
    memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    return Request(sock, req, ifr);
}
}  // namespace

int EthGetLink(const char* ifname, EthLink* link) {
    Socket s;
    if (s.fd < 0) return kNetNoSocket;
    struct ethtool_cmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.cmd = ETHTOOL_GSET;
    struct ifreq ifr;
    // SetName, not SetFullName, so an over-long name is cut here rather than refused, as in
    // IfGetMtu.
    SetName(ifr, ifname);
    ifr.ifr_data = reinterpret_cast<char*>(&cmd);
    if (ioctl(s.fd, SIOCETHTOOL, &ifr) < 0) return kNetRequestFailed;
    // ethtool_cmd_speed joins the speed's two 16-bit halves into one value.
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

int IfSocketOpen() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

void IfSocketClose(int sock) {
    // errno is kept across close so a failure reported before closing is not lost.
    int e = errno;
    close(sock);
    errno = e;
}

int IfGetFlags(int sock, const char* ifname, int* flags) {
    struct ifreq ifr;
    if (!SetFullName(ifr, ifname) || Request(sock, SIOCGIFFLAGS, ifr) != kNetOk) return kNetRequestFailed;
    *flags = int(ifr.ifr_flags);  // short: sign-extended
    return kNetOk;
}

int IfSetFlags(int sock, const char* ifname, int flags) {
    struct ifreq ifr;
    if (!SetFullName(ifr, ifname)) return kNetRequestFailed;
    // Only the low 16 bits are kept, as ifr_flags is a short.
    ifr.ifr_flags = static_cast<short>(flags & 0xffff);
    return Request(sock, SIOCSIFFLAGS, ifr);
}

int IfGetAddr(int sock, const char* ifname, uint32_t* addr) {
    return GetInet(sock, SIOCGIFADDR, ifname, addr);
}

int IfSetAddr(int sock, const char* ifname, uint32_t addr) {
    return SetInet(sock, SIOCSIFADDR, ifname, addr);
}

int IfGetNetmask(int sock, const char* ifname, uint32_t* mask) {
    return GetInet(sock, SIOCGIFNETMASK, ifname, mask);
}

int IfSetNetmask(int sock, const char* ifname, uint32_t mask) {
    return SetInet(sock, SIOCSIFNETMASK, ifname, mask);
}

int IfGetHwAddr(int sock, const char* ifname, uint8_t mac[6]) {
    struct ifreq ifr;
    if (!SetFullName(ifr, ifname) || Request(sock, SIOCGIFHWADDR, ifr) != kNetOk) return kNetRequestFailed;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return kNetOk;
}

int IfList(int sock, int room, std::vector<std::string>* names) {
    // No room means an empty list and success, without asking the kernel.
    if (room <= 0) {
        names->clear();
        return kNetOk;
    }
    // The array is value-initialised, so entries the kernel does not fill stay zero.
    std::unique_ptr<struct ifreq[]> reqs(new struct ifreq[room]());
    struct ifconf ifc;
    memset(&ifc, 0, sizeof ifc);
    // The kernel is offered room entries; on return ifc_len holds the bytes filled, e.g. three
    // interfaces give 3 * sizeof(ifreq), so n is 3.
    ifc.ifc_len = int(sizeof(struct ifreq) * room);
    ifc.ifc_req = reqs.get();
    if (ioctl(sock, SIOCGIFCONF, &ifc) < 0) return kNetRequestFailed;
    // The list is cleared only after the request succeeds, so a failure leaves the caller's names
    // as they were.
    names->clear();
    const int n = ifc.ifc_len / int(sizeof(struct ifreq));
    for (int i = 0; i < n && i < room; ++i)
        names->emplace_back(reqs[i].ifr_name, strnlen(reqs[i].ifr_name, IFNAMSIZ));
    return kNetOk;
}

// The route table's path is mapped through Path and parsed by the shared ReadDefaultGateway.
int DefaultGateway(uint32_t* gateway) { return ReadDefaultGateway(Path(kRouteTable), gateway); }

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
