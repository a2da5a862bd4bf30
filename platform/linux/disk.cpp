/*
 * Linux side of the disk layer. Open maps a logical device name through Path, and Examine reports
 * whether a descriptor is a block device and its major number. Drive commands, resets, DMA
 * switching, SCSI commands, size queries and a board-specific query go straight to ioctl. SgIo
 * builds a SCSI generic request from a plat::disk::SgRequest and turns a failure reported by the
 * device into EIO.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <cstring>

#include "disk.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace disk {

int Open(const char* device, int flags) {
    // A null name is refused with EINVAL before Path is called, so the caller sees the same -1
    // with errno that a failed open gives.
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    return open(Path(device).c_str(), flags | O_CLOEXEC);
}

int Examine(int fd, bool* isBlock, unsigned* major) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *isBlock = S_ISBLK(st.st_mode);
    *major = unsigned(major(st.st_rdev));
    return 0;
}

int DriveCmd(int fd, unsigned char* args) { return ioctl(fd, HDIO_DRIVE_CMD, args); }
int DriveReset(int fd) { return ioctl(fd, HDIO_DRIVE_RESET, nullptr); }
int SetDma(int fd, long on) { return ioctl(fd, HDIO_SET_DMA, on); }

int SgIo(int fd, const plat::disk::SgRequest& r) {
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    // Sense data lands in this local buffer only and is not handed back to the caller.
    unsigned char sense[32];
    io.interface_id = 'S';
    io.cmdp = const_cast<unsigned char*>(r.cdb);
    io.cmd_len = r.cdbLength;
    // A positive direction reads from the device, a negative one writes to it, and zero moves no
    // data; e.g. direction 1 with dataLength 512 asks for 512 bytes into data.
    io.dxfer_direction = r.direction > 0 ? SG_DXFER_FROM_DEV : r.direction < 0 ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
    io.dxferp = r.data;
    io.dxfer_len = r.dataLength;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = r.timeoutMs;
    io.flags = r.flags;
    if (ioctl(fd, SG_IO, &io) != 0) return -1;
    // The ioctl only says the request was passed on; the disk's answer is here.
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int ScsiCommand(int fd, unsigned char* buffer) { return ioctl(fd, SCSI_IOCTL_SEND_COMMAND, buffer); }

int GetSize64(int fd, uint64_t* bytes) { return ioctl(fd, BLKGETSIZE64, bytes); }

int BoardBlockQuery(int fd, int* answer) { return ioctl(fd, plat::disk::kBoardBlockQuery, answer); }

}  // namespace disk
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
