// The real MTD driver and the board kernel's system calls. On a kernel
// without the board's calls (this one), 401 and 405 fail with ENOSYS.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "flash.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace flash {

// MTD character devices have major number 90.
bool IsDevice(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 90;
}

ssize_t Read(int fd, void* buf, size_t count) { return read(fd, buf, count); }

ssize_t Write(int fd, const void* buf, size_t count) { return write(fd, buf, count); }

int Ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

long Syscall(long number, long arg) { return syscall(number, arg); }

}  // namespace flash
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
