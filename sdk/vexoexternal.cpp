// Board hardware: control messages, hardware events, temperature, board
// variant, hardware version, fan settings, serial number, power off.
#include <fcntl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bios.h"
#include "platform.h"
#include "vexo_board.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "flash.h"

namespace pb = vexo::plat::bios;

namespace {

const char kSrc[] = "vexoexternal.cpp";
const off_t kRebootFlagOffset = 0x10000;

// Whether the board talks to its controller over the second serial port:
// read on the first control message and kept for the process.
int gHasUart2 = -1;
// Registers a reset hook that puts the cached answer back to -1, so the next HasUart2 call reads
// the defaults file again.
vexo::ResetHook gResetUart2([] { gHasUart2 = -1; });

// Three states: -1 not read yet, 0 no, 1 yes. The file is read only while the state is -1.
bool HasUart2() {
    if (gHasUart2 < 0) {
        char value[512] = "";
        // The answer is 1 only when the key reads with a length above 0 and is exactly "yes". A
        // read failure, a missing key or "Yes" all cache 0, and the file is not read again until
        // the reset hook runs.
        gHasUart2 = VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORT_UART2, value, sizeof value, 0) > 0 &&
                    strcmp(value, "yes") == 0;
    }
    return gHasUart2 == 1;
}

// 9600 baud, 8N1, receiver on, modem lines ignored, no hardware flow
// control, raw local modes; input and output modes stay as they are.
void SetUartLine(struct termios* t) {
    // Size, parity, stop-bit and RTS/CTS bits are cleared before CS8 is set, so a port left at 7
    // bits or with parity does not keep any of those bits.
    t->c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CREAD | CLOCAL;
    // A zero c_lflag turns off canonical mode, echo and signal characters.
    t->c_lflag = 0;
    cfsetispeed(t, B9600);
    cfsetospeed(t, B9600);
}

int SendUart2(int code) {
    // A code with no entry in the table gives 0x00, and that byte is still written.
    const unsigned char byte = VEXOHWIUart2Byte(code);
    // The UniqueFd closes the port on every return below.
    vexo::UniqueFd fd(pb::UartOpen());
    if (fd.get() < 0) {
        const int err = errno;
        vexo::Log(LOG_ERR, "open uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    struct termios t;
    // If the current attributes cannot be read, the line starts from an all-zero termios, so its
    // input and output modes are zero too. The result of setting the attributes is ignored, and
    // the write is tried anyway.
    if (pb::UartGetAttr(fd.get(), &t) != 0) memset(&t, 0, sizeof t);
    SetUartLine(&t);
    (void)pb::UartSetAttr(fd.get(), &t);
    // Exactly one byte must go out. A write of 0 bytes counts as failure, the same as an error.
    if (pb::UartWrite(fd.get(), &byte, 1) < 1) {
        const int err = errno;
        vexo::Log(LOG_ERR, "write to uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    return 0;
}

int SendDriver(int code, int value, const char* text) {
    pb::ControlRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.code = code;
    rec.value = value;
    if (text) {
        // value is the caller's word for the text's length; never read past
        // the text's own end.
        const size_t limit = std::min<size_t>(size_t(value), pb::kControlTextSize - 1);
        memcpy(rec.text, text, strnlen(text, limit));
    }
    // The driver is opened for each message and closed on return. pb::Control's result is returned
    // unchanged.
    vexo::UniqueFd fd(pb::Open());
    if (fd.get() < 0) return -1;
    return pb::Control(fd.get(), &rec);
}

// Logs under the caller's function name and passes VEXOINFOSetKeyValue's result through. A null
// value is printed as "(null)" only in the log.
int SetInfoKey(const char* func, const char* key, const char* value) {
    const int r = VEXOINFOSetKeyValue(key, value);
    if (r < 0) vexo::Log(LOG_ERR, "%s(%d) failed set key %s to %s", func, __LINE__, key, value ? value : "(null)");
    return r;
}

// Writes the reboot flag the boot loader reads; a failure is logged and
// the reboot goes on.
void WriteRebootFlag() {
    namespace pf = vexo::plat::flash;
    // The vendor partition is opened read-write through the flash wrapper. Each failure below sets
    // a VLIB error code, but the caller goes on regardless.
    vexo::UniqueFd fd(pf::Open(SZF_MTD_VENDER, O_RDWR));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s (%d) open %s failed: %s", kSrc, __LINE__, SZF_MTD_VENDER, strerror(errno));
        VLIBErrSet(VLIB_ERR_OPEN);
        return;
    }
    // The seek must land exactly on kRebootFlagOffset. Any other result stops before anything is
    // written.
    if (lseek(fd.get(), kRebootFlagOffset, SEEK_SET) != kRebootFlagOffset) {
        vexo::Log(LOG_ERR, "%s (%d) seek %s failed: %s", kSrc, __LINE__, SZF_MTD_VENDER, strerror(errno));
        VLIBErrSet(VLIB_ERR_FLASH_SEEK);
        return;
    }
    const unsigned char flag[4] = {1, 1, 1, 1};
    size_t done = 0;
    // Partial writes are resumed from where they stopped, until all four bytes are written.
    while (done < sizeof flag) {
        ssize_t w = pf::Write(fd.get(), flag + done, sizeof flag - done);
        // EINTR is retried. A return of 0 is treated as failure so that the loop cannot spin
        // forever.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            vexo::Log(LOG_ERR, "%s (%d) write %s failed: %s", kSrc, __LINE__, SZF_MTD_VENDER,
                      w < 0 ? strerror(errno) : "nothing written");
            VLIBErrSet(VLIB_ERR_WRITE);
            return;
        }
        done += size_t(w);
    }
}

// Resolves the program through vexo::Path and quotes it as one shell word, so the command lines
// built in VEXOHWPowerOff keep it as a single argument.
std::string Shell(const char* program) { return vexo::ShellWord(vexo::Path(program)); }

}  // namespace

