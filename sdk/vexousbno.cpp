// USB share numbers: the persistent number-to-GUID map and the used list,
// both changed only under the USB id map lock.
#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "vexo_internal.h"
#include "vexo_storage.h"
#include "vexo_usbno.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_list.h"
#include "vlib_lock.h"

namespace {

using vexo::Log;

// The same lock value is used in vexousbhotplug.cpp, so writes to the number map and the used list
// are serialized with mounts and unmounts.
constexpr unsigned kLockTake = VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB;
constexpr const char* kFormat = "%s=\"%s\"\n";
constexpr int kGuidSize = 64;    // 63 characters
constexpr int kUsedSize = 1024;  // 1023 characters

struct HashFree { void operator()(VLIBSZHASH* h) const { VLIBSzHashFree(h); } };
struct ListFree { void operator()(VLIBSZLIST* l) const { VLIBSzListFree(l); } };
using Hash = std::unique_ptr<VLIBSZHASH, HashFree>;
using List = std::unique_ptr<VLIBSZLIST, ListFree>;

// A decimal number with nothing after it; false for anything else.
bool ParseNumber(const char* text, int* out) {
    // ParseNumber examples: "12" gives 12; "12a", "", and values outside the int range are
    // refused.
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno || *end || v < INT_MIN || v > INT_MAX) return false;
    *out = int(v);
    return true;
}

// The device's GUID from the GUID table; false when it has none.
bool GuidOf(const char* dev, char guid[kGuidSize]) {
    // The buffer is emptied first, so a failed read leaves an empty string.
    guid[0] = '\0';
    // Only a read longer than one character counts as a GUID.
    return VLIBFileGetKeyValue(SZF_USB_GUID_TAB, dev, guid, kGuidSize, 0) > 1;
}

// Splits the used list into its items: 1 read, 0 no list (no key, no
// table), -1 when it could not be read or split.
int ReadUsedList(List* items) {
    char used[kUsedSize] = {0};
    const int got = VLIBFileGetKeyValue(SZF_USB_DISK_APPLYING, SZK_USB_USED_LIST, used, sizeof used, 0);
    if (got == 0) return 0;
    if (got < 0) {
        struct stat st;
        // A failed read is treated as no list only when the file does not exist, so a missing
        // table starts out empty while an unreadable one fails.
        return stat(vexo::Path(SZF_USB_DISK_APPLYING).c_str(), &st) != 0 && errno == ENOENT ? 0 : -1;
    }
    items->reset(PslVLIBSzListAlloc(512));
    if (!*items) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char* cursor = used;
    // Empty items are skipped, so "1,,3" yields the two items "1" and "3".
    while (char* item = VLIBStrTok(&cursor, ",")) {
        if (!*item) continue;
        // The list is handed to the push by address and may be replaced, so ownership is passed
        // over for the call and then taken back.
        VLIBSZLIST* l = items->release();
        const int rc = VLIBSzListPush(&l, item);
        items->reset(l);
        if (rc < 0) return -1;
    }
    return 1;
}

// Takes the lock, or logs and fails the way every writer here does.
bool Lock(vexo::FileLock& lock, const char* function, int line) {
    if (lock.Held()) return true;
    Log(LOG_ERR, "%s(%d): ErrVLIBFileLock() failed.", function, line);
    VLIBErrSet(VLIB_ERR_LOCK);
    return false;
}

bool Unlock(vexo::FileLock& lock) {
    if (lock.Release() == 0) return true;
    VLIBErrSet(VLIB_ERR_UNLOCK);
    return false;
}

