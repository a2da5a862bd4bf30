// SMART temperature of a disk, and the two ways of sending an ATA command:
// HDIO_DRIVE_CMD for ATA disks and the board kernel's SCSI pass-through for
// disks behind its SCSI layer.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disk.h"
#include "vexo_disk.h"
#include "vexo_internal.h"

namespace pd = vexo::plat::disk;

namespace {

// A SMART data block is 512 bytes; the attribute table starts 2 bytes in and holds 30 entries of
// 12 bytes each, so it ends at byte 362.
const int kSmartSize = 512;
const int kAttributes = 30;
const int kAttributeSize = 12;
const int kTemperatureId = 194;

// Both senders below take a descriptor, a VEXO_ATA_* function and a buffer, and return 0 on
// success or -1; VEXODiskTemperatureGet picks one of them per disk.
typedef int (*CommandInterface)(int, int, char*);

void PutWord32(unsigned char* p, uint32_t v) { memcpy(p, &v, sizeof v); }  // the kernel's own order

// Temperature from the SMART attribute table: the first two raw bytes of
// attribute 194, little-endian (the higher raw bytes may hold min and max).
int TemperatureFromSmart(const unsigned char* data) {
    for (int i = 0; i < kAttributes; ++i) {
        // Entry i starts at byte 2 + 12*i: entry 3 starts at byte 38, and with raw bytes 40 and 0
        // at its offsets 5 and 6 the result is 40 + 256*0 = 40.
        const unsigned char* a = data + 2 + i * kAttributeSize;
        if (a[0] == kTemperatureId) return a[5] + 256 * a[6];
    }
    // -1 when no entry has id 194; the caller passes this straight out, the same as its own
    // failures.
    return -1;
}

}  // namespace

extern "C" {

// Sends through pd::DriveCmd with a 4-byte command header followed by room for one 512-byte block;
// only SMART enable and SMART read are handled, and any other function returns -1 without touching
// the disk.
int ata_command_interface(int fd, int function, char* buffer) {
    unsigned char args[4 + kSmartSize];
    memset(args, 0, sizeof args);
    switch (function) {
    case VEXO_ATA_SMART_ENABLE:
        args[0] = 0xB0, args[1] = 1, args[2] = 0xD8, args[3] = 0;
        break;
    case VEXO_ATA_SMART_READ_DATA:
        if (!buffer) return -1;
        args[0] = 0xB0, args[1] = 0, args[2] = 0xD0, args[3] = 1;
        break;
    default:
        return -1;
    }
    if (pd::DriveCmd(fd, args) != 0) {
        vexo::Log(LOG_ERR, "%s(%d) ioctl fail", __FUNCTION__, __LINE__);
        return -1;
    }
    // On a read the drive's block comes back after the 4-byte header, so it is copied from args +
    // 4.
    if (function == VEXO_ATA_SMART_READ_DATA) memcpy(buffer, args + 4, kSmartSize);
    return 0;
}

// Builds the pass-through buffer from two fixed 32-bit words and two fixed header bytes, then the
// command bytes at offsets 14 to 17; the reply is read back from offset 14 of the same buffer.
int scsi_ata_command_interface(int fd, int function, char* buffer) {
    unsigned char b[pd::kScsiBufferSize];
    memset(b, 0, sizeof b);
    PutWord32(b, 540);
    PutWord32(b + 4, 540);
    b[8] = 0x0C;
    b[12] = 0x06;
    switch (function) {
    case VEXO_ATA_SMART_ENABLE:
        b[14] = 0xB0, b[15] = 1, b[16] = 0xD8;
        break;
    case VEXO_ATA_SMART_READ_DATA:
        b[14] = 0xB0, b[16] = 0xD0, b[17] = 1;
        break;
    case VEXO_ATA_CHECK_POWER_MODE:
        b[14] = 0xE5;
        break;
    case VEXO_ATA_IDLE_STANDBY:
        // Standby takes its parameter from buffer[0] and writes it into offset 17.
        if (!buffer) return -1;
        b[14] = 0xE3, b[17] = static_cast<unsigned char>(buffer[0]);
        break;
    default:
        return -1;
    }
    // Read and power-check results are written to buffer, so a null buffer fails here before
    // anything is sent.
    if (function != VEXO_ATA_SMART_ENABLE && function != VEXO_ATA_IDLE_STANDBY && !buffer) return -1;
    if (pd::ScsiCommand(fd, b) != 0) return -1;
    // A read copies 512 bytes starting at offset 14; a power check returns the single byte at
    // offset 17 in buffer[0].
    if (function == VEXO_ATA_SMART_READ_DATA) memcpy(buffer, b + 14, kSmartSize);
    else if (function == VEXO_ATA_CHECK_POWER_MODE) buffer[0] = static_cast<char>(b[17]);
    return 0;
}

int VEXODiskTemperatureGet(const char* device) {
    // UniqueFd closes the descriptor on every return path below.
    vexo::UniqueFd fd(pd::Open(device, O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d) open device %s fail", __FUNCTION__, __LINE__, device ? device : "(null)");
        return -1;
    }
    // Disks reported as behind the SCSI layer (result 1) use the pass-through; every other result,
    // errors included, uses HDIO_DRIVE_CMD.
    const CommandInterface send =
        VEXODiskIsSCSIAttached(device) == 1 ? scsi_ata_command_interface : ata_command_interface;
    // SMART is enabled before every read; either failure returns -1, as does a missing temperature
    // attribute.
    if (send(fd.get(), VEXO_ATA_SMART_ENABLE, nullptr) != 0) {
        vexo::Log(LOG_ERR, "%s(%d) enable smart %s fail", __FUNCTION__, __LINE__, device);
        return -1;
    }
    char data[kSmartSize];
    if (send(fd.get(), VEXO_ATA_SMART_READ_DATA, data) != 0) {
        vexo::Log(LOG_ERR, "%s(%d) read value %s fail", __FUNCTION__, __LINE__, device);
        return -1;
    }
    return TemperatureFromSmart(reinterpret_cast<const unsigned char*>(data));
}

}  // extern "C"
