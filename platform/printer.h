// USB printer requests on the printer class device nodes (/dev/usb/lpN).
//
// The simulation keeps each printer as the file <root>/dev/usb/<name> (no
// file: ENOENT, as for an unplugged printer) and its state, key=value, in
// <simdir>/printer/<name>:
//   busy=N     the next N opens fail with EBUSY (one is used up per open)
//   resets=N   soft resets issued so far
// Faults (see platform.h): printer.<name>.open (EIO on open) and
// printer.<name>.reset (EIO on the soft reset).
#ifndef VEXO_PLATFORM_PRINTER_H
#define VEXO_PLATFORM_PRINTER_H

#include <sys/ioctl.h>

namespace vexo {
namespace plat {
namespace printer {

// The printer class driver's soft reset, built with _IO so the direction
// bits suit the architecture (on the board: 0x20005009).
constexpr unsigned long kSoftReset = _IO('P', 9);

// Opens a printer node by logical path (close-on-exec); -1 with errno.
int Open(const char* device, int flags);
// The soft reset (no argument); -1 with errno.
int SoftReset(int fd);

}  // namespace printer

namespace lnx {
namespace printer {
int Open(const char* device, int flags);
int SoftReset(int fd);
}  // namespace printer
}  // namespace lnx

namespace sim {
namespace printer {
int Open(const char* device, int flags);
int SoftReset(int fd);
}  // namespace printer
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
