/*
 * Each network call picks the simulation or the Linux code by IsSim() at the time of the call, so
 * the choice is never cached.
 */
#include "net.h"

#include <netdb.h>

#include "platform.h"

namespace vexo {
namespace plat {

int ResolveHost(const char* name, uint32_t* addr) {
    return IsSim() ? sim::ResolveHost(name, addr) : lnx::ResolveHost(name, addr);
}

// Serves both modes, since both resolvers return h_errno-style numbers.
const char* ResolveErrorText(int err) { return hstrerror(err); }

int TcpSocket() { return IsSim() ? sim::TcpSocket() : lnx::TcpSocket(); }

int TcpConnect(int sock, uint32_t addr, int port) {
    return IsSim() ? sim::TcpConnect(sock, addr, port) : lnx::TcpConnect(sock, addr, port);
}

int WaitReadable(int sock, int timeoutMs) {
    return IsSim() ? sim::WaitReadable(sock, timeoutMs) : lnx::WaitReadable(sock, timeoutMs);
}

long TcpSend(int sock, const void* data, unsigned long len) {
    return IsSim() ? sim::TcpSend(sock, data, len) : lnx::TcpSend(sock, data, len);
}

}  // namespace plat
}  // namespace vexo
