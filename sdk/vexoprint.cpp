// USB printers: the "printers" section of smb.conf, the printer's IEEE 1284
// device id, the AppleTalk print server and the spool.
#include "vexo_print.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <filesystem>

#include "platform.h"
#include "printer.h"
#include "vexo_internal.h"
#include "vexo_storage.h"
#include "vexo_usb.h"
#include "vexousbdisk_int.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_linefile.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_proc.h"
#include "vlib_section.h"

namespace {

const char kSrc[] = "vexoprint.cpp";  // source name in "%s:%d(%s)" lines
// Seconds allowed for taking the USB id map lock in EnableExt.
const int kLockTimeout = 5;
// A busy device is retried after each of 8 one-second sleeps, giving at most 9 open attempts.
const int kBusyRetries = 8;
// Device-id requests are tried 8 times, with a one-second sleep between tries but none after the
// last.
const int kIdTries = 8;
const int kHashSize = 512;
// Each section line is written as " key = value".
const char kSectionFormat[] = " %s = %s\n";
const char kSpool[] = "/volume1/@spool";
const char kLprm[] = "/usr/vexo/bin/lprm";
const char kClearTdb[] = "/usr/vexo/bin/VEXOClearTdb";
const char kNtPrinters[] = "/var/run/ntprinters.tdb";
const char kPapd[] = "/usr/vexo/sbin/papd";

// The printers section written into smb.conf. Its entry count must equal VEXO_PRINTER_KEYS, which
// VEXOPrinterIsEnabled uses to tell a complete section.
const char* const kSection[][2] = {
    {"comment", "All Printers"},
    {"path", "/volume1/@spool"},
    {"browseable", "no"},
    {"public", "yes"},
    {"guest ok", "yes"},
    {"writable", "yes"},
    {"printable", "yes"},
    {"printer admin", "@users"},
    {"print command", "/usr/vexo/bin/lpr -P%p %s"},
    {"lpq command", "/usr/vexo/bin/lpq -P%p"},
    {"lprm command", "/usr/vexo/bin/lprm -P%p %j"},
    {"lppause command", "/usr/vexo/sbin/lpc hold %p %j"},
    {"lpresume command", "/usr/vexo/sbin/lpc release %p %j"},
    {"queuepause command", "/usr/vexo/sbin/lpc stop %p"},
    {"queueresume command", "/usr/vexo/sbin/lpc start %p"},
};
static_assert(sizeof kSection / sizeof kSection[0] == VEXO_PRINTER_KEYS, "printer section keys");

using vexo::HashPtr;

// The device node of a printer name; false for anything but a printer's
// kernel name.
bool DevicePath(const char* printer, std::string* path) {
    // Only names that pass the printer-name check are joined into a /dev/usb path.
    if (!vexo::IsPrinterName(printer)) return false;
    *path = std::string("/dev/usb/") + printer;
    return true;
}

// Opens a printer node, waiting out a busy device with one-second sleeps
// (kBusyRetries of them). abortLog: log the final busy failure.
int OpenPrinter(const char* printer, const char* fn, bool abortLog) {
    std::string dev;
    if (!DevicePath(printer, &dev)) {
        vexo::Log(LOG_ERR, "%s:%d(%s) open device [/dev/usb/%s] error:(%d) %s", kSrc, __LINE__, fn, printer,
                  EINVAL, strerror(EINVAL));
        return -1;
    }
    for (int busy = 0;; ++busy) {
        const int fd = vexo::plat::printer::Open(dev.c_str(), O_RDONLY);
        if (fd >= 0) return fd;
        // errno is saved before logging, which may change it.
        const int err = errno;
        if (err != EBUSY) {
            vexo::Log(LOG_ERR, "%s:%d(%s) open device [%s] error:(%d) %s", kSrc, __LINE__, fn, dev.c_str(), err,
                      strerror(err));
            return -1;
        }
        // Checked after the failed attempt, so busy counts sleeps already made; with kBusyRetries
        // 8 the ninth busy failure ends the loop.
        if (busy >= kBusyRetries) {
            if (abortLog)
                vexo::Log(LOG_ERR, "%s:%s(%d) %s device open fail reach max, abort.", kSrc, fn, __LINE__, printer);
            return -1;
        }
        vexo::Log(LOG_ERR, "%s:%d(%s) %s device busy, retring...", kSrc, __LINE__, fn, printer);
        vexo::plat::SleepMs(1000);
    }
}

// The device-id text of an open printer (the length bytes removed, the text
// kept within what the request returned).
bool ReadDeviceId(int fd, const char* fn, std::string* id) {
    unsigned char buf[vexo::plat::printer::kDeviceIdMax + 1];
    int err = 0;
    for (int attempt = 1; attempt <= kIdTries; ++attempt) {
        memset(buf, 0, sizeof buf);
        if (vexo::plat::printer::GetDeviceId(fd, buf) >= 0) {
            // The first two bytes are a big-endian length that includes themselves. For example,
            // 0x00 0x2A gives 42 and so 40 text bytes; a length below 2 gives an empty text.
            size_t len = (size_t(buf[0]) << 8) | buf[1];
            len = len < 2 ? 0 : len - 2;
            const size_t room = vexo::plat::printer::kDeviceIdMax - 2;
            if (len > room) len = room;
            // strnlen also stops at an embedded NUL within the stated length.
            id->assign(reinterpret_cast<const char*>(buf + 2), strnlen(reinterpret_cast<const char*>(buf + 2), len));
            return true;
        }
        err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) ioctl LPIOC_GET_DEVICE_ID error:(%d) %s, retry: %d", kSrc, __LINE__, fn, err,
                  strerror(err), attempt);
        if (attempt < kIdTries) vexo::plat::SleepMs(1000);
    }
    vexo::Log(LOG_ERR, "%s:%d(%s) ioctl LPIOC_GET_DEVICE_ID error:(%d) %s", kSrc, __LINE__, fn, err, strerror(err));
    return false;
}

