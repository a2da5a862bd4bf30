// Disk standby, sleep, reset and write cache on the internal disks, with
// the chosen settings kept in the main settings file.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk.h"
#include "platform.h"
#include "vexo_disk.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace pd = vexo::plat::disk;

namespace {

const char kSrc[] = "vexodisk.cpp";
const char kKeyFormat[] = "%s=\"%s\"\n";
// DiskName turns indexes 0 to 9 into /dev/sda to /dev/sdj, the only devices ForEachDisk and
// VEXODCacheIsWriteEnabled probe.
const int kDisks = 10;
// Major numbers VEXODiskOpen accepts; a block device whose major is outside this list is refused
// with VLIB_ERR_DISK_EXAMINE.
const unsigned kDiskMajors[] = {3, 8, 22, 33, 34, 56, 57, 88, 89, 90, 91};

// Mode page 8 (caching) through MODE SENSE(6); WCE is bit 2 of byte 6.
const unsigned char kModeBytes = 24;
const int kWceByte = 6;
const unsigned char kWceBit = 0x04;

std::string DiskName(int i) {
    char name[16];
    snprintf(name, sizeof name, "/dev/sd%c", 'a' + i);
    return name;
}

bool CanOpen(const std::string& device) {
    vexo::UniqueFd fd(pd::Open(device.c_str(), O_RDONLY));
    return fd.get() >= 0;
}

// Applies op to every disk that can be opened, also after a failure; the
// results are OR-ed.
template <typename Op>
int ForEachDisk(Op op) {
    // A failing disk does not stop the loop and its nonzero result stays in the OR, so callers see
    // nonzero if any disk failed, and 0 when no disk could be opened at all.
    int any = 0;
    for (int i = 0; i < kDisks; ++i) {
        const std::string dev = DiskName(i);
        if (!CanOpen(dev)) continue;
        any |= op(dev.c_str());
    }
    return any;
}

// The CDB's allocation / parameter list length is the buffer's: a disk moves
// no more than the command asks for. No SG_FLAG_NO_DXFER: the data must move.
const unsigned kSgFlags = 0;
const unsigned kSgTimeoutMs = 60000;

int ModeSenseCaching(int fd, unsigned char data[kModeBytes]) {
    // MODE SENSE(6): byte 2 asks for page 8 with page control 0 (current values), byte 4 is the
    // 24-byte allocation length, and direction +1 moves data from the disk; zeroing first makes
    // bytes the disk does not send read as 0.
    static const unsigned char cdb[6] = {0x1A, 0x00, 0x08, 0x00, kModeBytes, 0x00};
    memset(data, 0, kModeBytes);
    pd::SgRequest r = {cdb, sizeof cdb, +1, data, kModeBytes, kSgTimeoutMs, kSgFlags};
    return pd::SgIo(fd, r);
}

// Page format set; the mode data length byte is reserved in a select.
int ModeSelectCaching(int fd, unsigned char data[kModeBytes]) {
    static const unsigned char cdb[6] = {0x15, 0x10, 0x00, 0x00, kModeBytes, 0x00};
    // Direction -1 sends the 24 bytes to the disk, so the caller must pass back the page it read
    // with ModeSenseCaching and change only the WCE bit.
    pd::SgRequest r = {cdb, sizeof cdb, -1, data, kModeBytes, kSgTimeoutMs, kSgFlags};
    return pd::SgIo(fd, r);
}

// A stored number: 1 read, 0 absent, -1 unreadable file.
int ReadNumberKey(const char* key, long* out) {
    char value[64] = "";
    // 0 (absent) and -1 pass through with *out untouched; a stored text that is not a number
    // becomes 0 through strtol.
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, key, value, sizeof value, 0);
    if (r <= 0) return r;
    *out = strtol(value, nullptr, 10);
    return 1;
}

int WriteKey(const char* key, const char* value) {
    return VLIBFileSetKeyValue(SZF_VEXO_INFO, key, value, kKeyFormat) < 0 ? -1 : 0;
}

