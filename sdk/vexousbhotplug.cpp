// USB disk hot plug and unplug as the hot-plug agent reports them, and the
// start-up mount of everything the agent found already plugged in.
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../platform/platform.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_print.h"
#include "vexo_storage.h"
#include "vexo_usb.h"
#include "vexo_usbbkp.h"
#include "vexo_usbcopy.h"
#include "vexo_usbdisk.h"
#include "vexo_usbno.h"
#include "vexousbdisk_int.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

namespace {

using vexo::Log;
namespace ud = vexo::usbdisk;

// Every entry point in this file passes this flag set to vexo::FileLock, and vexousbno.cpp uses
// the same value, so mounts, unmounts, batch mounts and number map writes all contend for the one
// USB id map lock.
constexpr unsigned kLockTake = VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB;
// Only UnMount passes this wait to the lock; the other lock sites here pass VLIB_LOCK_TIMEOUT.
constexpr int kUnplugWait = 510;
// MountEx tries the lock at attempts 0 through 100, which is 101 tries, and fails with
// VLIB_ERR_LOCK when attempt reaches 101.
constexpr int kMaxAttempts = 100;
constexpr int kMaxDisks = 20;  // a disk key is skipped once this many are mounted
constexpr long kEvMounted = 0x12300001, kEvUnmounted = 0x12300002, kEvUnmountFailed = 0x12300003;
// Layout of every table line written here: the key, '=', then the value in double quotes, which is
// why AgentTextFits refuses '=' and '"' in text from the agent.
constexpr const char* kFormat = "%s=\"%s\"\n";

// Every exported call here fails with -1, and callers read the cause back with VLIBErrGet.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// These deleters let unique_ptr free the library's hash and list on every return path, including a
// thrown exception.
struct HashFree {
    void operator()(VLIBSZHASH* h) const { VLIBSzHashFree(h); }
};
struct ListFree {
    void operator()(VLIBSZLIST* l) const { VLIBSzListFree(l); }
};


// The agent's bus path is parsed in a copy: the device reader cuts it.
bool Present(const std::string& busPath) {
    // The vector is built from the string's characters only, so the terminator has to be pushed by
    // hand.
    std::vector<char> copy(busPath.begin(), busPath.end());
    copy.push_back('\0');
    VEXOUSBDEVINFO info;
    memset(&info, 0, sizeof info);
    // Only the return code matters: the info that is filled in is thrown away.
    return VEXOUSBDevBusnoGetInfo(copy.data(), &info) == 0;
}

std::vector<std::string> ListedDisks() {
    std::vector<std::string> out;
    int needed = 0;
    // The first call has no buffer and only reports the needed byte count; a count of zero or less
    // returns an empty list without a second call.
    const int count = VEXOUSBDevEnum(VEXO_USBENUM_DISK, nullptr, 0, &needed);
    if (count <= 0) return out;
    // The second call fills one byte block that is read back as an array of name pointers, sized
    // at the reported need plus one pointer.
    std::vector<char> buf(size_t(needed) + sizeof(char*));
    char** names = reinterpret_cast<char**>(buf.data());
    const int n = VEXOUSBDevEnum(VEXO_USBENUM_DISK, names, int(buf.size()), &needed);
    // Names are copied into strings so nothing points into buf after it is freed on return.
    for (int i = 0; i < n; ++i) out.emplace_back(names[i]);
    return out;
}

bool Listed(const std::string& dev) {
    char buf[256] = {0};
    // A device counts as listed only when its key in the USB table yields a value longer than
    // zero.
    return VLIBFileGetKeyValue(SZF_USB_TAB, dev.c_str(), buf, sizeof buf, 0) > 0;
}

int UnMount(const std::string& dev) {
    // If the lock cannot be taken within the unplug wait, the call fails with VLIB_ERR_LOCK before
    // any table or volume is touched.
    vexo::FileLock lock(kLockTake, kUnplugWait);
    if (!lock.Held()) {
        Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", "VEXOUSBUnMount", __LINE__);
        return Fail(VLIB_ERR_LOCK);
    }
    int rc = 0;
    bool mounted = false;
    VEXOUSBVOLINFO info;
    if (VEXODiskUSBDevGetVolInfo(dev.c_str(), &info) < 0) {
        Log(LOG_ERR, "%s:#%d: VEXODiskUSBDevGetVolInfo %s failed. (0x%X)", "VEXOUSBUnMount", __LINE__, dev.c_str(),
            unsigned(VLIBErrGet()));
        rc = -1;
    } else if (info.szMountPoint[0]) {
        mounted = true;
        rc = VEXOUSBVolUnMount(dev.c_str(), 1);
        if (rc == 0) {
            VEXOLogSet(1, 1, kEvUnmounted, info.szDescription, "", "", "");
        } else {
            VEXOLogSet(1, 1, kEvUnmountFailed, info.szDescription, "", "", "");
            Log(LOG_ERR, "%s:#%d: unmount usb disk %s failed. (0X%X)", "VEXOUSBUnMount", __LINE__, dev.c_str(),
                unsigned(VLIBErrGet()));
        }
    } else {
        // An unmounted disk may still hold a share number taken from its description; it is
        // dropped from the used list so the number can be chosen again, and n <= 0 skips this
        // step.
        const int n = ud::NumberOfDescription(info.szDescription);
        if (n > 0 && VEXOIModifyUSBUsedList(n, 1) < 0) {
            Log(LOG_ERR, "%d:VEXOIModifyUSBUsedList remove %d failed. ", __LINE__, n);
            rc = -1;
        }
    }
    // Both table lines are removed whatever happened above, so a failed unmount still takes the
    // device out of the tables; any failure here sets rc to -1.
    bool removed = true;
    if (VLIBFileRemoveLines(SZF_USB_TAB, dev.c_str()) < 0) {
        Log(LOG_ERR, "Remove %s [%s] failed. (0x%X)", SZF_USB_TAB, dev.c_str(), unsigned(VLIBErrGet()));
        rc = -1;
        removed = false;
    }
    if (VLIBFileRemoveLines(SZF_USB_GUID_TAB, dev.c_str()) < 0) {
        Log(LOG_ERR, "remove %s [%s] failed (0x%X).", SZF_USB_GUID_TAB, dev.c_str(), unsigned(VLIBErrGet()));
        rc = -1;
        removed = false;
    }
    // For a disk that was not mounted, the unmount event is logged here, and only once both lines
    // are gone; a mounted disk already logged its event above.
    if (removed && !mounted && info.szDescription[0]) VEXOLogSet(1, 1, kEvUnmounted, info.szDescription, "", "", "");
    // A failed release returns VLIB_ERR_UNLOCK in place of rc.
    if (lock.Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    return rc;
}

// The file systems tried in order, and what follows a successful mount.
void TryMounts(const std::string& dev, int number) {
    // The first file system that mounts ends the loop, so the order decides which type a disk that
    // several could read ends up as.
    static const char* const kOrder[] = {"ext3", "reiserfs", "ntfs", "vfat"};
    for (const char* fs : kOrder) {
        int n = 0;
        if (VEXOUSBVolMountEx(dev.c_str(), fs, 1, &n, number) < 0) continue;
        // For ext3 and reiserfs, a successful mount is final even without volume facts; no size
        // check and no copy task follow.
        const bool linuxFs = strcmp(fs, "ext3") == 0 || strcmp(fs, "reiserfs") == 0;
        VEXOUSBVOLINFO info;
        const bool facts = VEXODiskUSBDevGetVolInfo(dev.c_str(), &info) == 0;
        if (linuxFs) {
            if (facts)
                VEXOLogSet(1, 1, kEvMounted, info.szDescription, info.szShare, "", "");
            else
                Log(LOG_ERR, "%s:#%d: VEXODiskUSBDevGetVolInfo after mounted %s failed. (0X%X)", "VEXOUSBMountEx",
                    __LINE__, dev.c_str(), unsigned(VLIBErrGet()));
            return;
        }
        // An ntfs or vfat mount counts only when the volume reports a positive total size; then
        // the mounted event is logged, and a copy task starts if the device is at the front port.
        if (facts && info.llTotal > 0) {
            VEXOLogSet(1, 1, kEvMounted, info.szDescription, info.szShare, "", "");
            VEXOUSBDEVINFO devInfo;
            memset(&devInfo, 0, sizeof devInfo);
            if (VEXOUSBDevGetInfo(dev.c_str(), &devInfo) == 0 && USBCOPYIsDeviceAtFrontPort(&devInfo) == 1)
                USBCOPYStartTask(dev.c_str(), &info);
        } else if (strcmp(fs, "ntfs") == 0) {
            Log(LOG_ERR, "%s:#%d: VEXODiskUSBDevGetVolInfo after mounted %s failed. (0X%X)", "VEXOUSBMountEx",
                __LINE__, dev.c_str(), unsigned(VLIBErrGet()));
        } else {
            Log(LOG_ERR, "%s:#%d: VEXODiskUSBDevGetVolInfo after mounted %s failed.", "VEXOUSBMountEx", __LINE__,
                dev.c_str());
        }
        return;
    }
    // Reached only after all four file system types have failed to mount.
    Log(LOG_ERR, "%s:#%d: mount usb disk %s failed. (0X%X)", "VEXOUSBMountEx", __LINE__, dev.c_str(),
        unsigned(VLIBErrGet()));
    VEXOUSBDEVINFO devInfo;
    memset(&devInfo, 0, sizeof devInfo);
    if (VEXOUSBDevGetInfo(dev.c_str(), &devInfo) == 0) {
        // Without a mountable file system the disk keeps a number and can be formatted.
        int n = 0;
        // The number chosen here is not used further; a failed registration is only logged.
        if (VEXOUSBRegisterPostFixNumber(dev.c_str(), &n, nullptr, 0) < 0)
            Log(LOG_ERR, "%s:#%d: VEXOUSBRegisterPostFixNumber after cannot mount failed", "VEXOUSBMountEx",
                __LINE__);
    } else {
        Log(LOG_ERR, "%s:#%d:VEXOUSBDevGetInfo(%s) failed. The device may be removed. (0X%X)", "VEXOUSBMountEx",
            __LINE__, dev.c_str(), unsigned(VLIBErrGet()));
    }
}

int MountEx(const std::string& dev, const std::string& busPath, const std::string& guid, int number) {
    const char* fn = "VEXOUSBMountEx";
    // The disk must still be known to the kernel before any table is written.
    if (!Present(busPath)) {
        Log(LOG_ERR, "%s(%d) USB storage device %s is not in kernel.\n", "sdk/vexousbhotplug", __LINE__, dev.c_str());
        return Fail(VLIB_ERR_USB_ABSENT);
    }
    // A disk counts as pulled out only when its line went, so the rounds end.
    const size_t rounds = ListedDisks().size() + 1;
    // Worked case: with 2 listed disks, rounds is 3, so VEXOUSBIPullOutVanished runs at most 3
    // times with a one-second pause between runs, and the loop stops early on a run that returns
    // 0.
    for (size_t round = 0;; ++round) {
        const int r = VEXOUSBIPullOutVanished();
        if (r < 0) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        if (r == 0 || round + 1 >= rounds) break;
        vexo::plat::SleepMs(1000);
    }
    std::optional<vexo::FileLock> lock;
    for (int attempt = 0;; ++attempt) {
        // Presence is checked again on every lock attempt, so a disk pulled out while we wait ends
        // the retries with VLIB_ERR_USB_ABSENT rather than VLIB_ERR_LOCK.
        if (!Present(busPath)) {
            Log(LOG_ERR, "%s(%d) USB storage device %s is not in kernel.\n", "sdk/vexousbhotplug", __LINE__,
                dev.c_str());
            return Fail(VLIB_ERR_USB_ABSENT);
        }
        if (attempt > kMaxAttempts) {
            Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", fn, __LINE__);
            return Fail(VLIB_ERR_LOCK);
        }
        // Each attempt builds a fresh lock; a lock that was not taken is reset before the next
        // try.
        lock.emplace(kLockTake, VLIB_LOCK_TIMEOUT);
        if (lock->Held()) break;
        lock.reset();
    }
    int rc = 0;
    // The applying table is set to "init" before the writes and to "success" afterwards, and
    // "success" is written whether or not the writes or the mount worked.
    VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, dev.c_str(), "init", kFormat);
    // The GUID line is written only after the bus path line succeeds, and mounting runs only when
    // both have been written.
    if (VLIBFileSetKeyValue(SZF_USB_TAB, dev.c_str(), busPath.c_str(), kFormat) < 0) {
        Log(LOG_ERR, "%s(%d): set %s [%s=%s] failed(0X%X).", fn, __LINE__, SZF_USB_TAB, dev.c_str(), busPath.c_str(),
            unsigned(VLIBErrGet()));
        rc = -1;
    } else if (VLIBFileSetKeyValue(SZF_USB_GUID_TAB, dev.c_str(), guid.c_str(), kFormat) < 0) {
        Log(LOG_ERR, "CM: set %s [%s=%s] failed(0X%X).", SZF_USB_GUID_TAB, dev.c_str(), guid.c_str(),
            unsigned(VLIBErrGet()));
        rc = -1;
    }
    // TryMounts returns nothing, so a disk that fails every file system still leaves MountEx
    // returning 0.
    if (rc == 0) TryMounts(dev, number);
    VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, dev.c_str(), "success", kFormat);
    if (lock->Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    return rc;
}

// "busPath,guid" of a usbinfoall line.
bool SplitValue(const char* value, std::string* busPath, std::string* guid) {
    // The split is at the first comma, so any later commas stay in the GUID. For example,
    // "1-1.2,ABC" gives bus path "1-1.2" and GUID "ABC"; a value without a comma is refused.
    const char* comma = strchr(value, ',');
    if (!comma) return false;
    busPath->assign(value, size_t(comma - value));
    guid->assign(comma + 1);
    return true;
}

// One disk of the batch: the backup plug-in or the ordinary one.
int PlugDisk(const std::string& dev, const std::string& busPath, const std::string& guid, int n, bool known) {
    USBBKPUBDI ubdi;
    int fsIndex = 0;
    // The backup disk check comes first, and the file system index it reports is handed on to the
    // backup plug-in.
    if (USBBKPIsDevBkpDisk(dev.c_str(), &ubdi, &fsIndex) == 0) {
        if (known)
            Log(LOG_ERR, "USB backup disk is pluged in.(batch mount %d)", n);
        else
            Log(LOG_ERR, "USB backup disk is pluged in.(batch mount)");
        return USBBKPHotPlugIn(dev.c_str(), busPath.c_str(), guid.c_str(), &ubdi, fsIndex, n);
    }
    // A disk with a known number is mounted under that number; otherwise VEXOUSBMount is used,
    // which passes number 0.
    if (known) {
        Log(LOG_ERR, "USB share disk is pluged in.(batch mount %d)", n);
        const int rc = VEXOUSBMountEx(dev.c_str(), busPath.c_str(), guid.c_str(), n);
        if (rc < 0)
            Log(LOG_ERR, "%s(%d): VEXOUSBMountEx(%s, %s, %s, %d) failed. (Error Code: %d)", "VEXOUSBBatchMount",
                __LINE__, dev.c_str(), busPath.c_str(), guid.c_str(), n, int(VLIBErrGet()));
        return rc;
    }
    Log(LOG_ERR, "USB share disk is pluged in.(batch mount)");
    const int rc = VEXOUSBMount(dev.c_str(), busPath.c_str(), guid.c_str());
    if (rc < 0)
        Log(LOG_ERR, "%s(%d): VEXOUSBMount(%s, %s, %s) failed. (Error Code: %d)", "VEXOUSBBatchMount", __LINE__,
            dev.c_str(), busPath.c_str(), guid.c_str(), int(VLIBErrGet()));
    return rc;
}

bool Begins(const char* key, const char* prefix) { return strncmp(key, prefix, strlen(prefix)) == 0; }

int BatchMount() {
    const char* fn = "VEXOUSBBatchMount";
    vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", fn, __LINE__);
        return Fail(VLIB_ERR_LOCK);
    }
    std::unique_ptr<VLIBSZHASH, HashFree> keys(PshVLIBSzHashAlloc(1024));
    std::unique_ptr<VLIBSZLIST, ListFree> names(PslVLIBSzListAlloc(1024));
    // Either allocation failing returns VLIB_ERR_BAD_PARAM.
    if (!keys || !names) return Fail(VLIB_ERR_BAD_PARAM);
    struct stat st;
    // With no usbinfoall file, or one that is not a regular file, there is nothing to mount and 0
    // is returned.
    if (lstat(vexo::Path(SZF_USB_INFO_ALL).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // The library takes the hash by address, so ownership is handed over for the call and taken
    // back from whatever pointer it leaves there.
    VLIBSZHASH* h = keys.release();
    const int got = VLIBFileGetKeys(SZF_USB_INFO_ALL, &h);
    keys.reset(h);
    // A key count of zero or a negative value is returned unchanged.
    if (got <= 0) return got;
    VLIBSZLIST* l = names.release();
    const int enumerated = VLIBSzHashEnumKey(keys.get(), &l);
    names.reset(l);
    if (enumerated < 0) return -1;
    int disks = 0, printers = 0;
    struct Waiting {
        std::string dev, busPath, guid;
    };
    // Disks with no number yet wait until every numbered disk has been plugged, so remembered
    // numbers are claimed before any new one is chosen.
    std::vector<Waiting> waiting;
    for (int i = 0; i < names->nItem; ++i) {
        const char* key = SzVLIBSzListGet(names.get(), i);
        const char* value = SzVLIBSzHashGetValue(keys.get(), key);
        if (!key || !value) continue;
        // The key prefix picks the device kind. Keys come in the hash's enumeration order, so the
        // order within each kind is not the file's line order.
        if (Begins(key, "sd")) {
            // The check is disks > kMaxDisks, so it stops further disk keys only after 21
            // successful plugs.
            if (disks > kMaxDisks) continue;
            std::string busPath, guid;
            if (!vexo::IsDiskName(key) || !SplitValue(value, &busPath, &guid)) {
                Log(LOG_ERR, "%s(%d): skipped a malformed entry of %s", fn, __LINE__, SZF_USB_INFO_ALL);
                continue;
            }
            int n = 0;
            // A GUID with no map entry, or with a number of zero or less, sends the disk to the
            // waiting list.
            if (VEXOUSBPostFixNumberGetByGuid(guid.c_str(), &n) < 0 || n <= 0) {
                waiting.push_back({key, busPath, guid});
                continue;
            }
            // Only a plug that returns 0 counts toward the cap.
            if (PlugDisk(key, busPath, guid, n, true) == 0) ++disks;
        } else if (Begins(key, "lp")) {
            // printers counts only successful enables, so lp keys keep being tried until one
            // printer is enabled, and the rest are skipped after that.
            if (printers) continue;
            if (!vexo::IsPrinterName(key) || !ud::AgentTextFits(value, ud::kBusPathMax)) {
                Log(LOG_ERR, "%s(%d): skipped a malformed entry of %s", fn, __LINE__, SZF_USB_INFO_ALL);
                continue;
            }
            const int enabled = VEXOPrinterEnableExt(1, key, value);
            // papd start-up for this key runs whether or not enabling the printer worked.
            VEXOStartupPapd(key);
            if (enabled == 1)
                ++printers;
            else
                Log(LOG_ERR, "%s(%d): VEXOPrinterEnableExt(%s) failed (0X%X).", fn, __LINE__, key,
                    unsigned(VLIBErrGet()));
        } else if (Begins(key, "hiddev")) {
            // Each hiddev key restarts the UPS script, so several such keys restart it several
            // times.
            const int r = VLIBSysExec("/usr/vexo/bin/ups.sh", "restart", nullptr, nullptr, nullptr);
            if (r < 0)
                Log(LOG_ERR, "%s:%d(%s): [/usr/vexo/bin/ups.sh restart] failed (ret=%d).", "sdk/vexousbhotplug",
                    __LINE__, fn, r);
        } else if (Begins(key, "usbcam")) {
            // The detector's output goes to /tmp/usbdebug, and any non-zero return is logged.
            vexo::RunOptions o;
            o.argv = {"/usr/vexo/bin/vexousbcam", "--detect"};
            o.outputFile = "/tmp/usbdebug";
            const int r = vexo::Run(o);
            if (r != 0)
                Log(LOG_ERR, "%s:%d(%s): [/usr/vexo/bin/vexousbcam --detect] failed (ret=%d).", "sdk/vexousbhotplug",
                    __LINE__, fn, r);
        }
    }
    for (const auto& w : waiting) {
        if (disks > kMaxDisks) break;
        // Waiting disks are plugged with number 0 under the same cap, so their numbers are chosen
        // during the mount.
        if (PlugDisk(w.dev, w.busPath, w.guid, 0, false) == 0) ++disks;
    }
    // papd is started only once, and only after at least one printer was enabled.
    if (printers) {
        const int r = VLIBSysExec("/usr/vexo/sbin/papd", "-f", "/usr/vexo/etc/papd.conf", "-p",
                                  "/usr/vexo/etc/printcap");
        if (r < 0)
            Log(LOG_ERR, "%s:%d(%s): [/usr/vexo/sbin/papd] failed (ret=%d).", "sdk/vexousbhotplug", __LINE__, fn, r);
    }
    if (lock.Release() < 0) return Fail(VLIB_ERR_UNLOCK);
    return 0;
}

}  // namespace

namespace vexo {
namespace usbdisk {

bool AgentTextFits(const char* text, size_t max) {
    // Reading at most max + 1 bytes is enough to tell an over-long text without scanning the rest
    // of it. With max 63, a 64-character text gives n = 64 and is refused.
    const size_t n = strnlen(text, max + 1);
    if (n > max) return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Control characters, DEL, '=' and '"' are refused because any of them would break a
        // key="value" table line.
        if (c < 0x20 || c == 0x7F || c == '=' || c == '"') return false;
    }
    return true;
}

bool AgentTextOk(const char* text, size_t max) {
    if (AgentTextFits(text, max)) return true;
    Log(LOG_ERR, "refused an agent text with a control character, \"=\", a quote or over %zu characters", max);
    return false;
}

}  // namespace usbdisk
}  // namespace vexo