// Returns 0 when the whole id fits. Otherwise the buffer holds a cut, terminated text and the id's
// full length is returned: a 100-character id with size 64 keeps 63 characters and returns 100.
int GetId(const char* printer, char* buffer, int size) {
    const char* fn = "VEXOPrinterGetID";
    vexo::UniqueFd fd(OpenPrinter(printer, fn, true));
    if (fd.get() < 0) return -1;
    std::string id;
    if (!ReadDeviceId(fd.get(), fn, &id)) return -1;
    snprintf(buffer, size_t(size), "%s", id.c_str());
    // A cut text reports its full length so the caller knows.
    return id.size() > size_t(size) - 1 ? int(id.size()) : 0;
}

// Returns 1 when the CMD: field lists POSTSCRIPT, 0 when it does not or there is no CMD: field,
// and -1 when the device cannot be opened or read. The final busy failure is not logged here.
int SupportPostScript(const char* printer) {
    const char* fn = "VEXOPrinterSupportPostScript";
    vexo::UniqueFd fd(OpenPrinter(printer, fn, false));
    if (fd.get() < 0) return -1;
    std::string id;
    if (!ReadDeviceId(fd.get(), fn, &id)) return -1;
    const size_t at = id.find("CMD:");
    if (at == std::string::npos) {
        vexo::Log(LOG_ERR, "%s:%d(%s) USB DEVICE_ID does not contain [%s]: [%s]", kSrc, __LINE__, fn, "CMD:",
                  id.c_str());
        return 0;
    }
    // The command list runs from after "CMD:" to the next ';'. For example,
    // "MFG:X;CMD:PCL,POSTSCRIPT;" gives "PCL,POSTSCRIPT", and the case-sensitive search returns 1.
    std::string cmds = id.substr(at + 4);
    const size_t semi = cmds.find(';');
    if (semi != std::string::npos) cmds.resize(semi);
    const int ps = cmds.find("POSTSCRIPT") != std::string::npos ? 1 : 0;
    vexo::Log(LOG_INFO, "%s:%d(%s) %s support commands: %s [%d]\n", kSrc, __LINE__, fn, printer, cmds.c_str(), ps);
    return ps;
}