// The stored write-cache choice: absent reads as off, anything but exactly
// "off" as on.
bool StoredCacheOn() {
    char stored[64] = "";
    return VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_DISK_CACHE, stored, sizeof stored, 0) > 0 &&
           strcmp(stored, "off") != 0;
}

int Refuse() {
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return -1;
}

}  // namespace

extern "C" {

int VEXOHDIStandbyValue(int minutes) {
    // Standby codes: 0 to 20 minutes go in 5-second units, twelve per minute (10 → 120, 20 → 240);
    // multiples of 30 from 30 to 330 give 241 to 251 (90 → 243); 21 and 480 map to the fixed codes
    // 252 and 253. Any other value returns -1, which VEXOHDSleepTimeSet refuses.
    if (minutes >= 0 && minutes <= 20) return minutes * 12;
    if (minutes == 21) return 252;
    if (minutes >= 30 && minutes <= 330 && minutes % 30 == 0) return 240 + minutes / 30;
    if (minutes == 480) return 253;
    return -1;
}

int VEXODiskOpen(const char* device) {
    vexo::UniqueFd fd(pd::Open(device, O_RDONLY | O_NONBLOCK));
    // Failures set three different codes: the open VLIB_ERR_NOT_DISK, the examine call
    // VLIB_ERR_DISK_OPEN, and a non-block device or unlisted major VLIB_ERR_DISK_EXAMINE.
    if (fd.get() < 0) {
        VLIBErrSet(VLIB_ERR_NOT_DISK);
        return -1;
    }
    bool isBlock = false;
    unsigned major = 0;
    if (pd::Examine(fd.get(), &isBlock, &major) != 0) {
        VLIBErrSet(VLIB_ERR_DISK_OPEN);
        return -1;
    }
    bool known = false;
    for (unsigned m : kDiskMajors) known = known || m == major;
    if (!isBlock || !known) {
        VLIBErrSet(VLIB_ERR_DISK_EXAMINE);
        return -1;
    }
    // release hands the descriptor to the caller, who owns and must close it; every early return
    // above closes it through UniqueFd.
    return fd.release();
}

int VEXODiskIsSCSIAttached(const char* device) {
    if (!device) {
        vexo::Log(LOG_ERR, "%s (%d) Bad parameter", kSrc, __LINE__);
        return -1;
    }
    const char* slash = strrchr(device, '/');
    const std::string name = slash ? slash + 1 : device;
    const std::string link = "/sys/block/" + name + "/device";
    char target[4096];
    ssize_t n = readlink(vexo::Path(link).c_str(), target, sizeof target - 1);
    if (n < 0) {
        vexo::Log(LOG_ERR, "readlink() from %s failed. (%s)", link.c_str(), strerror(errno));
        return -1;
    }
    target[n] = '\0';
    const std::string t(target);
    // A link through devices/platform/host counts as attached at once; otherwise the text before
    // the first "host" names a directory relative to /sys/block/<name>.
    if (t.find("devices/platform/host") != std::string::npos) return 1;
    const size_t host = t.find("host");
    if (host == std::string::npos) return 0;
    // The device file in that directory decides: 1 only if its first line is exactly "0x7042\n", 0
    // for any other line or a link with no "host" part, -1 when it cannot be opened or read.
    const std::string idFile = "/sys/block/" + name + "/" + t.substr(0, host) + "/device";
    FILE* f = fopen(vexo::Path(idFile).c_str(), "r");
    if (!f) return -1;
    char line[16] = "";
    const bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!read) return -1;
    return strcmp(line, "0x7042\n") == 0 ? 1 : 0;
}

int VEXODiskStandbySet(const char* device, int value) {
    vexo::UniqueFd fd(VEXODiskOpen(device));
    if (fd.get() < 0) return -1;
    // Any result but 1, including -1 from a failed sysfs lookup, takes the HDIO_DRIVE_CMD path
    // with the value as the second command byte.
    if (VEXODiskIsSCSIAttached(device) == 1) {
        char byte = static_cast<char>(value);
        return scsi_ata_command_interface(fd.get(), VEXO_ATA_IDLE_STANDBY, &byte);
    }
    unsigned char args[4] = {0xE3, static_cast<unsigned char>(value), 0, 0};
    return pd::DriveCmd(fd.get(), args);
}

