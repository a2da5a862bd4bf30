// USB printer requests on the printer class device nodes (/dev/usb/lpN).
//
// The simulation keeps each printer as the file <root>/dev/usb/<name> (no
// file: ENOENT, as for an unplugged printer) and its state, key=value, in
// <simdir>/printer/<name>:
//   busy=N     the next N opens fail with EBUSY (one is used up per open)
//   resets=N   soft resets issued so far
//   start=N    sharing-start requests issued so far
//   stop=N     sharing-stop requests issued so far
// The IEEE 1284 device id the printer answers is the text of
// <simdir>/printer/<name>.id (no file: EIO); the request returns it behind
// its two big-endian length bytes, as the class driver does.
// Faults (see platform.h): printer.<name>.open (EIO on open),
// printer.<name>.reset (EIO on the soft reset), printer.<name>.id (EIO on
// the device-id request) and printer.<name>.request (EIO on the driver's
// sharing requests).
#ifndef VEXO_PLATFORM_PRINTER_H
#define VEXO_PLATFORM_PRINTER_H

#include <sys/ioctl.h>

namespace vexo {
namespace plat {
namespace printer {

// The printer class driver's soft reset, built with _IO so the direction
// bits suit the architecture (on the board: 0x20005009).
constexpr unsigned long kSoftReset = _IO('P', 9);
// Size of the buffer the device-id request fills (length bytes included).
constexpr unsigned kDeviceIdMax = 4095;
// LPIOC_GET_DEVICE_ID with that buffer (on the board: 0x4FFF5001).
constexpr unsigned long kGetDeviceId = _IOC(_IOC_READ, 'P', 1, kDeviceIdMax);
// The board kernel's printer driver requests sent when the printer starts
// and stops being shared (on the board: 0x80005008 and 0x80005007).
constexpr unsigned long kShareStart = _IOC(_IOC_WRITE, 'P', 8, 0);
constexpr unsigned long kShareStop = _IOC(_IOC_WRITE, 'P', 7, 0);

// Opens a printer node by logical path (close-on-exec); -1 with errno.
int Open(const char* device, int flags);
// The soft reset (no argument); -1 with errno.
int SoftReset(int fd);
// The device-id request into buf, which holds kDeviceIdMax bytes; -1 with errno.
int GetDeviceId(int fd, unsigned char* buf);
// The driver's sharing request: kShareStart (stop false) or kShareStop.
// The request's result; -1 with errno.
int ShareRequest(int fd, bool stop);

}  // namespace printer

namespace lnx {
namespace printer {
int Open(const char* device, int flags);
int SoftReset(int fd);
int GetDeviceId(int fd, unsigned char* buf);
int ShareRequest(int fd, bool stop);
}  // namespace printer
}  // namespace lnx

namespace sim {
namespace printer {
int Open(const char* device, int flags);
int SoftReset(int fd);
int GetDeviceId(int fd, unsigned char* buf);
int ShareRequest(int fd, bool stop);
}  // namespace printer
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