// Compares the printer's id with the last one shared; a new printer is
// remembered and the stored drivers are cleared.
void CheckPrinterId() {
    const char* fn = "VEXOPrinterEnableExt";
    std::string id(VEXO_PRINTER_ID_MAX + 1, '\0');
    const bool read = VEXOPrinterGetID(SZ_PRINTER_DEVICE, &id[0], int(id.size())) >= 0;
    // An unreadable id is treated as empty and skips the comparison, so it is always stored and
    // the drivers cleared.
    if (!read) id[0] = '\0';
    // Stored values are read back trimmed; compare the new id the same way.
    VLIBStrTrimSpace(&id[0], nullptr);
    id.resize(strlen(id.c_str()));
    if (read) {
        std::string prev(VEXO_PRINTER_ID_MAX + 1, '\0');
        const int r = VLIBFileGetKeyValue(SZF_USB_INFO, SZK_PRINTER_ID, &prev[0], int(prev.size()), 0);
        if (r < 0) {
            vexo::Log(LOG_ERR, "%s:%s(%d) get previous printer id fail", kSrc, fn, __LINE__);
        } else {
            // A stored value of 0 length counts as a mismatch, as does any different id.
            prev.resize(r > 0 ? strlen(prev.c_str()) : 0);
            if (r > 0 && prev == id) return;
            vexo::Log(LOG_ERR, "%s:%s(%d) printer id not match with previous", kSrc, fn, __LINE__);
        }
    }
    // Reached on a mismatch, on a failed read of the stored id, or when the device id could not be
    // read; only an equal id returns early.
    if (VLIBFileSetKeyValue(SZF_USB_INFO, SZK_PRINTER_ID, id.c_str(), "%s=%s\n") < 0)
        vexo::Log(LOG_ERR, "%s:%s(%d) set %s in %s failed.(%X)", kSrc, fn, __LINE__, SZK_PRINTER_ID, SZF_USB_INFO,
                  VLIBErrGet());
    if (VEXOPrinterClearDriverInfo() == 0) vexo::Log(LOG_INFO, "printer driver infomation cleared.");
}

// A printer's line of /tmp/usbtab: its kernel name, and when enabling a
// bus path checked as a disk's is.
bool ValidEntry(int enable, const char* dev, const char* busPath) {
    if (!vexo::IsPrinterName(dev)) return false;
    // Disabling needs only a valid printer name; enabling also needs a non-empty bus path within
    // the disk bus-path limit.
    return !enable || (busPath && *busPath && vexo::usbdisk::AgentTextFits(busPath, vexo::usbdisk::kBusPathMax));
}

// Returns 1 when the section was added or removed, 0 when it was already present or could not be
// removed, and -1 on failure.
int EnableSection(int enable) {
    HashPtr hash(PshVLIBSzHashAlloc(kHashSize));
    if (!hash) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (enable) {
        // The driver share request is sent before the section is added (0) or removed (1); its
        // result is not checked.
        VEXOPrinterDriverRequest(0);
        // The setter takes the hash's address and may replace it, so ownership stays in a raw
        // pointer during the loop and goes back to the smart pointer afterwards.
        VLIBSZHASH* h = hash.release();
        for (const auto& kv : kSection) {
            if (VLIBSzHashSetValue(&h, kv[0], kv[1]) < 0) {
                VLIBSzHashFree(h);
                return -1;
            }
        }
        hash.reset(h);
        const int r = ErrVLIBFileAddSection(SZF_PRINTER_SMB_CONF, SZ_PRINTER_SECTION, hash.get(), kSectionFormat);
        if (r < 0) {
            vexo::Log(LOG_ERR, "%d: ErrVLIBFileAddSection failed.(0x%X)", __LINE__, VLIBErrGet());
            return -1;
        }
        if (r == 0) {
            vexo::Log(LOG_ERR, "%d: ErrVLIBFileAddSection failed.(section already exists.)", __LINE__);
            return 0;
        }
        return 1;
    }
    VEXOPrinterDriverRequest(1);
    const int r = ErrVLIBFileRemoveSection(SZF_PRINTER_SMB_CONF, SZ_PRINTER_SECTION);
    if (r < 0) {
        vexo::Log(LOG_ERR, "%d: ErrVLIBFileRemoveSection failed.(0x%X)", __LINE__, VLIBErrGet());
        return -1;
    }
    if (r == 0) {
        vexo::Log(LOG_ERR, "%d: ErrVLIBFileRemoveSection failed.(section can't remove.)", __LINE__);
        return 0;
    }
    return 1;
}