int VEXODiskSleep(const char* device) {
    vexo::UniqueFd fd(VEXODiskOpen(device));
    if (fd.get() < 0) return -1;
    unsigned char flush[4] = {0xE7, 0, 0, 0};
    (void)pd::DriveCmd(fd.get(), flush);
    unsigned char sleep[4] = {0xE6, 0, 0, 0};
    int r = pd::DriveCmd(fd.get(), sleep);
    if (r != 0) {
        unsigned char older[4] = {0x99, 0, 0, 0};
        r = pd::DriveCmd(fd.get(), older);
    }
    return r;
}

int VEXODiskReset(const char* device) {
    vexo::UniqueFd fd(VEXODiskOpen(device));
    if (fd.get() < 0) return -1;
    int r = pd::DriveReset(fd.get());
    // DMA is set again only after a 10-second pause following the reset; both results are OR-ed,
    // so a failure gives nonzero but not always -1.
    vexo::plat::SleepMs(10000);
    r |= pd::SetDma(fd.get(), 1);
    return r;
}

int VEXODiskWriteCacheSet(const char* device, int on) {
    vexo::UniqueFd fd(VEXODiskOpen(device));
    if (fd.get() < 0) return -1;
    if (VEXODiskIsSCSIAttached(device) != 1) {
        // ATA SET FEATURES: feature 0x02 enables the write cache and 0x82 disables it.
        unsigned char args[4] = {0xEF, 0, static_cast<unsigned char>(on ? 0x02 : 0x82), 0};
        return pd::DriveCmd(fd.get(), args);
    }
    unsigned char data[kModeBytes];
    int r = ModeSenseCaching(fd.get(), data);
    if (r != 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to get write cache setting.", kSrc, __LINE__);
        return r;
    }
    const bool isOn = (data[kWceByte] & kWceBit) != 0;
    // No MODE SELECT when the disk already has the wanted state; any nonzero on counts as on.
    if (isOn == (on != 0)) return 0;
    // The 4-byte mode parameter header is zeroed before the select; the page bytes after it go
    // back as the disk returned them, apart from the WCE bit.
    memset(data, 0, 4);
    if (on) data[kWceByte] |= kWceBit;
    else data[kWceByte] &= static_cast<unsigned char>(~kWceBit);
    r = ModeSelectCaching(fd.get(), data);
    if (r != 0) vexo::Log(LOG_ERR, "%s (%d) Failed to set write cache setting.", kSrc, __LINE__);
    return r;
}

int BlVEXODiskWriteCacheIsOn(const char* device) {
    vexo::UniqueFd fd(VEXODiskOpen(device));
    // Every failure returns 0, the same as cache off, so VEXODCacheIsWriteEnabled treats a disk it
    // cannot query as off.
    if (fd.get() < 0) return 0;
    if (VEXODiskIsSCSIAttached(device) == 1) {
        unsigned char data[kModeBytes];
        if (ModeSenseCaching(fd.get(), data) != 0) {
            printf("%s (%d) Failed to run ioctl SG_IO\n", kSrc, __LINE__);
            fflush(stdout);
            return 0;
        }
        return (data[kWceByte] & kWceBit) ? 1 : 0;
    }
    unsigned char args[4 + 512];
    memset(args, 0, sizeof args);
    // IDENTIFY asks for one 512-byte sector (args[3] = 1), which lands after the 4 command bytes;
    // if it fails, 0xA1 is tried in the cleared buffer.
    args[0] = 0xEC, args[3] = 1;
    if (pd::DriveCmd(fd.get(), args) != 0) {
        memset(args, 0, sizeof args);
        args[0] = 0xA1, args[3] = 1;
        if (pd::DriveCmd(fd.get(), args) != 0) {
            vexo::Log(LOG_ERR, "%s HDIO_DRIVE_CMD(identify) failed", device);
            return 0;
        }
    }
    // IDENTIFY words come little-endian from the disk; word 85 bit 5 is
    // "write cache enabled".
    const unsigned word85 = args[4 + 85 * 2] | unsigned(args[4 + 85 * 2 + 1]) << 8;
    // Example: bytes 174 and 175 being 0x21 and 0x40 give word85 = 0x4021, whose bit 5 (0x20) is
    // set, so the result is 1.
    return (word85 & 0x20) ? 1 : 0;
}

