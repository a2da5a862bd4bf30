// Volume list and health: which data volumes are mounted, where, how large,
// how full and whether writable; growing an ext3 volume with resize2fs and
// its progress; the progress files of the web interface's volume programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk.h"
#include "platform.h"
#include "sysinfo.h"
#include "vexo_internal.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_vol.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_proc.h"

namespace {

// Source name placed at the front of this file's log lines, before the line number.
const char kSrc[] = "vexovol.cpp";
const char kResize2fs[] = "/sbin/resize2fs";
// Bounds the retries in VEXOVolExpandProgress (after the resize2fs process is gone) and the status
// attempts in MDSyncProgress.
const int kRetries = 5;

// Sets the library error code and returns -1, so a failing path can be written as a single `return
// Fail(code)`.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Mount directory of a data volume, e.g. 2 gives "/volume2"; it is matched against mount entries
// and used as the base of path scans.
std::string VolDir(int volume) { return "/volume" + std::to_string(volume); }

// statfs figures of a mount directory into the node; false (0x0A00 set and
// logged) on failure, both sizes 0.
bool FillSizes(VEXOVOLINFOLIST* node, const std::string& dir) {
    vexo::plat::FsInfo fs;
    if (vexo::plat::StatFsInfo(dir.c_str(), &fs) != 0) {
        node->freeBytes = 0;
        node->totalBytes = 0;
        VLIBErrSet(VLIB_ERR_READ);
        vexo::Log(LOG_ERR, "%s(%d)[%X]Failed to statfs mount point : %s", kSrc, __LINE__, unsigned(VLIBErrGet()),
                  dir.c_str());
        return false;
    }
    // Sizes are block size times block count, e.g. 4096-byte blocks with 1000 total and 250
    // available give 4096000 total and 1024000 free bytes.
    node->totalBytes = (long long)(fs.blockSize * fs.totalBlocks);
    node->freeBytes = (long long)(fs.blockSize * fs.availBlocks);
    return true;
}

// First comma-separated word of the options.
std::string FirstOption(const std::string& options) { return options.substr(0, options.find(',')); }

// A checked decimal number that fills the whole text.
bool ParseInt(const char* text, long* value) {
    // A null or empty text is refused here, because strtol would otherwise return 0 with no digits
    // consumed.
    if (!text || !*text) return false;
    // errno is cleared so that an ERANGE left afterwards can only come from this strtol call.
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // The number must use the whole text: "12" passes, while "12a" (end stops at 'a') and "-" (end
    // == text) fail.
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

// Key of a progress file into buf; false when absent or unreadable.
bool ReadKey(const char* file, const char* key, char* buf, int cb) {
    // buf is emptied first, so a caller that reads it after a false return sees an empty string
    // rather than stale bytes.
    buf[0] = '\0';
    // Only a positive result counts as found; 0 and negative results from VLIBFileGetKeyValue both
    // give false.
    return VLIBFileGetKeyValue(file, key, buf, cb, 0) > 0;
}

// Frees each node along the next chain; a null list does nothing. The nodes come from calloc,
// which matches free.
void FreeList(VEXOVOLINFOLIST* list) {
    while (list) {
        VEXOVOLINFOLIST* next = list->next;
        free(list);
        list = next;
    }
}

// Stable insertion by volume number.
VEXOVOLINFOLIST* Sorted(VEXOVOLINFOLIST* list) {
    // Each node is taken off the input and linked into out before the first node with a larger
    // volume. Because of `<=`, equal volumes keep their input order. Example: input 3,1,2 gives
    // [3], then [1,3], then [1,2,3].
    VEXOVOLINFOLIST* out = nullptr;
    while (list) {
        VEXOVOLINFOLIST* node = list;
        list = list->next;
        VEXOVOLINFOLIST** at = &out;
        while (*at && (*at)->volume <= node->volume) at = &(*at)->next;
        node->next = *at;
        *at = node;
    }
    return out;
}

// Command text used only in log lines, e.g. "/sbin/resize2fs -M /dev/sda3".
std::string ResizeLine(const char* option, const char* device) {
    return std::string(kResize2fs) + " " + option + " " + device;
}

// resize2fs with one option on a checked device: its exit code as a shell
// would report it (127 when it cannot be started, -1 when killed); -2 for a
// refused device.
int RunResize(const char* option, const char* device) {
    // The device is checked before anything runs. -2 keeps a refusal apart from every exit code
    // resize2fs can give.
    if (!device || !*device || !vexo::IsDiskDevice(device)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad device", kSrc, __LINE__);
        return -2;
    }
    // Runs resize2fs with the option and the device passed through vexo::Path as separate
    // arguments.
    const int r = vexo::Run({kResize2fs, option, vexo::Path(device)});
    // A 255 from vexo::Run is reported as 127, the code for a program that could not be started.
    return r == 255 ? 127 : r;
}

// STEP of an operation's progress file: under way (1), or not (0).
int OperationRunning(const char* file, const char* program) {
    // STEP values up to 63 characters are read. A missing STEP key means no operation is recorded.
    char step[64];
    if (!ReadKey(file, "STEP", step, sizeof step)) return 0;
    if (strcmp(step, "FINISH") == 0 || strcmp(step, "ERROR") == 0) return 0;
    // With a program name, the operation counts only while a process of that name is found. With
    // null, the file state alone decides.
    return program ? (BlVLIBPsGrepName(program) ? 1 : 0) : 1;
}

}  // namespace

extern "C" {

// Only volumes 1 to 4 are accepted. The mount table is read fresh on every call.
int VEXOVolInfoGet(int volume, VEXOVOLINFOLIST* pNode) {
    if (volume < 1 || volume > 4 || !pNode) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) {
            VLIBErrSet(VLIB_ERR_OPEN);
            vexo::Log(LOG_ERR, "%s(%d)[%X]Failed to open /proc/mounts", kSrc, __LINE__, unsigned(VLIBErrGet()));
            return -1;
        }
        // The volume is stored before the lookup, so an unmounted result still carries its number.
        // The other fields are left as the caller set them.
        pNode->volume = volume;
        const vexo::MountEntry* e = vexo::MountAt(table, VolDir(volume));
        if (!e) {
            pNode->mounted = 0;
            return 0;
        }
        pNode->mounted = 1;
        // snprintf cuts a device or directory too long for the field, and the call goes on.
        snprintf(pNode->szDevice, sizeof pNode->szDevice, "%s", e->device.c_str());
        snprintf(pNode->szMountPoint, sizeof pNode->szMountPoint, "%s", e->dir.c_str());
        // Only the first mount option decides: "ro,relatime" gives 0, and "rw,noatime" gives 1.
        pNode->writable = FirstOption(e->options) == "ro" ? 0 : 1;
        // When statfs fails, both sizes are 0, the error is already logged and -1 is returned.
        return FillSizes(pNode, e->dir) ? 0 : -1;
    } catch (...) {
        // An allocation failure in the table or string code is reported as out-of-memory.
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

VEXOVOLINFOLIST* VEXOVolInfoListGet(int blFirstOnly) {
    VEXOVOLINFOLIST* list = nullptr;
    try {
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) {
            VLIBErrSet(VLIB_ERR_OPEN);
            vexo::Log(LOG_ERR, "%s(%d) open %s error", kSrc, __LINE__, "/proc/mounts");
            return nullptr;
        }
        for (const auto& e : table) {
            // A negative number means the directory is not a data volume's mount point, so the
            // entry is skipped.
            const int volume = vexo::DataVolumeOfMountDir(e.dir);
            if (volume < 0) continue;
            // calloc zeroes every field that is not set below. The node can then be released by
            // FreeList's free.
            auto* node = static_cast<VEXOVOLINFOLIST*>(calloc(1, sizeof(VEXOVOLINFOLIST)));
            if (!node) {
                vexo::Log(LOG_ERR, "%s(%d) Failed to malloc VEXOVOLINFOLIST", kSrc, __LINE__);
                FreeList(list);
                return nullptr;
            }
            // The node is linked at the head before it is filled, so any later failure frees it
            // along with the rest. Head insertion reverses the table order, and Sorted restores
            // order by volume.
            node->next = list;
            list = node;
            node->volume = volume;
            node->mounted = 1;
            // A device or mount point that would not fit with its terminating NUL fails the whole
            // list instead of being cut.
            if (e.device.size() >= sizeof node->szDevice || e.dir.size() >= sizeof node->szMountPoint) {
                vexo::Log(LOG_ERR, "%s(%d) Buffer too small. ", kSrc, __LINE__);
                FreeList(list);
                return nullptr;
            }
            snprintf(node->szDevice, sizeof node->szDevice, "%s", e.device.c_str());
            snprintf(node->szMountPoint, sizeof node->szMountPoint, "%s", e.dir.c_str());
            // The first two characters are compared, so any option text starting with "ro" is
            // taken as read-only.
            node->writable = e.options.compare(0, 2, "ro") == 0 ? 0 : 1;
            if (!FillSizes(node, e.dir)) {
                FreeList(list);
                return nullptr;
            }
            // With blFirstOnly, only the first data volume in mount-table order is returned, which
            // is not necessarily the lowest number.
            if (blFirstOnly) break;
        }
        return Sorted(list);
    } catch (...) {
        // The partial list is freed before out-of-memory is reported.
        FreeList(list);
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}

// Lists from VEXOVolInfoListGet are released with this.
void VEXOVolInfoListFree(VEXOVOLINFOLIST* pList) { FreeList(pList); }

int VEXOVolHealthCheck(int volume, int* pState) {
    if (volume < 1 || volume > 4 || !pState) return Fail(VLIB_ERR_BAD_PARAM);
    VEXOVOLINFOLIST node;
    // The node is zeroed so the fields VEXOVolInfoGet leaves unset for an unmounted volume are
    // defined.
    memset(&node, 0, sizeof node);
    if (VEXOVolInfoGet(volume, &node) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%X] : failed to get volume %d 's info", __func__, __LINE__,
                  unsigned(VLIBErrGet()), volume);
        return -1;
    }
    if (!node.mounted) {
        *pState = VEXO_VOL_UNMOUNTED;
    } else if (node.writable == 0) {
        *pState = VEXO_VOL_READONLY;
    } else if (node.writable == 1) {
        *pState = VEXO_VOL_WRITABLE;
    } else {
        vexo::Log(LOG_ERR, "%s(%d) : volume %d svi_writeable is out of range", __func__, __LINE__, volume);
        return -1;
    }
    return 0;
}

