// USB copy destination folder: read, set, default ("public" in any case, or
// none) and the reset after a share deletion.
#include <syslog.h>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_share.h"
#include "vexo_usbcopy.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_unicode.h"

namespace {

using vexo::Log;

const char kSrc[] = "gpl/vexousbcopy";
// The destination folder is written as a line of the form key="value".
const char kSettingsFormat[] = "%s=\"%s\"\n";
const char kSetDefaultFail[] =
    "vexoshare: VEXOIShareDelete(): USBCopySetDestFolder(SZK_USBCOPY_FOLDER_DEFAULT) fail";
const char kSetEmptyFail[] =
    "vexoshare: VEXOIShareDelete(): USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail";
// Longest share path that fits the local buffer; VEXOSharePathGet fails with buffer too small for
// a longer one.
constexpr int kSharePathMax = 127;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// A key of the USB run-time table, "" when absent, empty or unreadable. A
// question only: the caller's last-error code is kept.
std::string TableValue(const char* key, int cbMax) {
    const int saved = VLIBErrGet();
    // One byte beyond cbMax, all zero, so the value is always terminated.
    std::vector<char> buf(static_cast<size_t>(cbMax) + 1, '\0');
    const int r = VLIBFileGetKeyValue(SZF_USB_DISK_APPLYING, key, buf.data(), int(buf.size()), 0);
    VLIBErrSet(saved);
    // Only a result above 1 counts as a value, the reading USBCopyGetDestFolder also uses for its
    // own key.
    return r > 1 ? std::string(buf.data()) : std::string();
}

// Share names are compared without regard to case.
bool SameShare(const char* a, const char* b) {
    // The exact compare comes first; otherwise the names are compared as UTF-8 without regard to
    // case.
    return strcmp(a, b) == 0 || VLIBUnicodeUTF8StrCaseCmp(a, b) == 0;
}

// Tells the system daemon whether a copy can start into the new destination.
void NotifyForDestination(const char* szShare, const char* szSharePath) {
    // An empty destination always means a copy cannot start.
    if (!*szShare) {
        USBCopyNotifyDaemon(USBCOPY_SIG_CANNOT_START);
        return;
    }
    const std::string dev = TableValue(SZK_USBCOPY_DEV, 63);
    if (dev.empty()) {
        // No copy source: the button may belong to a camera.
        vexo::Run({SZ_USBCOPY_USBCAM, "--detect"});
        return;
    }
    const std::string srcPath = TableValue(SZK_USBCOPY_PATH, 31);
    // Without a source path, or when the space cannot be measured, no notice is sent.
    if (srcPath.empty()) return;
    unsigned long long destFree = 0, srcUsed = 0;
    if (USBCOPYIGetSpace(szSharePath, srcPath.c_str(), &destFree, &srcUsed) < 0) return;
    // The destination needs strictly more free space than the source uses; equal amounts mean a
    // copy cannot start.
    USBCopyNotifyDaemon(destFree > srcUsed ? USBCOPY_SIG_CAN_START : USBCOPY_SIG_CANNOT_START);
}

}  // namespace

