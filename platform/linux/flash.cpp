// The real MTD driver and the board kernel's system calls. On a kernel
// without the board's calls (this one), 401 and 405 fail with ENOSYS.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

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

namespace {

bool SysfsNumber(const std::string& file, uint64_t* value) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace

// sysfs gives a partition's offset inside its chip. The board maps its flash
// so that it ends at 4 GiB (the boot loader's addresses: its FIS directory is
// the last erase block), so the chip's size is the end of its last partition.
int GetWindow(int fd, uint32_t* offset, uint32_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != 90) {
        errno = ENOTTY;
        return -1;
    }
    const std::string dir = "/sys/class/mtd/mtd" + std::to_string(minor(st.st_rdev) / 2);
    uint64_t off = 0, len = 0, chip = 0;
    if (!SysfsNumber(dir + "/offset", &off) || !SysfsNumber(dir + "/size", &len)) {
        errno = ENOTSUP;
        return -1;
    }
    for (int n = 0; n < 64; ++n) {
        const std::string other = "/sys/class/mtd/mtd" + std::to_string(n);
        uint64_t o = 0, l = 0;
        if (SysfsNumber(other + "/offset", &o) && SysfsNumber(other + "/size", &l) && o + l > chip) chip = o + l;
    }
    const uint64_t top = uint64_t(1) << 32;
    if (chip > top || off + len > chip) {
        errno = ERANGE;
        return -1;
    }
    *offset = uint32_t(top - chip + off);
    *size = uint32_t(len);
    return 0;
}

}  // namespace flash
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