// Volumes are tried in order 1 to 4; the first one reported writable wins. A volume whose check
// fails is skipped. 0 means none.
int VEXOVolFirstWritable(void) {
    for (int v = 1; v <= 4; ++v) {
        int state = 0;
        if (VEXOVolHealthCheck(v, &state) == 0 && state == VEXO_VOL_WRITABLE) return v;
    }
    return 0;
}

int BlVEXOVolNoWritable(void) {
    // A null list, whether from no data volume or from a failure, leaves none at 1. The result is
    // then 1 in both cases.
    VEXOVOLINFOLIST* list = VEXOVolInfoListGet(0);
    int none = 1;
    for (VEXOVOLINFOLIST* n = list; n; n = n->next)
        if (n->writable) none = 0;
    VEXOVolInfoListFree(list);
    return none;
}

// szPath must be absolute and is appended to the mount directory, e.g. "/share" on volume 2 checks
// "/volume2/share".
int VEXOVolAllVolumeScan(const char* szPath) {
    if (!szPath || szPath[0] != '/') return Fail(VLIB_ERR_BAD_PARAM);
    VEXOVOLINFOLIST* list = VEXOVolInfoListGet(0);
    // A null list is logged and gives 0, the same as not found.
    if (!list) {
        vexo::Log(LOG_ERR, "%s(%d) : no volume exist", __func__, __LINE__);
        return 0;
    }
    int found = 0;
    try {
        // The list is sorted, so the lowest writable volume holding the directory is returned; the
        // loop ends once found is set.
        for (VEXOVOLINFOLIST* n = list; n && !found; n = n->next) {
            if (!n->writable) continue;
            const std::string dir = VolDir(n->volume) + szPath;
            if (BlVEXOIsDir(dir.c_str()) == 1) found = n->volume;
        }
    } catch (...) {
        // After an allocation failure, the error code is set and the volume found so far (or 0) is
        // still returned.
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    }
    VEXOVolInfoListFree(list);
    return found;
}