extern "C" {

// Exact codes are tried first. After that, whole blocks of 256 codes are matched by clearing the
// low byte, and anything else gives 0x00. For example, 0x0812 has no exact case; 0x0812 & ~0xFF is
// 0x0800, which gives 0x38.
unsigned char VEXOHWIUart2Byte(int code) {
    switch (code) {
    case 0x4002: return 0x34;
    case 0x4003: return 0x35;
    case 0x5100: return 0x42;
    case 0x5101: return 0x40;
    case 0x5102: return 0x41;
    case 0x5200: return 0x38;
    case 0x5201: return 0x3A;
    case 0x5202: return 0x3B;
    case 0x5301: return 0x33;
    case 0x5302: return 0x32;
    case 0x5400: return 0x31;
    case 0x5500: return 0x71;
    case 0x5600: return 0x70;
    default: break;
    }
    // Codes 0x0800-0x08FF and 0x1000-0x10FF give the same byte as the exact code 0x5200, and
    // 0x0900-0x09FF and 0x1100-0x11FF give the same byte as 0x5202.
    switch (code & ~0xFF) {
    case 0x0800:
    case 0x1000: return 0x38;
    case 0x0900:
    case 0x1100: return 0x3B;
    default: return 0x00;
    }
}

int VEXOHWExternalControl(int code, int value, const char* text) {
    // A nonzero value needs a text, so (5, null) returns -1. This check comes before the sign
    // test, so (-1, null) also returns -1.
    if (value != 0 && !text) return -1;
    // A negative value that has a text sends nothing and returns 0.
    if (value < 0) return 0;
    // Over the second serial port only the translated code byte is sent; value and text are used
    // only by the driver path.
    return HasUart2() ? SendUart2(code) : SendDriver(code, value, text);
}

// Returns -1 if the device cannot be opened, 1 for a timeout, a wait error, a null event or a
// failed ioctl, and 0 with *event set.
int VEXOHWGetEvent(int* event, int timeoutSeconds) {
    vexo::UniqueFd fd(pb::Open());
    if (fd.get() < 0) return -1;
    // Any WaitReadable result other than 1 (a timeout or an error) is reported as 1, "no event".
    // The wait happens even when event is null.
    if (pb::WaitReadable(fd.get(), timeoutSeconds) != 1) return 1;
    int code = 0;
    if (!event || pb::Event(fd.get(), &code) != 0) {
        printf("VEXOHWGetEvent: (ERROR) ioctl error\n");
        fflush(stdout);
        return 1;
    }
    *event = code;
    return 0;
}

int VEXOHWSysTempDegree(int* degrees) {
    vexo::UniqueFd fd(pb::Open());
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to open /dev/vexobios", kSrc, __LINE__);
        return -1;
    }
    int value = 0;
    // On success the raw reading is halved with integer division: a raw 91 stores 45.
    if (!degrees || pb::Temperature(fd.get(), &value) != 0) {
        // With a null pointer errno is stale, so EINVAL is logged in its place.
        const int err = degrees ? errno : EINVAL;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to ioctl(), [%d(%s)]\n", kSrc, __LINE__, __FUNCTION__, err,
                  strerror(err));
        return -1;
    }
    *degrees = value / 2;
    return 0;
}

// Returns -1 if the open or the ioctl fails, and the variant otherwise.
int VEXOHWIQueryBiosInt(void) {
    vexo::UniqueFd fd(pb::Open());
    if (fd.get() < 0) return -1;
    int variant = -1;
    return pb::BoardVariant(fd.get(), &variant) == 0 ? variant : -1;
}

// Returns 0 for a missing or empty version file, or for "q7" or "q8" anywhere in its first 11
// bytes. A "q9" gives 1 only when the board variant is 1, and every other text gives 1.
int BlVEXOHWVersionCapable(void) {
    FILE* f = fopen(vexo::Path(SZF_HW_VERSION).c_str(), "r");
    if (!f) return 0;
    char text[12] = "";
    // At most 11 bytes are read, which leaves text[11] free for the terminator.
    const size_t n = fread(text, 1, 11, f);
    fclose(f);
    text[n] = '\0';
    if (n == 0 || text[0] == '\0') return 0;
    // "q7"/"q8" are tested before "q9", so a text that contains both "q8" and "q9" gives 0.
    if (strstr(text, "q7") || strstr(text, "q8")) return 0;
    if (strstr(text, "q9")) return VEXOHWIQueryBiosInt() == 1 ? 1 : 0;
    return 1;
}