int EnableExt(int enable, const char* dev, const char* busPath) {
    const char* fn = "VEXOPrinterEnableExt";
    // With no device, only the smb.conf section is switched. A device is validated before the lock
    // is taken.
    if (dev && !ValidEntry(enable, dev, busPath)) {
        vexo::Log(LOG_ERR, "%s(%d): %s bad parameter(szDevice).", fn, __LINE__, SZF_USB_TAB);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    vexo::FileLock lock(VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB, kLockTimeout);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", fn, __LINE__);
        VLIBErrSet(VLIB_ERR_LOCK);
        return -1;
    }
    int result = -1;
    bool tableOk = true;
    if (dev) {
        if (enable) {
            // The usbtab line is keyed by the device name with the bus path as its value;
            // disabling removes lines for that name.
            if (VLIBFileSetKeyValue(SZF_USB_TAB, dev, busPath, "%s=%s\n") < 0) {
                vexo::Log(LOG_ERR, "%s(%d): %s Set entry %s=%s failed.(%X)", fn, __LINE__, SZF_USB_TAB, dev, busPath,
                          VLIBErrGet());
                tableOk = false;
            }
        } else if (VLIBFileRemoveLines(SZF_USB_TAB, dev) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s Remove entry %s failed.(%X)", fn, __LINE__, SZF_USB_TAB, dev,
                      VLIBErrGet());
            tableOk = false;
        }
    }
    // A failed table edit skips the section change and leaves result at -1, but the lock is still
    // released.
    if (tableOk) {
        // The id check runs only when enabling, inside the USB id map lock.
        if (enable) CheckPrinterId();
        result = EnableSection(enable);
    }
    // A failed release overrides any result with -1.
    if (lock.Release() != 0) {
        VLIBErrSet(VLIB_ERR_UNLOCK);
        return -1;
    }
    return result;
}

int StartupPapd(const char* printer) {
    const char* fn = "VEXOStartupPapd";
    // A printer without PostScript needs no print server; the function returns 0 with nothing
    // started.
    if (VEXOPrinterSupportPostScript(printer) == 0) return 0;
    bool running = false;
    for (;;) {
        const int pid = VLIBFileReadPid(SZF_ATALKD_PID);
        if (!running && pid > 0) {
            // Signal 0 only probes the pid. An error other than ESRCH, such as a permission error,
            // still counts as running.
            if (vexo::plat::Kill(pid, 0) == 0) {
                running = true;
            } else if (errno != ESRCH) {
                vexo::Log(LOG_ERR, "%s:%d(%s) kill atalkd returns %d", kSrc, __LINE__, fn, -1);
                running = true;
            }
        }
        if (!running) {
            // The AppleTalk start-up starts the print server when it sees this.
            vexo::UniqueFd fd(open(vexo::Path(SZF_START_PAPD).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (fd.get() < 0) {
                vexo::Log(LOG_ERR, "%s:%d(%s) create %s failed: %s", kSrc, __LINE__, fn, SZF_START_PAPD,
                          strerror(errno));
                VLIBErrSet(VLIB_ERR_CREATE);
                return -1;
            }
            fchmod(fd.get(), 0644);
            return 0;
        }
        struct stat st;
        // While the AppleTalk start-up file exists, this waits a second per pass; papd is run once
        // the file is gone.
        if (stat(vexo::Path(SZF_STARTAPPLE).c_str(), &st) != 0) break;
        vexo::plat::SleepMs(1000);
    }
    const int r = VLIBSysExec(kPapd, "-f", "/usr/vexo/etc/papd.conf", "-p", "/usr/vexo/etc/printcap");
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s:%d failed to papd", kSrc, __LINE__);
        return r;
    }
    return 0;
}

// Removes every entry of the spool whose name has a dot (the "*.*" of the
// shell, hidden names excepted).
bool RemoveSpoolFiles(int* err) {
    const std::string dir = vexo::Path(kSpool);
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        // A missing spool directory counts as already clean.
        if (errno == ENOENT) return true;
        *err = errno;
        return false;
    }
    bool ok = true;
    while (struct dirent* e = readdir(d.get())) {
        // FNM_PERIOD keeps "*" from matching a leading dot, so ".", ".." and hidden names are
        // skipped. For example, "job1.ps" is removed while "cfA001" stays.
        if (fnmatch("*.*", e->d_name, FNM_PERIOD) != 0) continue;
        std::error_code ec;
        std::filesystem::remove_all(dir + "/" + e->d_name, ec);
        // Removal goes on after an error; the last error code is the one reported.
        if (ec) {
            *err = ec.value();
            ok = false;
        }
    }
    return ok;
}

}  // namespace