// Gives the device size in 512-byte sectors. The descriptor is closed by UniqueFd on every return.
int VEXOVolDevSizeGet(const char* szDevice, long long* pSectors) {
    if (!szDevice || !pSectors || !vexo::IsDiskDevice(szDevice)) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::UniqueFd fd(vexo::plat::disk::Open(szDevice, O_RDONLY));
    if (fd.get() < 0) {
        // errno is saved before logging, because the log call may change it.
        const int e = errno;
        vexo::Log(LOG_ERR, "%s(%d)Failed to open device = %s , errno = %d , strerrno = %s", __func__, __LINE__,
                  szDevice, e, strerror(e));
        return -1;
    }
    uint64_t bytes = 0;
    if (vexo::plat::disk::GetSize64(fd.get(), &bytes) != 0) {
        const int e = errno;
        vexo::Log(LOG_ERR, "%s(%d)Failed to get size of device : %s , errno = %d , strerrno = %s", __func__,
                  __LINE__, szDevice, e, strerror(e));
        return -1;
    }
    *pSectors = (long long)(bytes / 512);
    return 0;
}

int VEXOVolExpand(const char* szDevice) {
    const int r = RunResize("-fpF", szDevice);
    // A refused device has already been logged and its error set by RunResize.
    if (r == -2) return -1;
    if (r != 0) {
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to '%s', WEXITSTATUS(r) = %d", kSrc, __func__, __LINE__,
                  ResizeLine("-fpF", szDevice).c_str(), r);
        return -1;
    }
    return 0;
}

