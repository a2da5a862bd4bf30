// TCP client connections and host-name lookup for the library's few sockets
// (the SMTP client).
//
// The simulation makes real connections, but only to what the test set up:
// host names resolve from lines "host.<name>=<dotted address>" in
// <simdir>/net (unknown names fail with HOST_NOT_FOUND), and a connect to a
// port listed as "port.<port>=<other port>" goes to that other port instead,
// so a test can run its peer on 127.0.0.1 at a free port. Faults:
// "net.resolve:N" (lookup fails with resolver error N), "net.socket"
// (EMFILE), "net.connect" (ECONNREFUSED), "net.send" (a write fails with
// EPIPE; "net.send=N" the N-th write of the process only). Waiting for data uses a real poll
// of at most one second; a wait that runs out advances the virtual clock by
// the whole timeout, so a silent peer times out at once.
#ifndef VEXO_PLATFORM_NET_H
#define VEXO_PLATFORM_NET_H

#include <cstdint>

namespace vexo {
namespace plat {

// IPv4 address of a host name in network byte order: 0, or the resolver's
// error number (h_errno style, never 0).
int ResolveHost(const char* name, uint32_t* addr);
// The resolver's text for an error number.
const char* ResolveErrorText(int err);
// A TCP stream socket (close-on-exec): its descriptor, or -1 (errno set).
int TcpSocket();
// Connects the socket to an IPv4 address (network order) and port: 0 or -1.
int TcpConnect(int sock, uint32_t addr, int port);
// Waits until the socket is readable: 1 readable, 0 timed out, -1 error.
int WaitReadable(int sock, int timeoutMs);
// Writes to a connected socket without raising SIGPIPE: send()'s result.
long TcpSend(int sock, const void* data, unsigned long len);

namespace lnx {
int ResolveHost(const char* name, uint32_t* addr);
int TcpSocket();
int TcpConnect(int sock, uint32_t addr, int port);
int WaitReadable(int sock, int timeoutMs);
long TcpSend(int sock, const void* data, unsigned long len);
}  // namespace lnx
namespace sim {
int ResolveHost(const char* name, uint32_t* addr);
int TcpSocket();
int TcpConnect(int sock, uint32_t addr, int port);
int WaitReadable(int sock, int timeoutMs);
long TcpSend(int sock, const void* data, unsigned long len);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