extern "C" {

int VEXOPrinterEnableExt(int enable, const char* szDevice, const char* szBusPath) {
    try {
        // Exceptions from the string and lock code are reported as out of memory rather than
        // crossing the C interface.
        return EnableExt(enable, szDevice, szBusPath);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOPrinterEnable(int enable) { return VEXOPrinterEnableExt(enable, nullptr, nullptr); }

int VEXOPrinterIsEnabled(void) {
    HashPtr hash(PshVLIBSzHashAlloc(kHashSize));
    if (!hash) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    // The section reader takes the hash's address and may replace it, so the raw pointer is freed
    // after the call instead of the smart pointer's copy.
    VLIBSZHASH* h = hash.release();
    const int n = VLIBFileGetSection(SZF_PRINTER_SMB_CONF, SZ_PRINTER_SECTION, &h);
    VLIBSzHashFree(h);
    // A missing section or a read error both report 0.
    if (n <= 0) return 0;
    // A section with a different number of entries than kSection is treated as not enabled.
    if (n != VEXO_PRINTER_KEYS) {
        vexo::Log(LOG_ERR, "Section [Printers] should contain %d entries.[%d]", VEXO_PRINTER_KEYS, n);
        return 0;
    }
    return 1;
}

int VEXOPrinterGetID(const char* szPrinter, char* szBuffer, int cbBuffer) {
    // A size of 0 or below is refused, as GetId relies on room for at least the terminator.
    if (!szPrinter || !szBuffer || cbBuffer <= 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) parameter is NULL", kSrc, __LINE__, "VEXOPrinterGetID");
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        return GetId(szPrinter, szBuffer, cbBuffer);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOPrinterSupportPostScript(const char* szPrinter) {
    if (!szPrinter) {
        vexo::Log(LOG_ERR, "%s:%d(%s) parameter is NULL", kSrc, __LINE__, "VEXOPrinterSupportPostScript");
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        return SupportPostScript(szPrinter);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOStartupPapd(const char* szPrinter) {
    try {
        return StartupPapd(szPrinter);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOPrinterCleanSpool(void) {
    const char* fn = "VEXOPrinterCleanSpool";
    try {
        // A failed lprm is logged only; the spool files are removed anyway.
        if (VLIBSysExec(kLprm, "all", nullptr, nullptr, nullptr) != 0)
            vexo::Log(LOG_ERR, "%s(%d): lprm all failed.(strerror=%s)", fn, __LINE__, strerror(errno));
        int err = 0;
        if (!RemoveSpoolFiles(&err)) {
            vexo::Log(LOG_ERR, "%s(%d): remove %s failed.(strerror=%s)", fn, __LINE__, kSpool, strerror(err));
            VLIBErrSet(VLIB_ERR_SYSCALL);
            return -1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOPrinterClearDriverInfo(void) {
    // Returns the exec result of the tdb clear tool as is; CheckPrinterId treats 0 as cleared.
    return VLIBSysExec(kClearTdb, kNtPrinters, nullptr, nullptr, nullptr);
}

int VEXOPrinterDriverRequest(int stop) {
    // Always uses the lp0 node, whatever printer is shared; a nonzero stop asks for the stop form
    // of the request.
    vexo::UniqueFd fd(vexo::plat::printer::Open("/dev/usb/lp0", O_RDONLY));
    if (fd.get() < 0) return -1;
    return vexo::plat::printer::ShareRequest(fd.get(), stop != 0);
}

}  // extern "C"