// Uses the same "yes" rule as HasUart2, but the result is not cached, so the defaults file is read
// on every call.
int BlVEXOHWSupportFanCtrl(void) {
    char value[512] = "";
    return VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORT_FAN, value, sizeof value, 0) > 0 &&
           strcmp(value, "yes") == 0;
}

// A read error, a missing key or any unknown text all give VEXO_FAN_ON. Only the exact words
// "off", "high" and "low" choose other values.
int VEXOFanConfigSpeedGet(void) {
    char value[1024] = "";
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_FAN_SPEED, value, sizeof value, 0);
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to get fan speed form vexoinfo.conf", kSrc, __LINE__);
        return VEXO_FAN_ON;
    }
    if (r == 0) return VEXO_FAN_ON;
    if (strcmp(value, "off") == 0) return VEXO_FAN_OFF;
    if (strcmp(value, "high") == 0) return VEXO_FAN_HIGH;
    if (strcmp(value, "low") == 0) return VEXO_FAN_LOW;
    return VEXO_FAN_ON;
}

int VEXOFanConfigSpeedSet(int speed) {
    static const char* const kNames[] = {"on", "off", "high", "low"};
    const char* value = kNames[0];
    // The table index is the speed: 0 "on", 1 "off", 2 "high", 3 "low". Out-of-range speeds are
    // logged and stored as "on".
    if (speed >= 0 && speed <= 3) value = kNames[speed];
    else vexo::Log(LOG_ERR, "%s (%d) Bad FanSpeed: %d", kSrc, __LINE__, speed);
    return SetInfoKey(__FUNCTION__, SZK_FAN_SPEED, value);
}

int VEXOFanConfigTimeGet(void) {
    char value[1024] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_FAN_TIME, value, sizeof value, 0) <= 0) return 0;
    // A missing key or a failed read gives 0, and so does a value with no leading digits ("abc").
    return int(strtol(value, nullptr, 10));
}

// A null value is logged and is still passed to the setter.
int VEXOFanConfigTimeSet(const char* value) {
    if (!value) vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
    return SetInfoKey(__FUNCTION__, SZK_FAN_TIME, value);
}

// Returns 0 on every path. Success shows only in the buffer: it is empty when the file cannot be
// opened, and it is left untouched for a null pointer or a size below 1.
int VEXOHWSerialGet(char* szSerial, int cbSize) {
    if (!szSerial) {
        vexo::Log(LOG_ERR, "%s (%d) szSerial can't be null", kSrc, __LINE__);
        return 0;
    }
    if (cbSize < 1) {
        vexo::Log(LOG_ERR, "%s (%d) cbSize(%d) must be large than 0", kSrc, __LINE__, cbSize);
        return 0;
    }
    // Clearing the buffer first means a failed open leaves an empty string.
    memset(szSerial, 0, size_t(cbSize));
    vexo::UniqueFd fd(open(vexo::Path(SZF_HW_SERIAL).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 0;
    // One byte stays for the terminator: a long serial is cut, never left open.
    ssize_t done = 0;
    // For example, with cbSize 8 and a file "ABC123456\n", 7 bytes are read, giving "ABC1234".
    // With the file "AB12\n", 5 bytes are read and the newline is then cut, giving "AB12".
    while (done < cbSize - 1) {
        ssize_t r = read(fd.get(), szSerial + done, size_t(cbSize - 1 - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    szSerial[done] = '\0';
    // Cuts at the first newline; anything after it is dropped too.
    if (char* nl = strchr(szSerial, '\n')) *nl = '\0';
    return 0;
}

// Returns VLIB_ERR_BAD_PARAM for an unknown action. Otherwise it sends the power-off notice (its
// result is ignored), writes the reboot flag only when rebooting on non-MSys flash, reads two
// partitions, and returns RunShell's result for reboot or poweroff.
int VEXOHWPowerOff(int action) {
    if (action != VEXO_HW_POWEROFF && action != VEXO_HW_REBOOT) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return VLIB_ERR_BAD_PARAM;
    }
    VEXOHWExternalControl(VEXO_HW_CTRL_POWER_OFF_NOTICE, 0, nullptr);
    if (action == VEXO_HW_REBOOT && !BlVEXOMTDIsMSysFlash()) WriteRebootFlag();
    // Each dd reads the whole partition to /dev/null. Its output and result are discarded, so a
    // failure here does not stop the power-off.
    for (const char* mtd : {"/dev/mtd4", "/dev/mtd5"})
        vexo::RunShell(Shell("/bin/dd") + " if=" + vexo::ShellWord(vexo::Path(mtd)) +
                       " of=/dev/null bs=16384 > /dev/null 2>&1");
    const char* last = action == VEXO_HW_REBOOT ? "/sbin/reboot" : "/sbin/poweroff";
    return vexo::RunShell(Shell(last) + " > /dev/null 2>&1");
}

}  // extern "C"
