#include "descendants.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace vexo {
namespace test {

Descendants::Descendants() { Arm(); }

Descendants::~Descendants() {
    if (write_ >= 0) close(write_);
    if (read_ >= 0) close(read_);
}

void Descendants::Arm() {
    int fds[2];
    if (pipe(fds) != 0) abort();
    // Only the write end is handed down; our read end stays here.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    read_ = fds[0];
    write_ = fds[1];
}

void Descendants::Wait() {
    close(write_);
    char buf[64];
    ssize_t n;
    while ((n = read(read_, buf, sizeof buf)) != 0)
        if (n < 0 && errno != EINTR) break;
    close(read_);
    Arm();
}

}  // namespace test
}  // namespace vexo
