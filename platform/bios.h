// The board-support driver /dev/vexobios (control messages, hardware events,
// board variant, temperature) and the second serial port to the board's
// microcontroller.
//
// The simulation keeps the driver node as the file <root>/dev/vexobios (no
// file: ENOENT) and its state, key=value, in <simdir>/bios:
//   temperature=N  the driver's value (half degrees Celsius); missing: EIO
//   variant=N      the board-variant number; missing: EIO
//   event=N        a pending hardware event: the node is readable while it is
//                  set, and the event request takes it away
// Control messages are appended to <simdir>/bios_control, one line each:
// "code value text" (code in hex, text as sent, up to its terminator).
// The serial port is the file <root>/dev/ttyS1; bytes written go to it, and
// the line settings last applied go to <simdir>/uart_settings as
// "ispeed ospeed cflag iflag oflag lflag" (numbers in hex). Its settings
// cannot be read (a plain file), so the port starts from zero settings.
// Faults (see platform.h): "vexobios_open" (the node cannot be opened, EIO;
// the same fault as the clock request of clock.h),
// bios.control, bios.event, bios.variant, bios.temperature (EIO on that
// request), uart2.open, uart2.setattr (EIO) and uart2.write (nothing written).
#ifndef VEXO_PLATFORM_BIOS_H
#define VEXO_PLATFORM_BIOS_H

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include "clock.h"

namespace vexo {
namespace plat {
namespace bios {

// The driver's requests, built with _IOC (on the board: 0xC0884B01,
// 0xC0044B02, 0xC0044B0F, 0xC0044B10).
constexpr int kControlTextSize = 128;
constexpr unsigned long kControl = _IOC(_IOC_READ | _IOC_WRITE, 'K', 0x01, 8 + kControlTextSize);
constexpr unsigned long kEvent = _IOC(_IOC_READ | _IOC_WRITE, 'K', 0x02, sizeof(int));
constexpr unsigned long kBoardVariant = _IOC(_IOC_READ | _IOC_WRITE, 'K', 0x0F, sizeof(int));
constexpr unsigned long kTemperature = _IOC(_IOC_READ | _IOC_WRITE, 'K', 0x10, sizeof(int));

// The node the clock request of clock.h uses too.
constexpr const char* kDevice = plat::kBiosDevice;
constexpr const char* kUart2 = "/dev/ttyS1";

// The control record, 136 bytes, read and written by the driver.
struct ControlRecord {
    int code;
    int value;
    char text[kControlTextSize];
};
static_assert(sizeof(ControlRecord) == 136, "control record is 136 bytes");

// Opens the driver read-write (close-on-exec); -1 with errno.
int Open();
// Requests; -1 with errno on failure, else the request's result.
int Control(int fd, ControlRecord* record);
int Event(int fd, int* event);
int BoardVariant(int fd, int* variant);
int Temperature(int fd, int* value);
// Waits until the node is readable: 1 readable, 0 timed out, -1 failure.
// A negative timeout waits without limit.
int WaitReadable(int fd, int timeoutSeconds);

// The second serial port: open read-write without becoming the controlling
// terminal; -1 with errno.
int UartOpen();
int UartGetAttr(int fd, struct termios* settings);
int UartSetAttr(int fd, const struct termios* settings);
ssize_t UartWrite(int fd, const void* data, size_t count);

}  // namespace bios

namespace lnx {
namespace bios {
int Open();
int Control(int fd, plat::bios::ControlRecord* record);
int Event(int fd, int* event);
int BoardVariant(int fd, int* variant);
int Temperature(int fd, int* value);
int WaitReadable(int fd, int timeoutSeconds);
int UartOpen();
int UartGetAttr(int fd, struct termios* settings);
int UartSetAttr(int fd, const struct termios* settings);
ssize_t UartWrite(int fd, const void* data, size_t count);
}  // namespace bios
}  // namespace lnx

namespace sim {
namespace bios {
int Open();
int Control(int fd, plat::bios::ControlRecord* record);
int Event(int fd, int* event);
int BoardVariant(int fd, int* variant);
int Temperature(int fd, int* value);
int WaitReadable(int fd, int timeoutSeconds);
int UartOpen();
int UartGetAttr(int fd, struct termios* settings);
int UartSetAttr(int fd, const struct termios* settings);
ssize_t UartWrite(int fd, const void* data, size_t count);
}  // namespace bios
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