extern "C" {

int VEXOUSBUnMount(const char* szDev) {
    std::string dev;
    // A null name, or one that ud::DevName refuses, fails with VLIB_ERR_BAD_PARAM; any exception
    // thrown in UnMount fails with VLIB_ERR_OUT_OF_MEMORY.
    if (!szDev || !ud::DevName(szDev, &dev)) {
        Log(LOG_ERR, "VEXOUSBUnMount: Bad Parameters.");
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        return UnMount(dev);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBIPullOutVanished(void) {
    try {
        int found = 0;
        // Each listed disk that the kernel no longer reports is passed to the backup pull-out
        // handler; the result is 1 if at least one line disappeared, otherwise 0.
        for (const auto& dev : ListedDisks()) {
            VEXOUSBDEVINFO info;
            memset(&info, 0, sizeof info);
            if (VEXOUSBDevGetInfo(dev.c_str(), &info) == 0) continue;
            Log(LOG_ERR, "%s(%d) device %s is not in kernel.\n", __func__, __LINE__, dev.c_str());
            USBBKPHotPullOut(dev.c_str());
            // Only a disk whose line is gone counts, or the caller would loop.
            if (!Listed(dev)) found = 1;
        }
        return found;
    } catch (...) {
        return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    }
}

int VEXOUSBMountEx(const char* szDev, const char* szBusPath, const char* szGuid, int number) {
    std::string dev;
    if (!szDev || !szBusPath || !szGuid) {
        Log(LOG_ERR, "VEXOUSBMount: Bad Parameters: %s,%s,%s.", szDev ? "dev" : "NULL", szBusPath ? "bus" : "NULL",
            szGuid ? "guid" : "NULL");
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // The GUID may be up to 63 characters, matching the 64-byte GUID buffers in vexousbno.cpp; the
    // bus path limit is ud::kBusPathMax.
    if (!ud::DevName(szDev, &dev) || !ud::AgentTextOk(szGuid, 63) || !ud::AgentTextOk(szBusPath, ud::kBusPathMax))
        return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return MountEx(dev, szBusPath, szGuid, number);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUSBMount(const char* szDev, const char* szBusPath, const char* szGuid) {
    // Number 0 is passed on to TryMounts and VEXOUSBVolMountEx unchanged.
    return VEXOUSBMountEx(szDev, szBusPath, szGuid, 0);
}

int VEXOUSBBatchMount(void) {
    try {
        return BatchMount();
    } catch (...) {
        // Any exception thrown in BatchMount is reported as VLIB_ERR_BAD_PARAM.
        return Fail(VLIB_ERR_BAD_PARAM);
    }
}

}  // extern "C"
