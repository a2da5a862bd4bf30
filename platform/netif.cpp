#include "netif.h"

#include "platform.h"

namespace vexo {
namespace plat {

int EthGetLink(const char* ifname, EthLink* link) {
    return IsSim() ? sim::EthGetLink(ifname, link) : lnx::EthGetLink(ifname, link);
}

int IfGetMtu(const char* ifname, int* mtu) {
    return IsSim() ? sim::IfGetMtu(ifname, mtu) : lnx::IfGetMtu(ifname, mtu);
}

}  // namespace plat
}  // namespace vexo
