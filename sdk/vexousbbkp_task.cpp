// USB backup: cancelling the backup task, the status predicates of the web
// interface and the list of shares the backup copies.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/platform.h"
#include "vexo_internal.h"
#include "vexo_sata.h"
#include "vexo_usb.h"
#include "vexo_usbdisk.h"
#include "vexo_usbno.h"
#include "vexousbdisk_int.h"
#include "vlib_lock.h"
#include "vexo_storage.h"
#include "vexo_usbbkp.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_proc.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

using vexo::Log;

// Records the error code through VLIBErrSet and returns -1, so a caller can fail in one statement
// with return Fail(code).
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// A device argument names a disk the way the status record does: at most 7
// characters, so it can never match another disk's cut name. A refusal
// sets 0x0D00.
bool GoodDev(const char* dev, const char* who) {
    if (dev && vexo::IsDiskName(dev)) return true;
    Log(LOG_ERR, "%s: parameter error", who);
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return false;
}

// True only when the record's on-line bit is set and its device field matches dev; the strncmp
// bound is the field size, so a field filled to the end without a terminator still compares
// correctly.
bool IsOnLine(const VEXOUSBBKPINFO& info, const char* dev) {
    return (info.flags & USB_BKP_STATUS_ONLINE) && strncmp(info.szDev, dev, sizeof info.szDev) == 0;
}

// The status record, for a call about the disk dev; false (code set) on a
// bad name or a failed read.
bool ReadStatusFor(const char* dev, VEXOUSBBKPINFO* info, const char* who) {
    if (!GoodDev(dev, who)) return false;
    // The record is zeroed first, so any field the read does not fill reads as zero, not as stack
    // garbage.
    memset(info, 0, sizeof *info);
    if (VEXOUSBGetBackupInfo(info) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOUSBGetBackupInfo() failed. szDevName=[%s]", who, __LINE__, dev);
        VLIBErrSet(VLIB_ERR_EXEC);
        return false;
    }
    return true;
}

// ---- Share list -------------------------------------------------------------

constexpr size_t kSlot = USBBKP_SHARE_SLOT;
// Each name costs one slot plus one pointer in the caller's buffer; this is long long so that
// multiplying it by a name count cannot overflow int before the INT_MAX check in PackNames.
constexpr long long kPerName = static_cast<long long>(kSlot + sizeof(char*));

// The whole value of a key of the main settings file; 1 with the value, 0
// when the key is absent, -1 when it cannot be read or is longer than limit
// bytes (terminator included).
int ReadKey(const char* key, long long limit, std::string* value) {
    // The first call passes no buffer and only asks for the size; zero (absent key) and negative
    // (error) results are passed straight back.
    const int need = VLIBFileGetKeyValue(SZF_VEXO_INFO, key, nullptr, 0, 0);
    if (need <= 0) return need;
    if (need > limit) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // The buffer starts zero-filled, so the copy stays terminated even if the second read writes
    // fewer bytes than the first call reported.
    std::vector<char> buf(size_t(need), '\0');
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, buf.data(), need, 0) <= 0) return -1;
    value->assign(buf.data());
    return 1;
}

// maxshares: a positive number of at most 5 digits; 0 or -1 otherwise.
long long MaxShares(const char* who) {
    std::string text;
    if (ReadKey(SZK_MAX_SHARES, INT_MAX, &text) <= 0) {
        Log(LOG_ERR, "%s: Cannot get key value of %s", who, SZK_MAX_SHARES);
        return -1;
    }
    long long n = 0;
    // The five-digit cap bounds n at 99999, which keeps maxShares * kSlot in the caller far from
    // overflow. For example, "12" gives 12, "0" passes the loop but returns 0, and "1a" clears ok
    // and returns 0.
    bool ok = !text.empty() && text.size() <= 5;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        else n = n * 10 + (c - '0');
    }
    if (!ok || n <= 0) {
        Log(LOG_ERR, "%s: %s=[%s] is not a positive number", who, SZK_MAX_SHARES, text.c_str());
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    return n;
}