int Register(const char* dev, int* pNumber, char* prev, int cbPrev, int number) {
    if (!dev || !vexo::IsDiskName(dev)) {
        Log(LOG_ERR, "%s: bad parameter", "VEXOUSBRegisterPostFixNumberEx");
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // prev is cleared up front, so on any failure the caller sees an empty previous GUID.
    if (prev && cbPrev > 0) memset(prev, 0, size_t(cbPrev));
    vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
    if (!Lock(lock, "VEXOUSBRegisterPostFixNumberEx", __LINE__)) return -1;
    int rc = -1;
    do {
        // A number below 1 asks for one to be chosen; the chosen number is reported through
        // pNumber even if a later step fails.
        if (number < 1 && (number = VEXOUSBIPostFixNumberChoose(dev)) < 1) break;
        if (pNumber) *pNumber = number;
        char guid[kGuidSize];
        if (!GuidOf(dev, guid)) break;
        const std::string key = std::to_string(number);
        // The GUID that previously held this number is returned, which lets the caller restore it
        // with VEXOUSBRollBackPostFixNumberMap.
        if (prev && cbPrev > 0 &&
            VLIBFileGetKeyValue(SZF_USBNO_GUID_MAP, key.c_str(), prev, cbPrev, 0) <= 0)
            prev[0] = '\0';
        // The map write replaces whatever GUID the number held before.
        if (VLIBFileSetKeyValue(SZF_USBNO_GUID_MAP, key.c_str(), guid, kFormat) < 0) break;
        if (VEXOIModifyUSBUsedList(number, 0) < 0) {
            Log(LOG_ERR, "%d:VEXOIModifyUSBUsedList add %d failed. ", __LINE__, number);
            break;
        }
        rc = 0;
    } while (false);
    // If the release fails, -1 is returned in place of rc.
    if (!Unlock(lock)) return -1;
    return rc;
}

}  // namespace