// Returns 0 with the destination share name in szBuf, or "" when none is set. A value that is
// unset or no longer a section of smb.conf is replaced by the default and read again.
int USBCopyGetDestFolder(char* szBuf, int cbBuf) {
    try {
        if (!szBuf || cbBuf <= 0) return Fail(VLIB_ERR_BAD_PARAM);
        vexo::HashPtr hash(PshVLIBSzHashAlloc(1024));
        if (!hash) {
            Log(LOG_ERR, "share:  out of memory!");
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        szBuf[0] = '\0';
        int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_USBCOPY_FOLDER, szBuf, cbBuf, 0);
        if (r < 0) {
            Log(LOG_ERR, "%s(%d) Failed to call VLIBFileGetKeyValue to get USBCopy destination folder",
                kSrc, __LINE__);
            return -1;
        }
        // A result of 1 or less means no folder is set, so the smb.conf check is skipped.
        const bool unset = r <= 1;
        if (!unset) {
            VLIBSZHASH* raw = hash.release();
            const int n = VLIBFileGetSection(SZF_SMBCONF, szBuf, &raw);
            hash.reset(raw);
            // The stored folder is still a share, so it is kept.
            if (n > 0) return 0;
        }
        if (SetUSBCopyFolderToDefault() < 0) {
            if (unset)
                Log(LOG_ERR, "%s(%d) Failed to call SetUSBCopyFolderToDefault to set USBCopy destination folder",
                    kSrc, __LINE__);
            else
                Log(LOG_ERR, "%s(%d) Failed to call SetUSBCopyFolderToDefaultr to set USBCopy destination folder",
                    kSrc, __LINE__);
            return -1;
        }
        szBuf[0] = '\0';
        r = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_USBCOPY_FOLDER, szBuf, cbBuf, 0);
        if (r < 0) {
            Log(LOG_ERR, "%s(%d) Failed to call VLIBFileGetKeyValue to get USBCopy destination folder",
                kSrc, __LINE__);
            return -1;
        }
        // Nothing was stored even after the reset, so szBuf is cleared.
        if (r == 0) szBuf[0] = '\0';
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The share's path is looked up before the lock; an empty name skips the lookup and stores "" as
// the folder.
int USBCopySetDestFolder(const char* szShare) {
    try {
        if (!szShare) {
            Log(LOG_ERR, "%s(%d) bad parameter", kSrc, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        char szPath[kSharePathMax + 1] = "";
        if (*szShare && VEXOSharePathGet(szShare, szPath, sizeof szPath) < 0) {
            Log(LOG_ERR, "%s(%d) VEXOSharePathGet(szUSBCopyFolder=[%s]) Error", kSrc, __LINE__, szShare);
            return -1;
        }
        {
            // The exclusive lock covers only the write and is gone before the daemon is notified.
            vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
            if (!lock.Held()) {
                Log(LOG_ERR, "%s(%d) failed to lock %s", kSrc, __LINE__, SZF_VEXO_INFO);
                return -1;
            }
            const bool written =
                VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_USBCOPY_FOLDER, szShare, kSettingsFormat) >= 0;
            // The release is attempted even after a failed write, so the lock is never left held.
            const bool released = lock.Release() == 0;
            if (!written || !released) {
                Log(LOG_ERR, "%s(%d) failed to set %s=%s [0x%04X]", kSrc, __LINE__, SZK_USBCOPY_FOLDER,
                    szShare, unsigned(VLIBErrGet()));
                return -1;
            }
        }
        NotifyForDestination(szShare, szPath);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int CheckUsbDefaultFolderExist(char* szBuf, int cbBuf) {
    try {
        // The buffer must hold at least 8 bytes.
        if (!szBuf || cbBuf < 8) {
            Log(LOG_ERR, "%s(%d) bad parameter", kSrc, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        int cbNeeded = 0;
        if (VEXOShareEnum(nullptr, 0, &cbNeeded) < 0) {
            Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOShareEnum", kSrc, __LINE__, unsigned(VLIBErrGet()));
            return -1;
        }
        // Pointer-aligned block: the name pointers sit at its start.
        std::vector<char*> block;
        try {
            // Rounded up to whole pointers, plus one slot: 29 bytes with 8-byte pointers gives (29
            // + 7) / 8 + 1 = 5 slots, or 40 bytes.
            block.resize((static_cast<size_t>(cbNeeded) + sizeof(char*) - 1) / sizeof(char*) + 1);
        } catch (const std::bad_alloc&) {
            Log(LOG_ERR, "%s(%d) Failed to VEXOMAlloc", kSrc, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        const int n = VEXOShareEnum(block.data(), int(block.size() * sizeof(char*)), &cbNeeded);
        if (n < 0) {
            Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOShareEnum", kSrc, __LINE__, unsigned(VLIBErrGet()));
            return Fail(VLIB_ERR_ENUM);
        }
        for (int i = 0; i < n; ++i) {
            const char* name = block[static_cast<size_t>(i)];
            // The default is matched without regard to case, and the share's own spelling is what
            // gets copied out.
            if (!name || VLIBUnicodeUTF8StrCaseCmp(name, SZK_USBCOPY_FOLDER_DEFAULT) != 0) continue;
            // A matching name too long for szBuf is skipped, not cut.
            if (strlen(name) >= static_cast<size_t>(cbBuf)) continue;
            strcpy(szBuf, name);
            return 1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The default share when it exists, else the empty folder; USBCopySetDestFolder also notifies the
// daemon either way.
int SetUSBCopyFolderToDefault(void) {
    char szName[USBCOPY_FOLDER_MAX + 1] = "";
    const int r = CheckUsbDefaultFolderExist(szName, sizeof szName);
    if (r < 0) {
        Log(LOG_ERR, "%s(%d) Failed to CheckUsbDefaultFolderExist", kSrc, __LINE__);
        return -1;
    }
    if (r == 1) {
        if (USBCopySetDestFolder(szName) < 0) {
            Log(LOG_ERR, "%s", kSetDefaultFail);
            return -1;
        }
        return 0;
    }
    if (USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) < 0) {
        Log(LOG_ERR, "%s", kSetEmptyFail);
        return -1;
    }
    return 0;
}

int USBCopyResetShareFolder(const char* szDeletedShare, const char* szDestination) {
    try {
        if (!szDeletedShare || !szDestination) {
            Log(LOG_ERR, "%s: %s(%d): parameter error", kSrc, __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // Returns 0 when the deleted share was not the destination, and 1 after the destination
        // has been reset.
        if (!SameShare(szDeletedShare, szDestination)) return 0;
        // Deleting the default itself, spelled exactly, goes straight to the empty folder without
        // searching for it.
        if (strcmp(szDeletedShare, SZK_USBCOPY_FOLDER_DEFAULT) == 0) {
            if (USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) < 0) {
                Log(LOG_ERR, "%s", kSetEmptyFail);
                return -1;
            }
            return 1;
        }
        return SetUSBCopyFolderToDefault() < 0 ? -1 : 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}
