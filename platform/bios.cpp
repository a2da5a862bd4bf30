/*
 * Passes each board-driver and second-serial-port request straight to the simulation or the Linux
 * implementation, whichever IsSim() picks at that call, with arguments and results unchanged.
 */
#include "bios.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace bios {

// The choice is made again on each call, so a descriptor from Open or UartOpen only makes sense
// while IsSim() keeps giving the answer it gave when that descriptor was opened.
int Open() { return IsSim() ? sim::bios::Open() : lnx::bios::Open(); }
int Control(int fd, ControlRecord* record) {
    return IsSim() ? sim::bios::Control(fd, record) : lnx::bios::Control(fd, record);
}
int Event(int fd, int* event) { return IsSim() ? sim::bios::Event(fd, event) : lnx::bios::Event(fd, event); }
int BoardVariant(int fd, int* variant) {
    return IsSim() ? sim::bios::BoardVariant(fd, variant) : lnx::bios::BoardVariant(fd, variant);
}
int Temperature(int fd, int* value) {
    return IsSim() ? sim::bios::Temperature(fd, value) : lnx::bios::Temperature(fd, value);
}
int WaitReadable(int fd, int timeoutSeconds) {
    return IsSim() ? sim::bios::WaitReadable(fd, timeoutSeconds) : lnx::bios::WaitReadable(fd, timeoutSeconds);
}
int UartOpen() { return IsSim() ? sim::bios::UartOpen() : lnx::bios::UartOpen(); }
int UartGetAttr(int fd, struct termios* settings) {
    return IsSim() ? sim::bios::UartGetAttr(fd, settings) : lnx::bios::UartGetAttr(fd, settings);
}
int UartSetAttr(int fd, const struct termios* settings) {
    return IsSim() ? sim::bios::UartSetAttr(fd, settings) : lnx::bios::UartSetAttr(fd, settings);
}
ssize_t UartWrite(int fd, const void* data, size_t count) {
    return IsSim() ? sim::bios::UartWrite(fd, data, count) : lnx::bios::UartWrite(fd, data, count);
}

}  // namespace bios
}  // namespace plat
}  // namespace vexo