// Splits on commas and drops empty pieces: "a,,b," gives {"a","b"} and "" gives no names. Because
// the loop runs while start <= size, the piece after the last comma is still taken; start = size +
// 1 then ends the loop.
std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The one layout of the caller's name array: a pointer per name from the
// start of the buffer and a 493-byte slot per name from its end. Sets
// *needed to the bytes all names take; packs them when a buffer is given.
int PackNames(const std::vector<std::string>& names, char** buf, int size, int* needed, const char* who) {
    // With three names, total is 3 * (kSlot + pointer size). It is checked against INT_MAX because
    // it is returned through an int.
    const long long total = kPerName * static_cast<long long>(names.size());
    if (total > INT_MAX) {
        Log(LOG_ERR, "%s: %zu shares do not fit a buffer", who, names.size());
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    for (const auto& n : names) {
        // A name must be shorter than its slot, because the slot also holds the terminator.
        if (n.size() >= kSlot) {
            Log(LOG_ERR, "%s: share name of %zu bytes does not fit its slot", who, n.size());
            return Fail(VLIB_ERR_BAD_PARAM);
        }
    }
    *needed = int(total);
    // A null buffer is a size query: *needed is set and the count is returned without writing
    // anything.
    if (!buf) return int(names.size());
    if (total > size) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    // Slots are carved backward from the end while pointers grow from the start, and total <= size
    // keeps the two areas apart. With 8-byte pointers and a 600-byte buffer, one name puts its
    // pointer in bytes 0-7 and its slot in bytes 107-599.
    char* end = reinterpret_cast<char*>(buf) + size;
    for (size_t i = 0; i < names.size(); ++i) {
        char* slot = end - (i + 1) * kSlot;
        memcpy(slot, names[i].c_str(), names[i].size() + 1);
        buf[i] = slot;
    }
    return int(names.size());
}

// A null entry never matches. The comparison ignores case over UTF-8 text, and b must not be null,
// which every caller checks first.
bool SameShare(const char* a, const char* b) { return a && VLIBUnicodeUTF8StrCaseCmp(a, b) == 0; }

}  // namespace

