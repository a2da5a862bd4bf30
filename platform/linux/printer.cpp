// The real printer requests.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <cerrno>

#include "printer.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace printer {

// A null device fails with EINVAL; otherwise the logical path is mapped by Path and opened
// close-on-exec.
int Open(const char* device, int flags) {
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    return open(Path(device).c_str(), flags | O_CLOEXEC);
}

int SoftReset(int fd) { return ioctl(fd, plat::printer::kSoftReset, 0); }

int GetDeviceId(int fd, unsigned char* buf) { return ioctl(fd, plat::printer::kGetDeviceId, buf); }

// One call serves both directions: stop picks kShareStop, otherwise kShareStart, with no argument.
int ShareRequest(int fd, bool stop) {
    return ioctl(fd, stop ? plat::printer::kShareStop : plat::printer::kShareStart, 0);
}

}  // namespace printer
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