int VEXOHDSleepTimeSet(int minutes) {
    const int value = VEXOHDIStandbyValue(minutes);
    if (value < 0) return Refuse();
    if (ForEachDisk([value](const char* dev) { return VEXODiskStandbySet(dev, value); }) != 0) return -1;
    long stored = 0;
    // Absent, unreadable or zero all read as 0, so setting 0 writes nothing when the key is
    // missing; the key changes only after every disk took the value and only when the stored
    // number differs.
    if (ReadNumberKey(SZK_STANDBY_TIMER, &stored) <= 0) stored = 0;
    return stored == minutes ? 0 : WriteKey(SZK_STANDBY_TIMER, std::to_string(minutes).c_str());
}

int VEXOHDSleepTimeGet(int* minutes) {
    long value = 0;
    if (ReadNumberKey(SZK_STANDBY_TIMER, &value) <= 0) value = 0;
    if (minutes) *minutes = int(value);
    // Absent or unreadable reads as 0 minutes with success; only a stored negative number returns
    // -1, still copied to *minutes.
    return value < 0 ? -1 : 0;
}

int VEXOHDSleepSecSet(int seconds) {
    if (seconds < 1 || seconds > 240 * 5) return Refuse();
    // Rounds up to 5-second units: 7 gives 2 (10 s), 1200 gives 240; nothing is stored in the
    // settings file.
    const int units = (seconds + 4) / 5;
    return ForEachDisk([units](const char* dev) { return VEXODiskStandbySet(dev, units); }) != 0 ? -1 : 0;
}

int VEXOUSBSleepTimeSet(unsigned int minutes) {
    if (minutes > 1440) return Refuse();
    // The minutes are stored before the shell runs, so a failing shell still leaves the new value
    // in the settings file; both paths are mapped and quoted with ShellWord.
    if (WriteKey(SZK_USB_STANDBY_TIMER, std::to_string(minutes).c_str()) < 0) return -1;
    char command[128];
    snprintf(command, sizeof command, "/bin/echo time=%u > %s", minutes, SZF_USB_STANDBY_TIME);
    const std::string line = vexo::ShellWord(vexo::Path("/bin/echo")) + " time=" + std::to_string(minutes) +
                             " > " + vexo::ShellWord(vexo::Path(SZF_USB_STANDBY_TIME));
    if (vexo::RunShell(line) != 0) {
        vexo::Log(LOG_ERR, "system(%s) error", command);
        VLIBErrSet(VLIB_ERR_EXEC);
        return -1;
    }
    return 0;
}

int VEXOUSBSleepTimeGet(int* minutes) {
    long value = 0;
    if (ReadNumberKey(SZK_USB_STANDBY_TIMER, &value) <= 0) value = 0;
    if (minutes) *minutes = int(value);
    return value < 0 ? -1 : 0;
}

int VEXODiskSleepAll(int sleep) {
    const int r = ForEachDisk([sleep](const char* dev) { return sleep ? VEXODiskSleep(dev) : VEXODiskReset(dev); });
    return r != 0 ? -1 : 0;
}

int VEXODCacheEnableWrite(int on) {
    if (ForEachDisk([on](const char* dev) { return VEXODiskWriteCacheSet(dev, on); }) != 0) return -1;
    return StoredCacheOn() == (on != 0) ? 0 : WriteKey(SZK_DISK_CACHE, on ? "on" : "off");
}

int VEXODCacheIsWriteEnabled(void) {
    for (int i = 0; i < kDisks; ++i) {
        const std::string dev = DiskName(i);
        if (!CanOpen(dev)) continue;
        // 1 only when every openable disk reports its cache on, and also when no disk opens; the
        // first off or failed disk ends the loop with 0.
        if (!BlVEXODiskWriteCacheIsOn(dev.c_str())) return 0;
    }
    return 1;
}

}  // extern "C"
