/*
 * Linux side of the board-support driver and its serial port: each call is the bare system call,
 * returning -1 with errno from the kernel. Both nodes are opened by logical path with
 * close-on-exec, and the port is opened without becoming the controlling terminal.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include "bios.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace bios {

namespace pb = plat::bios;

int Open() { return open(Path(pb::kDevice).c_str(), O_RDWR | O_CLOEXEC); }
int Control(int fd, pb::ControlRecord* record) { return ioctl(fd, pb::kControl, record); }
int Event(int fd, int* event) { return ioctl(fd, pb::kEvent, event); }
int BoardVariant(int fd, int* variant) { return ioctl(fd, pb::kBoardVariant, variant); }
int Temperature(int fd, int* value) { return ioctl(fd, pb::kTemperature, value); }

int WaitReadable(int fd, int timeoutSeconds) {
    struct pollfd p = {fd, POLLIN, 0};
    // A negative timeout means waiting without limit; 5 seconds becomes 5000 ms.
    const int ms = timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000;
    int r;
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    // poll is restarted after a signal. The result is 1 once data can be read, and 0 on timeout or
    // when only other events, such as a hang-up, were reported.
    return r < 0 ? -1 : (r > 0 && (p.revents & POLLIN)) ? 1 : 0;
}

int UartOpen() { return open(Path(pb::kUart2).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
int UartGetAttr(int fd, struct termios* settings) { return tcgetattr(fd, settings); }
int UartSetAttr(int fd, const struct termios* settings) { return tcsetattr(fd, TCSANOW, settings); }
ssize_t UartWrite(int fd, const void* data, size_t count) { return write(fd, data, count); }

}  // namespace bios
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