extern "C" {

int VEXOUSBPostFixNumberGetByGuid(const char* szGuid, int* pNumber) {
    // *pNumber is -1 on every failure. A map that cannot be read, or is empty, returns -1 without
    // setting an error code.
    if (pNumber) *pNumber = -1;
    if (!szGuid || !pNumber) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        Hash map(PshVLIBSzHashAlloc(1024));
        List keys(PslVLIBSzListAlloc(512));
        if (!map || !keys) {
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        VLIBSZHASH* h = map.release();
        const int n = VLIBFileGetKeys(SZF_USBNO_GUID_MAP, &h);
        map.reset(h);
        if (n <= 0) return -1;
        VLIBSZLIST* l = keys.release();
        const int count = VLIBSzHashEnumKey(map.get(), &l);
        keys.reset(l);
        // The scan is bounded by both the enumerated count and the list size; the first key whose
        // value matches and that parses as a number wins.
        for (int i = 0; i < count && i < keys->nItem; ++i) {
            const char* value = SzVLIBSzHashGetValue(map.get(), keys->pszItem[i]);
            int number;
            if (value && strcmp(value, szGuid) == 0 && ParseNumber(keys->pszItem[i], &number)) {
                *pNumber = number;
                return 0;
            }
        }
        return -1;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOUSBPostFixNumberGet(const char* szDev, int* pNumber) {
    if (pNumber) *pNumber = -1;
    if (!szDev || !pNumber || !vexo::IsDiskName(szDev)) {
        Log(LOG_ERR, "%s: bad parameter", __func__);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char guid[kGuidSize];
    if (!GuidOf(szDev, guid)) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return -1;
    }
    // The number is found through the device's GUID, so a device missing from the GUID table fails
    // with VLIB_ERR_NOT_FOUND.
    return VEXOUSBPostFixNumberGetByGuid(guid, pNumber);
}

int VEXOUSBIPostFixNumberChoose(const char* szDev) {
    if (!szDev || !vexo::IsDiskName(szDev)) {
        Log(LOG_ERR, "%s: bad parameter", __func__);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        char guid[kGuidSize];
        int number;
        // A device that already has a number keeps it; otherwise the lowest free number is chosen,
        // and with no used list at all that is 1.
        if (GuidOf(szDev, guid) && VEXOUSBPostFixNumberGetByGuid(guid, &number) == 0) return number;
        List items;
        if (ReadUsedList(&items) <= 0) return 1;
        bool taken[VEXO_USBNO_MAX + 1] = {false};
        for (int i = 0; i < items->nItem; ++i) {
            // Items that are not clean numbers fall back to atoi, so "5x" still marks 5 as taken.
            if (!ParseNumber(items->pszItem[i], &number)) number = atoi(items->pszItem[i]);
            if (number < 1 || number > VEXO_USBNO_MAX) {
                Log(LOG_ERR, "%d: Find an unreasonable share number %d", __LINE__, number);
                continue;
            }
            taken[number] = true;
        }
        for (int n = 1; n <= VEXO_USBNO_MAX; ++n)
            if (!taken[n]) return n;
        return -1;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOIModifyUSBUsedList(int number, int blRemove) {
    try {
        vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
        if (!Lock(lock, __func__, __LINE__)) return -1;
        Hash set(PshVLIBSzHashAlloc(512));
        if (!set) {
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        List items;
        const int read = ReadUsedList(&items);
        // Rewriting from a list that could not be read would drop numbers.
        if (read < 0) return -1;
        // The list is rebuilt as a hash set, so duplicates collapse, adding a number already there
        // changes nothing, and removing one that is absent is harmless.
        if (read > 0) {
            for (int i = 0; i < items->nItem; ++i) {
                VLIBSZHASH* h = set.release();
                const int rc = VLIBSzHashSetValue(&h, items->pszItem[i], "");
                set.reset(h);
                if (rc < 0) return -1;
            }
        }
        const std::string key = std::to_string(number);
        if (blRemove) {
            SzVLIBSzHashRemoveKey(set.get(), key.c_str());
        } else {
            VLIBSZHASH* h = set.release();
            const int rc = VLIBSzHashSetValue(&h, key.c_str(), "");
            set.reset(h);
            if (rc < 0) return -1;
        }
        List keys(PslVLIBSzListAlloc(512));
        if (!keys) {
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        VLIBSZLIST* l = keys.release();
        const int count = VLIBSzHashEnumKey(set.get(), &l);
        keys.reset(l);
        if (count < 0) return -1;
        std::string joined;
        for (int i = 0; i < keys->nItem; ++i) {
            // Empty keys are skipped so the joined list never has an empty item; its order follows
            // the hash enumeration.
            if (!keys->pszItem[i][0]) continue;
            if (!joined.empty()) joined += ',';
            joined += keys->pszItem[i];
        }
        // The joined text must fit the 1023 characters ReadUsedList can read back, or the call
        // fails with VLIB_ERR_BUFFER_TOO_SMALL.
        if (joined.size() >= size_t(kUsedSize)) {
            VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        const int rc = VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, SZK_USB_USED_LIST, joined.c_str(), kFormat);
        // The lock is released even when the write failed, and a failed write still returns -1.
        if (!Unlock(lock)) return -1;
        return rc < 0 ? -1 : 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOUSBRegisterPostFixNumberEx(const char* szDev, int* pNumber, char* szPreviousGuid,
                                   int cbPrevious, int number) {
    try {
        return Register(szDev, pNumber, szPreviousGuid, cbPrevious, number);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOUSBRegisterPostFixNumber(const char* szDev, int* pNumber, char* szPreviousGuid,
                                 int cbPrevious) {
    // Number 0 makes Register choose a number.
    return VEXOUSBRegisterPostFixNumberEx(szDev, pNumber, szPreviousGuid, cbPrevious, 0);
}

int VEXOUSBRollBackPostFixNumberMap(int number, const char* szPreviousGuid) {
    if (!szPreviousGuid) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        vexo::FileLock lock(kLockTake, VLIB_LOCK_TIMEOUT);
        if (!Lock(lock, __func__, __LINE__)) return -1;
        int rc = -1;
        const std::string key = std::to_string(number);
        // The previous GUID is written back even when it is empty, and the number is then taken
        // off the used list; rc becomes 0 only when both steps succeed.
        if (VLIBFileSetKeyValue(SZF_USBNO_GUID_MAP, key.c_str(), szPreviousGuid, kFormat) >= 0) {
            if (VEXOIModifyUSBUsedList(number, 1) < 0)
                Log(LOG_ERR, "%d:VEXOIModifyUSBUsedList remove %d failed. ", __LINE__, number);
            else
                rc = 0;
        }
        if (!Unlock(lock)) return -1;
        return rc;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