int VEXOVolExpansible(const char* szDevice) {
    const int r = RunResize("-M", szDevice);
    // Only exit code 0 makes the device count as expansible.
    if (r == 0) return 0;
    // Exit code 1 and a refused device give -1 without a log line here; every other code is
    // logged.
    if (r != 1 && r != -2)
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to '%s', WEXITSTATUS(r) = %d", kSrc, __func__, __LINE__,
                  ResizeLine("-M", szDevice).c_str(), r);
    return -1;
}

int VEXOVolExpandProgressByPass(const char* szFile, int* pPercent) {
    // Reads one pass's percent from the first line of its progress file.
    if (!szFile || !pPercent) return Fail(VLIB_ERR_BAD_PARAM);
    FILE* f = fopen(vexo::Path(szFile).c_str(), "r");
    if (!f) {
        const int e = errno;
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to open progress file %s, errno=%s/%d", kSrc, __func__, __LINE__,
                  szFile, strerror(e), e);
        *pPercent = 0;
        return -1;
    }
    // At most 7 characters of the first line are read, e.g. "42\n" gives 42.
    char text[8] = "";
    const bool got = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    // A leading decimal number; anything else is not a percent.
    char* end = text;
    // If no line was read, value stays -1 and end stays at text, so the check below rejects it.
    const long value = got ? strtol(text, &end, 10) : -1;
    // "abc" (no digits) and "-5" are rejected with *pPercent set to 0. Values above 100 pass
    // through unchanged.
    if (end == text || value < 0) {
        const int e = errno;
        vexo::Log(LOG_ERR,
                  "(%s)%s(%d):percent is illegal after fget and atoi, progress file %s, percent=%ld, errno=%s/%d",
                  kSrc, __func__, __LINE__, szFile, value, strerror(e), e);
        *pPercent = 0;
        return -1;
    }
    *pPercent = int(value);
    return 0;
}

