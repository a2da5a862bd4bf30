/*
 * Gives callers typed flash requests over the MTD interface and the board kernel's own requests
 * and system calls. Open and the record encoders behave the same on both sides, while reads,
 * writes, requests, IsDevice, GetWindow and the system calls go to the simulated or the Linux side
 * as IsSim() says on each call. Each typed request builds its record here and passes it through
 * Ioctl or Syscall, so both sides receive the same bytes. The board's records are packed as
 * big-endian words with PutBE32 and read back with GetBE32, whatever the host's byte order.
 */
#include "flash.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace flash {

// The board's values of the standard requests are these numbers built for
// its architecture; here they come from the kernel headers.
static_assert(MEMGETINFO == _IOC(_IOC_READ, 'M', 1, 32), "MEMGETINFO record is 32 bytes");
static_assert(MEMERASE == _IOC(_IOC_WRITE, 'M', 2, 8), "MEMERASE record is 8 bytes");
static_assert(MEMLOCK == _IOC(_IOC_WRITE, 'M', 5, 8), "MEMLOCK record is 8 bytes");
static_assert(MEMUNLOCK == _IOC(_IOC_WRITE, 'M', 6, 8), "MEMUNLOCK record is 8 bytes");

// A null device fails with EINVAL before any path is built. Otherwise only the path goes through
// Path(), and close-on-exec is always added to the caller's flags.
int Open(const char* device, int flags) {
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    return open(Path(device).c_str(), flags | O_CLOEXEC);
}

bool IsDevice(int fd) { return IsSim() ? sim::flash::IsDevice(fd) : lnx::flash::IsDevice(fd); }

ssize_t Read(int fd, void* buf, size_t count) {
    return IsSim() ? sim::flash::Read(fd, buf, count) : lnx::flash::Read(fd, buf, count);
}

ssize_t Write(int fd, const void* buf, size_t count) {
    return IsSim() ? sim::flash::Write(fd, buf, count) : lnx::flash::Write(fd, buf, count);
}

int Ioctl(int fd, unsigned long request, void* arg) {
    return IsSim() ? sim::flash::Ioctl(fd, request, arg) : lnx::flash::Ioctl(fd, request, arg);
}

static long Syscall(long number, long arg) {
    return IsSim() ? sim::flash::Syscall(number, arg) : lnx::flash::Syscall(number, arg);
}

// The kernel's record is zeroed first, so any field the request leaves unfilled reads as zero.
// Fields are then copied one by one into the package's record, and the kernel's writesize lands in
// oobblock. When the request fails, info is left as it was.
int GetInfo(int fd, VEXOMTDINFO* info) {
    struct mtd_info_user mi;
    memset(&mi, 0, sizeof mi);
    if (Ioctl(fd, MEMGETINFO, &mi) != 0) return -1;
    memset(info, 0, sizeof *info);
    info->type = mi.type;
    info->flags = mi.flags;
    info->size = mi.size;
    info->erasesize = mi.erasesize;
    info->oobblock = mi.writesize;
    info->oobsize = mi.oobsize;
    return 0;
}

// MEMERASE takes the kernel's erase_info_user, which holds start and length in that order.
int Erase(int fd, uint32_t start, uint32_t length) {
    struct erase_info_user ei = {start, length};
    return Ioctl(fd, MEMERASE, &ei);
}

int Lock(int fd, uint32_t start, uint32_t length, bool lock) {
    struct erase_info_user ei = {start, length};
    return Ioctl(fd, lock ? MEMLOCK : MEMUNLOCK, &ei);
}

// Packs offset and then size as big-endian words. For offset 0x20000 and size 0x40000 the eight
// bytes are 00 02 00 00 00 04 00 00.
void EncodeSizeRequest(uint32_t offset, uint32_t size, unsigned char out[8]) {
    PutBE32(out, offset);
    PutBE32(out + 4, size);
}

