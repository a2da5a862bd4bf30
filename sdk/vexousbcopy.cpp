// USB copy: the front port, the start after a front-port mount, the copy
// task's state and cancel, and the signals to the system daemon.
#include <signal.h>
#include <syslog.h>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../platform/platform.h"
#include "../platform/sysinfo.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_usbcopy.h"
#include "vlib_file.h"
#include "vlib_proc.h"

namespace {

using vexo::Log;

// Checks and starts a USB copy from a front-port disk and tracks the copy task. USBCOPYStartTask
// records the source disk and share path in the applying table. It then finds the destination
// folder and its share, compares space through USBCOPYIGetSpace, and signals the daemon through
// USBCopyNotifyDaemon. UnMount in vexousbdisk.cpp compares the recorded keys with the disk it
// removes, to decide whether to cancel the copy. Task state and cancel use the process id from the
// copy pid file, probed or signalled with kill, and the factory "usbcopy" flag gates the
// front-port answer and the daemon signals.
const char kSrc[] = "sdk/vexousbcopy";
// Writes key="value" lines, the same shape UnMount uses when it empties these keys.
const char kTableFormat[] = "%s=\"%s\"\n";
constexpr int kCopyLogLevel = 3;

// Sets the error code and returns -1, so a caller can fail in one statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Logs a copy-class event with at most one text argument; the other three stay null.
void CopyEvent(long id, const char* arg1 = nullptr) {
    VEXOLogSet(VEXO_LOG_CLASS_COPY, kCopyLogLevel, id, arg1, nullptr, nullptr, nullptr);
}

// "usbcopy" of the factory settings, "" when absent or unreadable. Only a
// question: it leaves the caller's last-error code alone.
std::string SupportFlag() {
    const int saved = VLIBErrGet();
    char buf[8] = "";
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_USBCOPY, buf, sizeof buf, 0);
    VLIBErrSet(saved);
    // Only a positive result counts as a value; anything else yields "", which equals neither "no"
    // nor "yes".
    return r > 0 ? std::string(buf) : std::string();
}

}  // namespace

// Fills both outputs only when both statfs calls succeed; a null argument or a failed call sets
// the error code and returns -1. Room on the destination counts only available blocks. Source used
// bytes are total minus available blocks: 4096-byte blocks, 1000 total and 250 available give 750
// × 4096 = 3,072,000 bytes.
int USBCOPYIGetSpace(const char* szDestPath, const char* szSrcPath,
                     unsigned long long* pDestFree, unsigned long long* pSrcUsed) {
    if (!szDestPath || !szSrcPath || !pDestFree || !pSrcUsed) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::plat::FsInfo dest{}, src{};
    if (vexo::plat::StatFsInfo(szDestPath, &dest) != 0) {
        Log(LOG_ERR, "%s:%d(%s) statfs(%s) failed (errno=%d)", kSrc, __LINE__, __FUNCTION__,
            szDestPath, errno);
        return Fail(VLIB_ERR_SYSCALL);
    }
    if (vexo::plat::StatFsInfo(szSrcPath, &src) != 0) {
        Log(LOG_ERR, "%s:%d(%s) statfs(%s) failed (errno=%d)", kSrc, __LINE__, __FUNCTION__,
            szSrcPath, errno);
        return Fail(VLIB_ERR_SYSCALL);
    }
    *pDestFree = dest.blockSize * dest.availBlocks;
    // Reserved blocks count as used: what a copy must carry is what users see.
    const uint64_t srcBlocks = src.totalBlocks > src.availBlocks ? src.totalBlocks - src.availBlocks : 0;
    *pSrcUsed = src.blockSize * srcBlocks;
    return 0;
}

