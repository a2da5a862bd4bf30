/*
 * Real-kernel side of the md layer: passes requests to ioctl, takes an open array's number from
 * its minor, and looks up a named node's device numbers.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>

#include "md.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace md {

int Request(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

// mdN has minor N.
int ArrayNumber(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    // For example /dev/md3 has minor 3, so 3 is returned.
    return int(minor(st.st_rdev));
}

int DevNumbers(const char* device, unsigned* major, unsigned* minor) {
    struct stat st;
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    // stat follows a symbolic link, giving the numbers of the node it points to.
    if (stat(Path(device).c_str(), &st) != 0) return -1;
    *major = unsigned(major(st.st_rdev));
    *minor = unsigned(minor(st.st_rdev));
    return 0;
}

}  // namespace md
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
