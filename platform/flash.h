// MTD flash requests and the board kernel's flash system calls.
//
// Devices are opened by logical path ("/dev/mtd3"). Reads and writes of a
// flash device, and every request on it, go through this layer so that the
// simulation can apply flash rules to them. Results are those of the system
// calls: -1 with errno on failure.
//
// Records: MEMGETINFO, MEMERASE, MEMLOCK and MEMUNLOCK take the kernel's own
// structures (<mtd/mtd-user.h>). The board kernel's partition-size, FIS-entry
// and disk-on-chip records are big-endian words; the typed calls below encode
// and decode them explicitly.
//
// The simulation (VEXO_PLATFORM=sim) keeps each flash device as one chip:
// its bytes live in the image <simdir>/flash/chip, which covers the flash's
// address range [flashbase, flashbase + flashsize). A device /dev/mtdN is a
// window into that image at its state's offset and size; <root>/dev/mtdN is
// an empty placeholder that only names the device (a plain read() of it
// yields nothing). Every read, write, erase, lock and request goes through
// this layer onto the chip, so partitions share bytes as on the board: a
// window moved over a neighbour reads and writes the neighbour's cells.
// State under <simdir>/flash/:
//   chip      the flash's bytes, flashsize of them
//   board     key=value: flashbase, flashsize (the flash's address range),
//             flashtype (word of system call 401; missing: ENOSYS),
//             buffercall (1: system call 405 exists; missing or 0: ENOSYS),
//             buffer (1 while the driver's buffer is allocated),
//             docunits (units of the disk-on-chip device, 967),
//             fisdir, fisdirsize (where the boot loader finds its FIS
//             directory; read by the test kit's reboot only)
//   mtdN      key=value: name, offset (flash address), size, erasesize, type,
//             locked (0/1), fixed (1: no other device may overlap it),
//             datalen (disk-on-chip partition list only)
//   mtdN.count  bytes read, written and erased through this layer
// Rules: erase needs a range aligned to the erase size inside the window and
// fills it with 0xFF; a write to NOR flash stores old AND new, so only erased
// bits take a new value (disk-on-chip, flashtype bit 0, stores the new bytes:
// its driver rewrites whole units); a write that reaches the end of the
// window is short and one at the end fails with ENOSPC; a locked device
// refuses erase and write with EROFS; a node opened read-only refuses writes
// and one opened write-only refuses reads (EBADF). The partition-size request
// only moves and resizes the window (no byte is copied: the device reads
// whatever the chip holds at its new addresses) and is refused with EINVAL
// outside the flash, unaligned, or overlapping a fixed device; the FIS-entry
// request rewrites the entries of that name in the FIS directory held by the
// device it is issued on (ENOENT when there is none). Disk-on-chip format
// erases the whole chip, keeps the sizes and clears the data lengths;
// partition lays the windows out contiguously from the flash's start with
// the given unit counts (EINVAL above the device's units), bytes stay.
// A device's window (GetWindow) is its state's offset and size.
// Faults (see platform.h), with N the device number:
//   flash.mtdN.<op>          op fails with EIO; op is one of getinfo, erase,
//                            lock, unlock, setsize, fisentry, read, write,
//                            docinfo, docformat, docpartition
//   flash.mtdN.short:B       a write stops at device byte B
//   flash.mtdN.bitflip:B     bit 0 of device byte B flips after a write over it
//                            (=N and #K count only the writes over B)
//   flash.mtdN.powercut:B    the power fails (plat::PowerCut) once B bytes
//                            have been written to the device by this process
//   flash.pause              the writer stops before a write until the test
//                            lets it go (see sim::Pause in impl.h); use #1
//                            to stop the first write of the run
//   flash.flashtype          system call 401 fails (EIO)
//   flash.buffer             system call 405 fails with ENOMEM
#ifndef VEXO_PLATFORM_FLASH_H
#define VEXO_PLATFORM_FLASH_H

#include <sys/ioctl.h>
#include <sys/types.h>
#include <cstdint>

#include "vexo_mtd.h"

namespace vexo {
namespace plat {
namespace flash {

// The board kernel's requests, built with _IOC so the direction bits suit
// the architecture (on the board: 0x80084D16, 0x801C4D17, 0x40044D1A,
// 0x80044D18, 0x80044D19). Their sizes are the board's.
constexpr unsigned long kSetPartitionSize = _IOC(_IOC_WRITE, 'M', 0x16, 8);
constexpr unsigned long kSetFISEntry = _IOC(_IOC_WRITE, 'M', 0x17, 28);
constexpr unsigned long kDocGetPartitions = _IOC(_IOC_READ, 'M', 0x1A, 4);
constexpr unsigned long kDocFormat = _IOC(_IOC_WRITE, 'M', 0x18, 4);
constexpr unsigned long kDocPartition = _IOC(_IOC_WRITE, 'M', 0x19, 4);
// Board system calls.
constexpr long kSysFlashType = 401;
constexpr long kSysDriverBuffer = 405;

constexpr int kDocPartitions = 8;
constexpr uint32_t kDocUnit = 16384;
constexpr uint32_t kDocUnits = 967;

inline void PutBE32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t GetBE32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Opens a flash device node by logical path (close-on-exec).
int Open(const char* device, int flags);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
// A raw request with the record the kernel takes.
int Ioctl(int fd, unsigned long request, void* arg);
// True when fd is a flash device node (simulation: a /dev/mtdN of the root
// with a state; Linux: an MTD character device).
bool IsDevice(int fd);

// Typed requests.
int GetInfo(int fd, VEXOMTDINFO* info);                                   // MEMGETINFO
int Erase(int fd, uint32_t start, uint32_t length);                       // MEMERASE
int Lock(int fd, uint32_t start, uint32_t length, bool lock);             // MEMLOCK/MEMUNLOCK
int SetPartitionSize(int fd, uint32_t offset, uint32_t size);
int SetFISEntry(int fd, const VEXOFISREQUEST& record);
// Disk-on-chip: partition sizes and data lengths in bytes, partition 0 first.
int DocGetPartitions(int fd, uint32_t size[kDocPartitions], uint32_t datalen[kDocPartitions]);
int DocFormat(int fd, uint32_t units);
int DocPartition(int fd, const uint32_t units[kDocPartitions]);
// A device's window as the kernel holds it now: its flash address and size.
int GetWindow(int fd, uint32_t* offset, uint32_t* size);
// System call 401: the flash type word (bit 0: disk-on-chip).
int FlashType(uint32_t* word);
// System call 405: allocate (1) or free (0) the flash driver's write buffer.
int DriverBuffer(int allocate);

// Record encodings of the board kernel's requests.
void EncodeSizeRequest(uint32_t offset, uint32_t size, unsigned char out[8]);
void DecodeSizeRequest(const unsigned char in[8], uint32_t* offset, uint32_t* size);
void EncodeFISRequest(const VEXOFISREQUEST& record, unsigned char out[28]);
void DecodeFISRequest(const unsigned char in[28], VEXOFISREQUEST* record);

}  // namespace flash

namespace lnx {
namespace flash {
bool IsDevice(int fd);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
int Ioctl(int fd, unsigned long request, void* arg);
long Syscall(long number, long arg);
int GetWindow(int fd, uint32_t* offset, uint32_t* size);
}  // namespace flash
}  // namespace lnx

namespace sim {
namespace flash {
bool IsDevice(int fd);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
int Ioctl(int fd, unsigned long request, void* arg);
long Syscall(long number, long arg);
int GetWindow(int fd, uint32_t* offset, uint32_t* size);
}  // namespace flash
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