// Returns -1 for a null device and 0 when the factory flag is exactly "no"; otherwise only the
// front port gives 1. An absent flag does not disable the port test, and a failed string
// allocation becomes the out-of-memory error.
int USBCOPYIsDeviceAtFrontPort(const VEXOUSBDEVINFO* pDevice) {
    try {
        if (!pDevice) {
            Log(LOG_ERR, "%s:%d(%s) Null parameter pvexousb", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        if (SupportFlag() == "no") return 0;
        return pDevice->port == USBCOPY_FRONT_PORT ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int USBCOPYStartTask(const char* szDev, const VEXOUSBVOLINFO* pVolume) {
    try {
        // The name goes into a table line that the unplug compares.
        if (!szDev || !vexo::IsDiskName(szDev) || !pVolume) {
            Log(LOG_ERR, "%s:%d(%s) bad parameter", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // Without the source on record the unplug could not cancel the copy.
        if (VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, SZK_USBCOPY_DEV, szDev, kTableFormat) < 0 ||
            VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, SZK_USBCOPY_PATH, pVolume->szSharePath,
                                kTableFormat) < 0) {
            Log(LOG_ERR, "%s:%d(%s) failed to record the copy source %s [0x%04X]", kSrc, __LINE__,
                __FUNCTION__, szDev, unsigned(VLIBErrGet()));
            return -1;
        }

        // One extra byte for the terminating NUL.
        char szFolder[USBCOPY_FOLDER_MAX + 1] = "";
        if (USBCopyGetDestFolder(szFolder, sizeof szFolder) < 0) {
            CopyEvent(USBCOPY_EVT_NO_FOLDER);
            return -1;
        }

        // Size query first, with no buffer; a reported count of zero or less is treated like a
        // failed read.
        int cbNeeded = 0;
        if (VEXOShareGet(1, szFolder, nullptr, 0, &cbNeeded) < 0 || cbNeeded <= 0) {
            CopyEvent(USBCOPY_EVT_SHARE_READ, szFolder);
            return -1;
        }
        // The share record sits at the start of a byte buffer of exactly the reported size.
        std::vector<char> buf(static_cast<size_t>(cbNeeded));
        VEXOSHARE* pShare = reinterpret_cast<VEXOSHARE*>(buf.data());
        // The second call must report exactly one share.
        if (VEXOShareGet(1, szFolder, pShare, cbNeeded, &cbNeeded) != 1) {
            CopyEvent(USBCOPY_EVT_SHARE_READ, szFolder);
            return -1;
        }

        // Destination is the folder's share path, source the volume's mount point; a statfs
        // failure returns -1 with the error set there and logs no copy event.
        unsigned long long destFree = 0, srcUsed = 0;
        if (USBCOPYIGetSpace(pShare->szPath, pVolume->szMountPoint, &destFree, &srcUsed) < 0) return -1;
        // Equal sizes are enough to start.
        if (destFree < srcUsed) {
            CopyEvent(USBCOPY_EVT_NO_SPACE);
            return -1;
        }
        // The signal's result is not checked, so the start reports 0 once the space test passes. A
        // failure after the table write leaves the recorded source in place.
        USBCopyNotifyDaemon(USBCOPY_SIG_CAN_START);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Probes the pid with signal 0: 1 while the process exists, 0 when it is gone (ESRCH), -1 when no
// pid was read or the probe fails otherwise, e.g. with EPERM.
int USBCOPYIsTaskRunning(void) {
    const int pid = VLIBFileReadPid(SZF_USBCOPY_PID);
    if (pid <= 0) return -1;
    if (vexo::plat::Kill(pid, 0) == 0) return 1;
    return errno == ESRCH ? 0 : -1;
}

// A missing pid, an id below 2 or a process already gone all mean nothing to cancel and return 0;
// -1 only when the probe or SIGUSR2 fails for another reason.
int USBCOPYCancelTask(void) {
    const int pid = VLIBFileReadPid(SZF_USBCOPY_PID);
    Log(LOG_ERR, "%s:%d(%s) Sending SIGUSR2(pid=%d)", kSrc, __LINE__, __FUNCTION__, pid);
    // 0 and negative ids would reach whole process groups, 1 is init.
    if (pid < 2) return 0;
    if (vexo::plat::Kill(pid, 0) != 0) return errno == ESRCH ? 0 : Fail(VLIB_ERR_SYSCALL);
    if (vexo::plat::Kill(pid, SIGUSR2) != 0) {
        Log(LOG_ERR, "%s:%d(%s) failed to send SIGUSR2(err=%d)", kSrc, __LINE__, __FUNCTION__, errno);
        return Fail(VLIB_ERR_SYSCALL);
    }
    return 0;
}

// Forwards only the can-start and cannot-start signals, and only when the factory flag is exactly
// "yes". Other signals, another flag or no daemon pid return 0 without sending; 1 means kill
// accepted the signal, -1 that it failed.
int USBCopyNotifyDaemon(int signal) {
    try {
        if (signal != USBCOPY_SIG_CAN_START && signal != USBCOPY_SIG_CANNOT_START) return 0;
        if (SupportFlag() != "yes") return 0;
        const int pid = VLIBFileReadPid(SZF_QARND_PID);
        if (pid <= 0) return 0;
        if (vexo::plat::Kill(pid, signal) != 0) {
            Log(LOG_ERR, "%s:%d(%s) failed to send signal %d to qarnd(pid=%d) (err=%d)", kSrc,
                __LINE__, __FUNCTION__, signal, pid, errno);
            return Fail(VLIB_ERR_SYSCALL);
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}
