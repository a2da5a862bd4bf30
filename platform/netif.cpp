/*
 * Dispatches each interface call to the simulation or the Linux code by IsSim(), and holds the
 * route-table parser: ReadDefaultGateway reads a file laid out like /proc/net/route and takes the
 * default route's gateway from it.
 */
#include "netif.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform.h"
#include "vexo_internal.h"
#include "vlib_file.h"

namespace vexo {
namespace plat {

int EthGetLink(const char* ifname, EthLink* link) {
    return IsSim() ? sim::EthGetLink(ifname, link) : lnx::EthGetLink(ifname, link);
}

int IfGetMtu(const char* ifname, int* mtu) {
    return IsSim() ? sim::IfGetMtu(ifname, mtu) : lnx::IfGetMtu(ifname, mtu);
}

int IfSocketOpen() { return IsSim() ? sim::IfSocketOpen() : lnx::IfSocketOpen(); }

// The conditional operator only chooses which void call runs.
void IfSocketClose(int sock) { IsSim() ? sim::IfSocketClose(sock) : lnx::IfSocketClose(sock); }

int IfGetFlags(int sock, const char* ifname, int* flags) {
    return IsSim() ? sim::IfGetFlags(sock, ifname, flags) : lnx::IfGetFlags(sock, ifname, flags);
}

int IfSetFlags(int sock, const char* ifname, int flags) {
    return IsSim() ? sim::IfSetFlags(sock, ifname, flags) : lnx::IfSetFlags(sock, ifname, flags);
}

int IfGetAddr(int sock, const char* ifname, uint32_t* addr) {
    return IsSim() ? sim::IfGetAddr(sock, ifname, addr) : lnx::IfGetAddr(sock, ifname, addr);
}

int IfSetAddr(int sock, const char* ifname, uint32_t addr) {
    return IsSim() ? sim::IfSetAddr(sock, ifname, addr) : lnx::IfSetAddr(sock, ifname, addr);
}

int IfGetNetmask(int sock, const char* ifname, uint32_t* mask) {
    return IsSim() ? sim::IfGetNetmask(sock, ifname, mask) : lnx::IfGetNetmask(sock, ifname, mask);
}

int IfSetNetmask(int sock, const char* ifname, uint32_t mask) {
    return IsSim() ? sim::IfSetNetmask(sock, ifname, mask) : lnx::IfSetNetmask(sock, ifname, mask);
}

int IfGetHwAddr(int sock, const char* ifname, uint8_t mac[6]) {
    return IsSim() ? sim::IfGetHwAddr(sock, ifname, mac) : lnx::IfGetHwAddr(sock, ifname, mac);
}

int IfList(int sock, int room, std::vector<std::string>* names) {
    return IsSim() ? sim::IfList(sock, room, names) : lnx::IfList(sock, room, names);
}

int DefaultGateway(uint32_t* gateway) {
    return IsSim() ? sim::DefaultGateway(gateway) : lnx::DefaultGateway(gateway);
}

const char kRouteTable[] = "/proc/net/route";

int ReadDefaultGateway(const std::string& physical, uint32_t* gateway) {
    *gateway = 0;
    // The e mode opens the file close-on-exec, and FileCloser closes it on every return.
    std::unique_ptr<FILE, FileCloser> table(fopen(physical.c_str(), "re"));
    // A missing file gives kRouteNoTable with the gateway already set to 0.
    if (!table) return kRouteNoTable;
    size_t len;
    bool header = true;
    // The line is not nul-terminated, so len bounds the copy into line.
    while (const char* raw = fgetln(table.get(), &len)) {
        // The first line holds the column names and is skipped.
        if (header) {
            header = false;
            continue;
        }
        const std::string line(raw, len);
        // Blank lines are passed over rather than failing the parse.
        if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        unsigned long dest, gw, mask;
        unsigned flags;
        int ref, use, metric, mtu, window, irtt;
        // The interface name is skipped; all ten numeric fields must follow, or the whole table is
        // rejected as kRouteBadFormat.
        if (sscanf(line.c_str(), "%*s %lx %lx %x %d %d %d %lx %d %d %d", &dest, &gw, &flags, &ref, &use, &metric,
                   &mask, &mtu, &window, &irtt) < 10)
            return kRouteBadFormat;
        // Flags 3 is RTF_UP with RTF_GATEWAY, and destination and mask 0 mark the default route;
        // e.g. a gateway column 0101A8C0 gives the word 0x0101A8C0.
        if ((flags & 3) == 3 && dest == 0 && mask == 0) {
            *gateway = uint32_t(gw);  // the kernel prints the address word as it holds it
            break;
        }
    }
    // Reaching the end with no default route is still kRouteOk, with gateway 0.
    return kRouteOk;
}

}  // namespace plat
}  // namespace vexo
