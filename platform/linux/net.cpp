/*
 * IPv4 TCP client calls on the real network: lookup through getaddrinfo, socket creation, connect
 * and poll retried when a signal interrupts them, and sends that do not raise SIGPIPE.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>

#include "net.h"

namespace vexo {
namespace plat {
namespace lnx {

int ResolveHost(const char* name, uint32_t* addr) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    // getaddrinfo's codes are mapped to TRY_AGAIN, NO_RECOVERY, NO_DATA or HOST_NOT_FOUND, so a
    // failure is never 0.
    if (rc != 0 || !res) {
        // Same numbers as the classic resolver's h_errno.
        if (rc == EAI_AGAIN) return TRY_AGAIN;
        if (rc == EAI_FAIL) return NO_RECOVERY;
        if (rc == EAI_NODATA) return NO_DATA;
        return HOST_NOT_FOUND;
    }
    *addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return 0;
}

int TcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int TcpConnect(int sock, uint32_t addr, int port) {
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = addr;
    int rc;
    do rc = connect(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int WaitReadable(int sock, int timeoutMs) {
    struct pollfd p;
    p.fd = sock;
    p.events = POLLIN;
    p.revents = 0;
    int rc;
    do rc = poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    // poll's count collapses to 1 for readable and 0 for timed out; a negative timeout waits
    // without limit.
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
}

long TcpSend(int sock, const void* data, unsigned long len) { return long(send(sock, data, len, MSG_NOSIGNAL)); }

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