void DecodeSizeRequest(const unsigned char in[8], uint32_t* offset, uint32_t* size) {
    *offset = GetBE32(in);
    *size = GetBE32(in + 4);
}

// A 16-byte zero-filled name field comes first, then flash base, size and data length as
// big-endian words at offsets 16, 20 and 24.
void EncodeFISRequest(const VEXOFISREQUEST& record, unsigned char out[28]) {
    memset(out, 0, 16);
    // At most 15 name bytes are copied, so the name field keeps a zero at its end and a longer
    // name is cut short.
    memcpy(out, record.name, strnlen(record.name, 15));
    PutBE32(out + 16, record.flash_base);
    PutBE32(out + 20, record.size);
    PutBE32(out + 24, record.data_length);
}

void DecodeFISRequest(const unsigned char in[28], VEXOFISREQUEST* record) {
    memset(record->name, 0, sizeof record->name);
    // At most 15 bytes of the name field are read, even when the field holds no zero byte.
    memcpy(record->name, in, strnlen(reinterpret_cast<const char*>(in), 15));
    record->flash_base = GetBE32(in + 16);
    record->size = GetBE32(in + 20);
    record->data_length = GetBE32(in + 24);
}

int SetPartitionSize(int fd, uint32_t offset, uint32_t size) {
    unsigned char rec[8];
    EncodeSizeRequest(offset, size, rec);
    return Ioctl(fd, kSetPartitionSize, rec);
}

int SetFISEntry(int fd, const VEXOFISREQUEST& record) {
    unsigned char rec[28];
    EncodeFISRequest(record, rec);
    return Ioctl(fd, kSetFISEntry, rec);
}

// The answer holds eight pairs of big-endian words, size then data length, with partition 0 first;
// partition 2's pair starts at byte 16. The buffer is zeroed beforehand, and on failure neither
// array is touched.
int DocGetPartitions(int fd, uint32_t size[kDocPartitions], uint32_t datalen[kDocPartitions]) {
    unsigned char rec[kDocPartitions * 8];
    memset(rec, 0, sizeof rec);
    if (Ioctl(fd, kDocGetPartitions, rec) != 0) return -1;
    for (int i = 0; i < kDocPartitions; ++i) {
        size[i] = GetBE32(rec + 8 * i);
        datalen[i] = GetBE32(rec + 8 * i + 4);
    }
    return 0;
}

int DocFormat(int fd, uint32_t units) {
    // The unit count travels as the argument's value, not through a pointer.
    return Ioctl(fd, kDocFormat, reinterpret_cast<void*>(uintptr_t(units)));
}

// Sends eight big-endian unit counts, four bytes each, with partition 0 first.
int DocPartition(int fd, const uint32_t units[kDocPartitions]) {
    unsigned char rec[kDocPartitions * 4];
    for (int i = 0; i < kDocPartitions; ++i) PutBE32(rec + 4 * i, units[i]);
    return Ioctl(fd, kDocPartition, rec);
}

// Null pointers are refused here with EINVAL, before either side is asked.
int GetWindow(int fd, uint32_t* offset, uint32_t* size) {
    if (!offset || !size) {
        errno = EINVAL;
        return -1;
    }
    return IsSim() ? sim::flash::GetWindow(fd, offset, size) : lnx::flash::GetWindow(fd, offset, size);
}

int FlashType(uint32_t* word) {
    if (!word) {
        errno = EINVAL;
        return -1;
    }
    // The word's address travels as the call's long argument, and any nonzero result is reported
    // as -1.
    return Syscall(kSysFlashType, long(reinterpret_cast<uintptr_t>(word))) == 0 ? 0 : -1;
}

// allocate is passed by value, and only a zero result counts as success.
int DriverBuffer(int allocate) { return Syscall(kSysDriverBuffer, allocate) == 0 ? 0 : -1; }

}  // namespace flash
}  // namespace plat
}  // namespace vexo
