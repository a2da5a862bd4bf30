// Block and disk requests on the disk nodes (/dev/sda ...): HDIO_DRIVE_CMD,
// HDIO_DRIVE_RESET, HDIO_SET_DMA, SG_IO, the board kernel's SCSI command
// request and BLKGETSIZE64.
//
// The simulation keeps each disk as the file <root>/dev/<name> (no file:
// ENOENT, as for a missing disk) and its state, key=value, in
// <simdir>/disk/<name>:
//   major=N    major number of the node (default 8); block=0 makes it a
//              plain file instead of a block device
//   wcache=0/1 write cache (default 1); standby=N the standby value last set;
//   sleeping=1 after SLEEP; resets=N
//   identify=0 IDENTIFY DEVICE fails (IDENTIFY PACKET DEVICE still answers)
// <simdir>/disk/<name>.identify, when present, holds the IDENTIFY DEVICE
// data (up to 512 bytes, words little-endian; word 85 is still set as above).
// <simdir>/disk/<name>.smart holds the 512 bytes of SMART data (none: the
// SMART read fails with EIO). SG_IO is checked as a disk would: MODE
// SENSE(6) and MODE SELECT(6) of the caching page only, a 6-byte CDB, the
// data direction of the command, a transfer length equal to the CDB's
// allocation or parameter list length (else EINVAL); with SG_FLAG_NO_DXFER
// no data moves (a sense leaves the buffer as it was, a select reaches the
// disk as zeros and is rejected with EIO); a select must carry a zero mode
// data length and a whole caching page. Every request appends a line to
// <simdir>/disk/<name>.log: "cmd" and the four HDIO_DRIVE_CMD bytes, "reset",
// "dma N", "sgio" and the CDB bytes, "scsi" and the ATA command, feature and
// count bytes (bytes in two-digit hex).
// Faults (see platform.h): disk.<name>.open, disk.<name>.stat,
// disk.<name>.cmd (every drive command), disk.<name>.cmd_XX (drive command
// XX in hex), disk.<name>.reset, disk.<name>.dma, disk.<name>.sgio,
// disk.<name>.scsi: EIO.
#ifndef VEXO_PLATFORM_DISK_H
#define VEXO_PLATFORM_DISK_H

#include <sys/ioctl.h>
#include <sys/types.h>
#include <cstdint>

namespace vexo {
namespace plat {
namespace disk {

// The SCSI command request's 548-byte buffer (SCSI_IOCTL_SEND_COMMAND).
constexpr int kScsiBufferSize = 548;
// The board kernel's own block request: no direction or size bits, like the
// block layer's old requests (BLKGETSIZE), an int written back (on the
// board: 0x128B).
constexpr unsigned long kBoardBlockQuery = _IO(0x12, 0x8B);

// Opens a disk node by logical path (close-on-exec); -1 with errno.
int Open(const char* device, int flags);
// Whether the open node is a block device, and its major number; -1 with errno.
int Examine(int fd, bool* isBlock, unsigned* major);
// HDIO_DRIVE_CMD: args holds the four bytes {command, sector number,
// feature, sector count} followed by sector count x 512 bytes of room.
int DriveCmd(int fd, unsigned char* args);
int DriveReset(int fd);
int SetDma(int fd, long on);
// SG_IO with one CDB; direction: +1 from the device, -1 to the device;
// flags as sg_io_hdr's (<scsi/sg.h>). A request the device rejects (CHECK
// CONDITION or a transport error) fails with EIO.
struct SgRequest {
    const unsigned char* cdb;
    unsigned char cdbLength;
    int direction;
    unsigned char* data;
    unsigned dataLength;
    unsigned timeoutMs;
    unsigned flags;
};
int SgIo(int fd, const SgRequest& request);
// The board kernel's SCSI command request with its 548-byte buffer.
int ScsiCommand(int fd, unsigned char buffer[kScsiBufferSize]);
int GetSize64(int fd, uint64_t* bytes);
// kBoardBlockQuery; the simulation has no such request (ENOTTY).
int BoardBlockQuery(int fd, int* answer);

}  // namespace disk

namespace lnx {
namespace disk {
int Open(const char* device, int flags);
int Examine(int fd, bool* isBlock, unsigned* major);
int DriveCmd(int fd, unsigned char* args);
int DriveReset(int fd);
int SetDma(int fd, long on);
int SgIo(int fd, const plat::disk::SgRequest& request);
int ScsiCommand(int fd, unsigned char* buffer);
int GetSize64(int fd, uint64_t* bytes);
int BoardBlockQuery(int fd, int* answer);
}  // namespace disk
}  // namespace lnx

namespace sim {
namespace disk {
int Open(const char* device, int flags);
int Examine(int fd, bool* isBlock, unsigned* major);
int DriveCmd(int fd, unsigned char* args);
int DriveReset(int fd);
int SetDma(int fd, long on);
int SgIo(int fd, const plat::disk::SgRequest& request);
int ScsiCommand(int fd, unsigned char* buffer);
int GetSize64(int fd, uint64_t* bytes);
int BoardBlockQuery(int fd, int* answer);
}  // namespace disk
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