extern "C" {

// ---- Task and status ------------------------------------------------------------

int USBBKPIClearStatus(unsigned int bits) {
    // Passes 1 as the second argument, the same call MountHolder makes when it clears the
    // initiating bit.
    return VEXOUSBSetBackupInfoStatus(bits, 1);
}

// A non-zero how sends SIGUSR1 and zero sends SIGUSR2. The function returns 0 both when the signal
// is sent and when no live task is found, and it does not wait for the task to stop.
int USBBKPCancelTask(int how) {
    // No pid file: no task runs, and a running flag left behind is stale.
    if (access(vexo::Path(SZF_USBBKP_PID).c_str(), R_OK) != 0) {
        USBBKPIClearStatus(USB_BKP_STATUS_RUNNING);
        return 0;
    }
    const int pid = VLIBFileReadPid(SZF_USBBKP_PID);
    if (pid < 0) {
        Log(LOG_ERR, "%s(%d): failed to open pid file(errno=%d)", __func__, __LINE__, errno);
        return Fail(VLIB_ERR_OPEN);
    }
    if (pid <= 0) {
        Log(LOG_ERR, "%s(%d): pid <= 0!!", __func__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // Pid 1 is init, never the backup task.
    if (pid < 2) {
        Log(LOG_ERR, "%s(%d): pid %d is not the backup task", __func__, __LINE__, pid);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // Signal 0 only probes whether the process exists. EPERM means it exists but belongs to
    // another user, so the code goes on to signal it; any other error means it is gone, and the
    // running bit is cleared.
    if (vexo::plat::Kill(pid, 0) != 0 && errno != EPERM) {
        USBBKPIClearStatus(USB_BKP_STATUS_RUNNING);
        return 0;
    }
    const int sig = how ? SIGUSR1 : SIGUSR2;
    if (vexo::plat::Kill(pid, sig) != 0) {
        Log(LOG_ERR, "%s(%d): failed to send signal %d to pid %d (errno=%d)", __func__, __LINE__, sig, pid,
            errno);
        return Fail(VLIB_ERR_SYSCALL);
    }
    return 0;
}

int USBBKPIsBackingUp(const char* szDevName) {
    VEXOUSBBKPINFO info;
    if (!ReadStatusFor(szDevName, &info, __func__)) return -1;
    // && binds tighter than ?:, so the result is 1 only when dev is the on-line disk and the
    // running bit is set; it is -1 on a bad name or a failed read.
    return IsOnLine(info, szDevName) && (info.flags & USB_BKP_STATUS_RUNNING) ? 1 : 0;
}

// Returns 0 unchanged when dev is not the on-line disk or when a set is refused because a backup
// runs, just as it does on success; re-read the status to learn whether the bit actually changed.
int USBBKPSetFormatting(const char* szDevName, int on) {
    VEXOUSBBKPINFO info;
    if (!ReadStatusFor(szDevName, &info, __func__)) return -1;
    if (!IsOnLine(info, szDevName)) return 0;
    if (!on) {
        info.flags &= ~unsigned(USB_BKP_STATUS_FORMATTING);
    } else {
        // A running backup keeps its disk: the format must wait for it.
        if (info.flags & USB_BKP_STATUS_RUNNING) return 0;
        info.flags |= USB_BKP_STATUS_FORMATTING;
    }
    // Only the flags mask is written, so the device field of the shared record stays as read.
    if (VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOUSBSetBackupInfoEx() failed. szDevName=[%s]", __func__, __LINE__, szDevName);
        return Fail(VLIB_ERR_EXEC);
    }
    return 0;
}

int USBBKPIsAnyBackupDiskOnLine(char* szName, int cbName) {
    // At least 8 bytes are required: a disk name of up to 7 characters plus its terminator.
    if (!szName || cbName <= 7) {
        Log(LOG_ERR, "%s(%d): Wrong usage. len = %d", __func__, __LINE__, cbName);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBGetBackupInfo(&info) < 0) {
        Log(LOG_ERR, "%s(%d): VEXOUSBGetBackupInfo() failed.", __func__, __LINE__);
        return Fail(VLIB_ERR_EXEC);
    }
    if (!(info.flags & USB_BKP_STATUS_ONLINE)) return 0;
    // strnlen is bounded by the field size because the field need not hold a terminator.
    const std::string name(info.szDev, strnlen(info.szDev, sizeof info.szDev));
    // The record is shared with other programs: hand out only a disk name.
    if (!vexo::IsDiskName(name)) {
        Log(LOG_ERR, "%s(%d): the status record names no disk [%s]", __func__, __LINE__, name.c_str());
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // IsDiskName has capped the name at 7 characters, so the copy, with size + 1 including the
    // terminator, fits the 8 or more bytes checked above.
    memcpy(szName, name.c_str(), name.size() + 1);
    return 1;
}

// ---- Share list -------------------------------------------------------------------

int USBBKPGetBackupShares(char** pszList, int cbSize, int* pcbNeeded) {
    // pcbNeeded is always required. A null list means a size query and needs cbSize 0, while a
    // non-null list needs a positive size.
    if (!pcbNeeded || (!pszList && cbSize != 0) || (pszList && cbSize <= 0)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        *pcbNeeded = 0;
        const long long maxShares = MaxShares(__func__);
        if (maxShares <= 0) return -1;
        std::string text;
        // The value may be at most maxShares slots long; with maxshares 10 it may take 10 * kSlot
        // bytes. An absent key (got 0) is not an error: the empty text yields no names, and the
        // call returns 0 with *pcbNeeded 0.
        const int got = ReadKey(SZK_USBBKP_SHARES, maxShares * static_cast<long long>(kSlot), &text);
        if (got < 0) {
            Log(LOG_ERR, "%s: Key %s doesn't be defined or no value is assigned to key", __func__,
                SZK_USBBKP_SHARES);
            return -1;
        }
        return PackNames(SplitNames(text), pszList, cbSize, pcbNeeded, __func__);
    } catch (...) {
        Log(LOG_ERR, "%s: Cannot alloc memory for pszUSBBKPShares", __func__);
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Null and empty entries are skipped, which is how blanked entries drop out of the list.
// cbElements 0 stores an empty value. Every name is checked before the single write, so one bad
// name leaves the stored list untouched.
int USBBKPSetBackupShares(char** pszList, int cbElements) {
    if (!pszList || cbElements < 0) {
        Log(LOG_ERR, "%s: pszList shouldn't be NULL", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        std::string joined;
        for (int i = 0; i < cbElements; ++i) {
            const char* name = pszList[i];
            if (!name || !*name) continue;
            // A comma or a quote would change the list for every later reader.
            if (!BlVLIBIsShareName(name)) {
                Log(LOG_ERR, "%s: [%s] is not a share name", __func__, name);
                return Fail(VLIB_ERR_BAD_PARAM);
            }
            if (!joined.empty()) joined += ',';
            joined += name;
        }
        // The names are stored as one comma-joined value; only the sign of the setter's result is
        // used.
        return VEXOINFOSetKeyValue(SZK_USBBKP_SHARES, joined.c_str()) < 0 ? -1 : 0;
    } catch (...) {
        Log(LOG_ERR, "%s: malloc() failed", __func__);
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Only the first case-insensitive match is removed. When nothing matches, the function returns 0
// without writing. The entries must be writable, because the match is blanked in place.
int USBBKPDeleteBackupShare(char** pszList, int cbElements, const char* szDeleteShare) {
    if (!pszList) {
        Log(LOG_ERR, "%s: pszList shouldn't be NULL", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (!szDeleteShare) {
        Log(LOG_ERR, "%s: szDeleteShare shouldn't be NULL", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (cbElements <= 0) {
        Log(LOG_ERR, "%s: cbElements should be greater than 0", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    for (int i = 0; i < cbElements; ++i) {
        if (!SameShare(pszList[i], szDeleteShare)) continue;
        // Blanked in the caller's array too, so that a later call on the same
        // array does not write the share back.
        const char first = pszList[i][0];
        pszList[i][0] = '\0';
        if (USBBKPSetBackupShares(pszList, cbElements) < 0) {
            pszList[i][0] = first;
            Log(LOG_ERR, "USBBKPSetBackupShares() failed cbElement = %d", cbElements);
            return -1;
        }
        return 0;
    }
    return 0;
}

// The matching entry points at szNewShare only while the list is written and is then restored
// whatever the result, unlike Delete, which leaves its blank. The new name passes through the
// share-name check in USBBKPSetBackupShares. cbElements 0 returns 0 without a write.
int USBBKPRenameBackupShare(char** pszList, int cbElements, const char* szOldShare, const char* szNewShare) {
    if (!pszList) {
        Log(LOG_ERR, "%s: pszList shouldn't be NULL", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (!szOldShare || !szNewShare) {
        Log(LOG_ERR, "%s: szOldShare shouldn't be NULL", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (cbElements < 0) {
        Log(LOG_ERR, "%s: cbElements should be grater than 0", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    for (int i = 0; i < cbElements; ++i) {
        if (!SameShare(pszList[i], szOldShare)) continue;
        char* const old = pszList[i];
        pszList[i] = const_cast<char*>(szNewShare);
        const int rc = USBBKPSetBackupShares(pszList, cbElements);
        pszList[i] = old;
        return rc;
    }
    return 0;
}

}  // extern "C"

// ---- Hot plug of backup disks --------------------------------------------------

namespace {

namespace ud = vexo::usbdisk;
// Takes the USB id map lock exclusively without blocking; the FileLock in USBBKPHotPlugIn pairs it
// with VLIB_LOCK_TIMEOUT.
constexpr unsigned kLockTake = VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB;
// Indexed by the fsIndex that callers pass; FsName maps any index outside 0-3 to "".
const char* const kBkpFs[] = {"reiserfs", "vfat", "ext3", "ntfs"};

// Read-modify-write that clears the on-line, running and initiating bits. A failed read or write
// is ignored, and the device field is kept because only the flags mask is written.
void WriteOffLine() {
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBGetBackupInfo(&info) < 0) return;
    info.flags &= ~unsigned(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_INITIATING);
    VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS);
}

const char* FsName(int fsIndex) { return fsIndex >= 0 && fsIndex <= 3 ? kBkpFs[fsIndex] : ""; }

// Mounts dev as the on-line backup disk; on failure the role is given up.
int MountHolder(const std::string& dev, int fsIndex, int number, const char* fn) {
    int n = 0;
    if (VEXOUSBBackupVolMount(dev.c_str(), FsName(fsIndex), 1, &n, number) < 0) {
        Log(LOG_ERR, "%s: failed to VEXOUSBBackupVolMount. Set %s off-line.", fn, dev.c_str());
        WriteOffLine();
        return -1;
    }
    if (VEXOUSBSetBackupInfoStatus(USB_BKP_STATUS_INITIATING, 1) < 0) {
        Log(LOG_ERR, "%s: failed to VEXOUSBSetBackupInfoStatus. clear the USB_BKP_STATUS_INITIATING bit of %s.", fn,
            dev.c_str());
        return -2;
    }
    return 0;
}

// A disk of no current set stays unmounted but keeps a share number.
void LeaveUnmounted(const std::string& dev, const char* fn) {
    VEXOUSBVOLINFO info;
    int n = 0;
    // Short-circuit: a postfix number is registered only when the volume info cannot be read, and
    // only a failure of both calls is logged.
    if (VEXODiskUSBDevGetVolInfo(dev.c_str(), &info) < 0 &&
        VEXOUSBRegisterPostFixNumberEx(dev.c_str(), &n, nullptr, 0, 0) < 0)
        Log(LOG_ERR, "%s: failed to VEXOUSBRegisterPostFixNumberEx for %s.", fn, dev.c_str());
}

// Must be called with the id map lock held; the caller writes "success" for dev afterwards. The
// order is: mark dev as applying, record its bus path and GUID, read the status, then either leave
// dev unmounted or make it the on-line disk.
int HotPlugInLocked(const std::string& dev, const char* busPath, const char* guid, const USBBKPUBDI* ubdi,
                    int fsIndex, int number) {
    const char* fn = "USBBKPHotPlugIn";
    // The result of the "init" mark is not checked, unlike the two table writes after it.
    VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, dev.c_str(), "init", "%s=\"%s\"\n");
    if (VLIBFileSetKeyValue(SZF_USB_TAB, dev.c_str(), busPath, "%s=\"%s\"\n") < 0) {
        Log(LOG_ERR, "%s(%d): set %s [%s=%s] failed(0X%X).", fn, __LINE__, SZF_USB_TAB, dev.c_str(), busPath,
            unsigned(VLIBErrGet()));
        return -1;
    }
    if (VLIBFileSetKeyValue(SZF_USB_GUID_TAB, dev.c_str(), guid, "%s=\"%s\"\n") < 0) {
        Log(LOG_ERR, "CM: set %s [%s=%s] failed(0X%X).", SZF_USB_GUID_TAB, dev.c_str(), guid, unsigned(VLIBErrGet()));
        return -1;
    }
    VEXOUSBBKPINFO status;
    memset(&status, 0, sizeof status);
    if (VEXOUSBGetBackupInfo(&status) < 0) {
        Log(LOG_ERR, "%s: VEXOUSBGetBackupInfo() failed", fn);
        return -1;
    }
    std::string prev;
    if (status.flags & USB_BKP_STATUS_ONLINE) {
        char local[USBBKP_BKPID_SIZE + 1] = {0};
        if (USBBKPGetBkpIDFromLocal(local, sizeof local) < 0) return -1;
        // Another disk is already on line. If dev carries a different backup id, it only gets a
        // share number.
        if (!ud::SameBkpId(local, ubdi->szBkpID)) {
            LeaveUnmounted(dev, fn);
            return 0;
        }
        // The ids match but a backup is running on the current holder, so dev's own id is erased
        // on disk and dev is left unmounted.
        if (status.flags & USB_BKP_STATUS_RUNNING) {
            ud::ClearBackupId(dev, fn);
            LeaveUnmounted(dev, fn);
            return 0;
        }
        prev = ud::BackupHolder(status);
    }
    // SetBackupOnLine rewrites the whole record for dev before the old holder is unmounted.
    if (ud::SetBackupOnLine(dev) < 0) return -1;
    // A re-plug of the same disk keeps its mount; only a different previous holder is unmounted.
    if (!prev.empty() && prev != dev) ud::UnmountBackupHolder(prev);
    const int rc = MountHolder(dev, fsIndex, number, fn);
    // On a failed mount, when there was a previous holder, the role goes to another disk;
    // Alternative skips dev itself.
    if (rc == -1 && !prev.empty()) USBBKPSetAlternativeBkpDisk(dev.c_str());
    // The -2 result of MountHolder is reported as plain -1.
    return rc < 0 ? -1 : 0;
}

int Alternative(const std::string& departed) {
    const char* fn = "USBBKPSetAlternativeBkpDisk";
    int needed = 0;
    // The first call only learns the buffer size; the buffer then gets room for one more pointer
    // beyond what was reported.
    const int count = VEXOUSBDevEnum(VEXO_USBENUM_DISK, nullptr, 0, &needed);
    if (count < 0) {
        Log(LOG_ERR, "%s: failed to VEXOUSBDevEnum(0X%X)[1].", fn, unsigned(VLIBErrGet()));
        return -1;
    }
    std::vector<char> buf(size_t(needed) + sizeof(char*));
    char** names = reinterpret_cast<char**>(buf.data());
    // With no disks the second call is skipped, n stays 0, and the code falls through to the SATA
    // handler.
    const int n = count ? VEXOUSBDevEnum(VEXO_USBENUM_DISK, names, int(buf.size()), &needed) : 0;
    // On failure n is negative, so the loop does not run and the SATA handler is tried.
    if (n < 0) Log(LOG_ERR, "%s: failed to VEXOUSBDevEnum(0X%X)[2].", fn, unsigned(VLIBErrGet()));
    for (int i = 0; i < n; ++i) {
        const std::string cand = names[i];
        USBBKPUBDI ubdi;
        int fsIndex = 0;
        // The candidate is skipped when it is the departed disk, is not a disk name, or is not a
        // backup disk by USBBKPIsDevBkpDisk.
        if (cand == departed || !vexo::IsDiskName(cand) || USBBKPIsDevBkpDisk(cand.c_str(), &ubdi, &fsIndex) != 0)
            continue;
        // Only the first backup disk found is tried.
        VEXOUSBVOLINFO info;
        // The departed disk is unmounted first when it is still mounted, and the number taken from
        // its description is released when it is positive.
        bool ok = VEXODiskUSBDevGetVolInfo(departed.c_str(), &info) == 0;
        if (ok && info.szMountPoint[0]) {
            const int num = ud::NumberOfDescription(info.szDescription);
            ok = VEXOUSBVolUnMount(departed.c_str(), 0) == 0 && (num <= 0 || VEXOIModifyUSBUsedList(num, 0) == 0);
        }
        // Any failing step breaks out of the loop and falls back to the SATA handler; full success
        // returns 0 without it.
        if (ok && ud::SetBackupOnLine(cand) == 0 && MountHolder(cand, fsIndex, 0, fn) == 0) return 0;
        break;
    }
    return VEXOSATASetAlternativeBkpDisk(departed.c_str());
}

// Gives up the role of dev when it holds it, then hands the role on.
int GiveUpRole(const std::string& dev, const VEXOUSBBKPINFO& read, const char* fn) {
    // Works on a copy, so the caller's record stays as read.
    VEXOUSBBKPINFO info = read;
    if (!(info.flags & USB_BKP_STATUS_ONLINE) || ud::BackupHolder(info) != dev) return 0;
    info.flags &= ~unsigned(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING);
    memset(info.szDev, 0, sizeof info.szDev);
    if (VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS | USB_BKP_MASK_DEV) < 0) return -1;
    if (USBBKPSetAlternativeBkpDisk(dev.c_str()) < 0) Log(LOG_ERR, "%s: failed to set alternative backup disk.", fn);
    return 0;
}

}  // namespace

extern "C" {

int USBBKPHotPlugIn(const char* szDev, const char* szBusPath, const char* szGuid, const USBBKPUBDI* pUbdi,
                    int fsIndex, int number) {
    std::string dev;
    if (!szDev || !szBusPath || !szGuid || !pUbdi || !ud::DevName(szDev, &dev)) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // Caps the GUID at 63 characters and the bus path at ud::kBusPathMax before either is written
    // to a table.
    if (!ud::AgentTextOk(szGuid, 63) || !ud::AgentTextOk(szBusPath, ud::kBusPathMax)) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", __func__, __LINE__);
        return Fail(VLIB_ERR_LOCK);
    }
    // Stays -1 when HotPlugInLocked throws.
    int rc = -1;
    try {
        rc = HotPlugInLocked(dev, szBusPath, szGuid, pUbdi, fsIndex, number);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    }
    // Every path after the lock ends here.
    VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, dev.c_str(), "success", "%s=\"%s\"\n");
    // A failed release turns any result into -1 with the unlock code.
    if (lock.Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    return rc;
}

// Cancels a running backup when dev is the holder, unmounts dev through the SATA or USB path, and
// then, for the holder, clears its status bits and hands the role on. A failed status read treats
// dev as an ordinary disk.
int USBBKPHotPullOutEx(const char* szDev, int isSata) {
    std::string dev;
    if (!szDev || !ud::DevName(szDev, &dev)) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        bool holder = false, cancelled = false;
        if (VEXOUSBGetBackupInfo(&info) < 0)
            Log(LOG_ERR, "%s: VEXOUSBGetBackupInfo() failed", __func__);
        else
            holder = IsOnLine(info, dev.c_str());
        if (holder && (info.flags & USB_BKP_STATUS_RUNNING)) {
            // how = 1 sends SIGUSR1; the unmount that follows does not wait for the task.
            USBBKPCancelTask(1);
            cancelled = true;
        }
        // The unmount result is what the function returns unless a later status step fails with
        // -1.
        int rc = (isSata ? VEXOSATAUnMount(dev.c_str()) : VEXOUSBUnMount(dev.c_str())) < 0 ? -1 : 0;
        if (!holder) {
            Log(LOG_ERR, "USB disk is polled out.");
            return rc;
        }
        Log(LOG_ERR, "USB backup disk is polled out.");
        // What the task wrote while it stopped survives.
        if (cancelled && VEXOUSBGetBackupInfo(&info) < 0) return -1;
        // The device field is kept, since only the flags mask is written back.
        info.flags &= ~unsigned(USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_RUNNING | USB_BKP_STATUS_FORMATTING |
                                USB_BKP_STATUS_INITIATING);
        if (VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS) < 0) return -1;
        if (USBBKPSetAlternativeBkpDisk(dev.c_str()) < 0)
            Log(LOG_ERR, "%s: failed to set alternative backup disk.", __func__);
        return rc;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Treats the device as a USB disk, not SATA.
int USBBKPHotPullOut(const char* szDev) { return USBBKPHotPullOutEx(szDev, 0); }

// Normalizes the name with ud::DevName and turns allocation failures in Alternative into an error
// code.
int USBBKPSetAlternativeBkpDisk(const char* szDeparted) {
    std::string departed;
    if (!szDeparted || !ud::DevName(szDeparted, &departed)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return Alternative(departed);
    } catch (...) {
        Log(LOG_ERR, "%s: out of memory.", __func__);
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// present 0 gives up dev's role. Otherwise dev becomes the on-line disk only when it is a backup
// disk and no disk is on line yet.
int USBBKPChangeStatus(const char* szDev, int present) {
    if (!GoodDev(szDev, __func__)) return -1;
    try {
        USBBKPUBDI ubdi;
        int fsIndex = 0;
        const bool backupDisk = USBBKPIsDevBkpDisk(szDev, &ubdi, &fsIndex) == 0;
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        if (VEXOUSBGetBackupInfo(&info) < 0) return -1;
        if (present == 0) return GiveUpRole(szDev, info, __func__);
        if (!backupDisk || (info.flags & USB_BKP_STATUS_ONLINE)) return 0;
        // The running bit is cleared and the initiating bit is left as read.
        info.flags = (info.flags | USB_BKP_STATUS_ONLINE) & ~unsigned(USB_BKP_STATUS_RUNNING);
        memset(info.szDev, 0, sizeof info.szDev);
        // GoodDev has capped szDev at 7 characters, the width the record keeps for a name.
        memcpy(info.szDev, szDev, strlen(szDev));
        return VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS | USB_BKP_MASK_DEV) < 0 ? -1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Same as a USBBKPChangeStatus call with present 0, but without probing whether dev is a backup
// disk.
int USBBKPCleanStatus(const char* szDev) {
    if (!GoodDev(szDev, __func__)) return -1;
    try {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        if (VEXOUSBGetBackupInfo(&info) < 0) return -1;
        return GiveUpRole(szDev, info, __func__);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"

std::string vexo::usbdisk::BackupHolder(const VEXOUSBBKPINFO& info) {
    // Bounded by the field size, since a full field has no terminator.
    return std::string(info.szDev, strnlen(info.szDev, sizeof info.szDev));
}

bool vexo::usbdisk::SameBkpId(const char* local, const char* disk) {
    // An empty local id never matches, not even an empty id on the disk. At most USBBKP_BKPID_SIZE
    // bytes are compared.
    return strnlen(local, USBBKP_BKPID_SIZE) > 0 && strncmp(local, disk, USBBKP_BKPID_SIZE) == 0;
}

// Builds a fresh record in which every field except the flags and device is zero, and writes it
// with USB_BKP_MASK_ALL. The name is cut one byte short of the field so a terminator remains.
int vexo::usbdisk::SetBackupOnLine(const std::string& dev) {
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    info.flags = USB_BKP_STATUS_ONLINE | USB_BKP_STATUS_INITIATING;
    memcpy(info.szDev, dev.c_str(), std::min(dev.size(), sizeof info.szDev - 1));
    return VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_ALL);
}

void vexo::usbdisk::ClearBackupId(const std::string& dev, const char* fn) {
    USBBKPUBDI onDisk;
    // When the disk's info cannot be read, a fresh record holding only the magic is written
    // instead. Then the id is emptied; a failed write is only logged.
    if (USBBKPGetUBDIFromDev(dev.c_str(), &onDisk) < 0) {
        memset(&onDisk, 0, sizeof onDisk);
        memcpy(onDisk.szMagic, USBBKP_UBDI_MAGIC, sizeof USBBKP_UBDI_MAGIC);
    }
    onDisk.szBkpID[0] = '\0';
    if (USBBKPSetUBDIToDev(dev.c_str(), &onDisk) < 0)
        Log(LOG_ERR, "%s(%d): clearing the backup id of %s failed", fn, __LINE__, dev.c_str());
}