int VEXOVolExpandProgress(const char* szDevName, int* pPercent) {
    // szDevName is a bare disk name, not a path; it becomes the suffix of both progress file
    // names.
    if (!szDevName || !pPercent || !vexo::IsDiskName(szDevName)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        int pass[2] = {0, 0};
        const char* files[2] = {SZF_RESIZE_PROGRESS_EXTEND, SZF_RESIZE_PROGRESS_SCAN};
        for (int i = 0; i < 2; ++i) {
            // Example: device "sda" reads the extend file and the scan file, each with ".sda"
            // appended.
            const std::string file = std::string(files[i]) + "." + szDevName;
            int retries = 0;
            // While a resize2fs process is found, the counter is reset and the wait can go on
            // without limit. Once no such process is found, the sixth failed read gives up, after
            // five 1-second sleeps.
            while (VEXOVolExpandProgressByPass(file.c_str(), &pass[i]) != 0) {
                if (BlVLIBPsGrepName("resize2fs")) {
                    retries = 0;
                } else if (retries >= kRetries) {
                    vexo::Log(LOG_ERR, "%s(%d) : Retry 5 times to access %s. Give up!!", __func__, __LINE__,
                              file.c_str());
                    return -1;
                }
                vexo::plat::SleepMs(1000);
                ++retries;
            }
        }
        *pPercent = int(0.5 * pass[0] + 0.5 * pass[1]);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VolInitStatusGet(VEXOVOLINITSTATUS* pStatus) {
    if (!pStatus) return Fail(VLIB_ERR_BAD_PARAM);
    const char* file = SZF_VOL_INIT_PROGRESS;
    struct stat st;
    // A missing progress file gives -2. Any other stat failure returns 0 without filling *pStatus.
    if (stat(vexo::Path(file).c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT) {
            vexo::Log(LOG_ERR, "%s(%d)Failed to find progress file : errno=ENOENT", kSrc, __LINE__);
            return -2;
        }
        vexo::Log(LOG_ERR, "%s(%d)Failed to find progress file : errno=%d , strerrno = %s", kSrc, __LINE__, e,
                  strerror(e));
        return 0;
    }
    char step[16];
    // A missing STEP key gives -1.
    if (!ReadKey(file, "STEP", step, sizeof step)) return -1;
    char value[10];
    long n = 0;
    // Each later step marks the percentages of the earlier steps as 100. Fields a step does not
    // set keep the caller's values.
    if (strcmp(step, "FINISH") == 0) {
        pStatus->step = VEXO_VOLINIT_FINISH;
    } else if (strcmp(step, "ERROR") == 0) {
        pStatus->step = VEXO_VOLINIT_ERROR;
    } else if (strcmp(step, "DISKINIT") == 0) {
        // A size of 4 allows at most three digits, e.g. "100".
        if (!ReadKey(file, "PERCENT", value, 4) || !ParseInt(value, &n) || n < 0) {
            vexo::Log(LOG_ERR, "%s(%d)(%d):failed to get diskinit percent :%s", __func__, __LINE__,
                      VLIBErrGet(), file);
            return -1;
        }
        pStatus->step = VEXO_VOLINIT_DISKINIT;
        pStatus->diskInitPercent = int(n);
    } else if (strcmp(step, "MDSYNC") == 0) {
        pStatus->diskInitPercent = 100;
        pStatus->step = VEXO_VOLINIT_MDSYNC;
        // The volume must be 1 to 4. md number n + 1 is queried, so volume 1 reads md2.
        if (!ReadKey(file, "VOLUME", value, 4) || !ParseInt(value, &n) || n < 1 || n > 4) {
            vexo::Log(LOG_ERR, "%s(%d):failed to get VOLUME :%s", kSrc, __LINE__, file);
            return -1;
        }
        float percent = 0;
        if (MDSyncProgress(int(n) + 1, &percent) != 0) {
            vexo::Log(LOG_ERR, "%s(%d):failed to get md sync progress :%s", kSrc, __LINE__, file);
            pStatus->mdSyncPercent = 0;
            return -1;
        }
        pStatus->mdSyncPercent = percent;
    } else if (strcmp(step, "VOLINIT") == 0) {
        pStatus->step = VEXO_VOLINIT_VOLINIT;
        pStatus->diskInitPercent = 100;
        pStatus->mdSyncPercent = 100.0f;
        if (!ReadKey(file, "VOLUME", value, 10) || !ParseInt(value, &n) || n < 1 || n > 4) {
            vexo::Log(LOG_ERR, "%s(%d):failed to get diskinit percent :%s", __func__, __LINE__, file);
            return -1;
        }
        // The mkfs progress is asked for with index n - 1, so volume 1 is index 0.
        const int percent = VEXOVolMkfsProgress(int(n) - 1);
        if (percent == -1) {
            vexo::Log(LOG_ERR, "%s(%d)(%d):failed to get volume init progress :%d", __func__, __LINE__,
                      VEXOVolErrGet(), percent);
            return -1;
        }
        pStatus->volInitPercent = percent;
    } else if (strcmp(step, "DEFINIT") == 0) {
        pStatus->step = VEXO_VOLINIT_DEFINIT;
        pStatus->diskInitPercent = 100;
        pStatus->mdSyncPercent = 100.0f;
        pStatus->volInitPercent = 100;
        if (!ReadKey(file, "PERCENT", value, 4) || !ParseInt(value, &n) || n < 0) {
            vexo::Log(LOG_ERR, "%s(%d):failed to get default init percent :%s", __func__, __LINE__, file);
            return -1;
        }
        pStatus->defInitPercent = int(n);
    } else if (strcmp(step, "START") == 0) {
        pStatus->step = VEXO_VOLINIT_START;
    }
    // A STEP not named above leaves *pStatus untouched and still returns 0.
    return 0;
}

int BlVEXOVolInitIsRunning(const char* szProgram) {
    struct stat st;
    // Without the progress file, 0 is returned without VolInitStatusGet's log line.
    if (stat(vexo::Path(SZF_VOL_INIT_PROGRESS).c_str(), &st) != 0) return 0;
    VEXOVOLINITSTATUS status;
    memset(&status, 0, sizeof status);
    // Any failure to read the status counts as not running.
    if (VolInitStatusGet(&status) != 0) return 0;
    if (status.step == VEXO_VOLINIT_FINISH || status.step == VEXO_VOLINIT_ERROR) return 0;
    return szProgram ? (BlVLIBPsGrepName(szProgram) ? 1 : 0) : 1;
}

int BlVEXOVolAddDiskIsRunning(const char* szProgram) {
    return OperationRunning(SZF_VOL_ADDDISK_PROGRESS, szProgram);
}
int BlVEXOVolExpandIsRunning(const char* szProgram) {
    return OperationRunning(SZF_VOL_EXPAND_PROGRESS, szProgram);
}
int BlVEXOVolRepairIsRunning(const char* szProgram) {
    return OperationRunning(SZF_VOL_REPAIR_PROGRESS, szProgram);
}

int BlVEXOVolOperationIsRunning(void) {
    // The checks run in this order and stop at the first operation found running. Each one looks
    // for its own web program.
    return BlVEXOVolInitIsRunning("volume_add_apply.cgi") || BlVEXOVolAddDiskIsRunning("volume_adddisk_apply.cgi") ||
                   BlVEXOVolExpandIsRunning("volume_expand_apply.cgi") ||
                   BlVEXOVolRepairIsRunning("volume_repair_apply.cgi")
               ? 1
               : 0;
}

int MDSyncProgress(int md, float* pPercent) {
    if (!pPercent) {
        vexo::Log(LOG_ERR, "%s(%d):parameter error", __func__, __LINE__);
        return -1;
    }
    VEXORAIDSTATUS st;
    // Up to kRetries status attempts are made, with a 1-second sleep between them (four sleeps at
    // most).
    for (int attempt = 1;; ++attempt) {
        memset(&st, 0, sizeof st);
        if (VEXORaidVolStatusGet(md, &st) == 0) break;
        if (attempt == kRetries) {
            vexo::Log(LOG_ERR, "%s(%d):Failed to get md%d build status, error=[%d]", __func__, __LINE__, md,
                      VEXORaidVolErrGet());
            return -1;
        }
        vexo::plat::SleepMs(1000);
    }
    switch (st.syncState) {
    case RAID_SYNC_SYNCING:
        *pPercent = st.syncPercent;
        break;
    case RAID_SYNC_IDLE:
        *pPercent = st.state == RAID_VOL_NORMAL ? 100.0f : -2.0f;
        break;
    case RAID_SYNC_PENDING:
        *pPercent = -1.0f;
        break;
    default:
        // Any other sync state leaves *pPercent unchanged and still returns 0.
        break;
    }
    return 0;
}

}  // extern "C"
