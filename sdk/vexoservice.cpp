// Share-bound services: the service table, their links under /var/services,
// switching them off, moving their data between volumes, plus the volume
// number checks, the PHP register_globals setting and the free-space check
// used by the storage and share modules.
#include "vexo_svcshare.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "vexo_download.h"
#include "vexo_internal.h"
#include "vexo_voltree.h"
#include "vexo_service.h"
#include "vexo_share.h"
#include "vexo_vol.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_fs.h"
#include "vlib_lock.h"

namespace {

const char kSrc[] = "vexoservice.cpp";  // source name in "%s(%d)" lines
const char kVolume[] = "/volume";
const char kChown[] = "/bin/chown";
const char kKeyFormat[] = "%s=\"%s\"\n";
// Buffer size for the Copy destination fields and for the local link-target buffers: at most 51
// characters plus the terminator survive, and longer text is cut silently. Every field passed to
// Copy must therefore hold at least this many bytes.
const int kTextMax = 52;

// One service: its share or data name, the key in SZF_VEXO_INFO that BlVEXOServiceIsEnabled reads,
// the link name under SZD_VEXO_SERVICES, a type that decides how its volume is found, and a flag
// copied as is into iFlag.
struct ServiceRow {
    int id;
    const char* name;
    const char* runKey;
    const char* link;
    int type;
    int flag;
};

// Ids run 1 to 8 and Row finds them by value. Video and music share runmediaservice, so their
// enabled state always matches. Spool has an empty run key, so it never reports enabled, and its
// link is "printer" rather than its name. VEXOServiceDisable hard-codes its own keys, so changing
// a runKey here does not change what gets disabled.
const ServiceRow kTable[] = {
    {1, "web", "runweb", "web", VEXO_SERVICE_TYPE_SHARE, 1},
    {2, "photo", "runphoto", "photo", VEXO_SERVICE_TYPE_SHARE, 1},
    {3, "NetBackup", "runnetbkp", "NetBackup", VEXO_SERVICE_TYPE_SHARE, 1},
    {4, "download", "download_enabled", "download", VEXO_SERVICE_TYPE_HIDDEN, 1},
    {5, "video", "runmediaservice", "video", VEXO_SERVICE_TYPE_SHARE, 1},
    {6, "music", "runmediaservice", "music", VEXO_SERVICE_TYPE_SHARE, 1},
    {7, "mysql", "runmysql", "mysql", VEXO_SERVICE_TYPE_DATABASE, 1},
    {8, "spool", "", "printer", VEXO_SERVICE_TYPE_HIDDEN, 0},
};

// Linear search over the table. It returns null for any id not in it, and every caller treats that
// as a bad parameter.
const ServiceRow* Row(int id) {
    for (const auto& r : kTable)
        if (r.id == id) return &r;
    return nullptr;
}

// Records the error code for VLIBErrGet and returns -1, so callers can set the error and return in
// one statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// snprintf always terminates, so a source longer than 51 characters is truncated, never overrun.
void Copy(char* dst, const std::string& src) { snprintf(dst, kTextMax, "%s", src.c_str()); }

// Builds the logical volume root, for example 2 gives "/volume2". It is not passed through
// vexo::Path, so callers that touch the disk map it themselves.
std::string VolDir(int volume) { return kVolume + std::to_string(volume); }

// stat follows links, so a link to a directory counts as a directory. A missing path or any stat
// failure gives false.
bool IsDir(const std::string& logical) {
    struct stat st;
    return stat(vexo::Path(logical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Programs get physical paths: the root maps nothing inside their arguments.
int Tool(std::initializer_list<std::string> argv) {
    // The caller treats any nonzero result from vexo::Run as failure.
    vexo::RunOptions o;
    o.argv = argv;
    return vexo::Run(o);
}

// The link's text into buf (cleared, always terminated); -1 with errno.
ssize_t ReadLink(const char* link, char* buf, size_t cb) {
    // readlink never writes a terminator. Zeroing the buffer and reading at most cb-1 bytes keeps
    // the last byte zero. With cb = 52, at most 51 bytes arrive.
    memset(buf, 0, cb);
    return readlink(vexo::Path(link).c_str(), buf, cb - 1);
}

bool SetRunKey(const char* key) {
    // Writes "no" in the form key="no" plus newline. The result only reaches the log, because
    // VEXOServiceDisable does not look at it.
    if (VLIBFileSetKeyValue(SZF_VEXO_INFO, key, "no", kKeyFormat) < 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to set %s", kSrc, __LINE__, unsigned(VLIBErrGet()), key);
        return false;
    }
    return true;
}

// VEXOShareFree is the deleter, so the share record is released on every return path. An empty
// pointer means no share matched.
std::unique_ptr<VEXOSHARE, void (*)(VEXOSHARE*)> FindShare(const char* name) {
    return {VEXOShareGetCaseLess(name), VEXOShareFree};
}

}  // namespace

extern "C" {

// Valid volumes are 1 through 4 inclusive. The result is an int 1 or 0 for C callers.
int BlVEXOIsValidVolumeNum(int volume) { return volume >= 1 && volume <= 4 ? 1 : 0; }

int VEXOGetVolumeNumFromPath(const char* szPath) {
    if (!szPath) return Fail(VLIB_ERR_BAD_PARAM);
    const size_t len = strlen(szPath);
    // The path must start with the seven characters of kVolume and have more after them. The
    // 485-byte cap keeps any tail within the 488-byte rest buffer.
    if (len <= 7 || strncmp(szPath, kVolume, 7) != 0 || len > 485) return Fail(VLIB_ERR_BAD_PARAM);
    int n = 0;
    char rest[488];
    // Both a number and a non-empty component after the slash are needed. "/volume3/web" gives 3,
    // while "/volume3" or "/volume3/" match only one field and fail. The number is not
    // range-checked, so "/volume9/x" returns 9, and callers that care test it with
    // BlVEXOIsValidVolumeNum.
    if (sscanf(szPath, "/volume%d/%487s", &n, rest) != 2) return Fail(VEXO_SERVICE_ERR_VOLUMEPATH);
    return n;
}

int VEXOServiceIDGetbyShare(const char* szName) {
    // An empty or null name returns 0, the same as no match, and differs only by the error code
    // set here.
    if (!szName || !*szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    // Only the share-type rows are searched. Download, mysql and spool never match, and Row is
    // never null for these ids because they are all in the table.
    for (int id : {1, 2, 3, 5, 6})
        if (strcasecmp(szName, Row(id)->name) == 0) return id;
    return 0;
}

int VEXOServiceVolumeGetbyLink(const char* szLinkPath) {
    // Result: the volume number, 0 when the link is absent or its target is not a /volumeN path,
    // and -1 for other read failures.
    if (!szLinkPath || !*szLinkPath) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        char target[kTextMax];
        if (ReadLink(szLinkPath, target, sizeof target) < 0) {
            const int e = errno;
            // A missing link is a normal state meaning "not placed on any volume", so it is not an
            // error.
            if (e == ENOENT) return 0;
            vexo::Log(LOG_ERR, "%s(%d)szLinkPath = %s ,link value = %s , errno=%s", kSrc, __LINE__, szLinkPath,
                      target, strerror(e));
            return Fail(VEXO_SERVICE_ERR_SYSTEM);
        }
        const int n = VEXOGetVolumeNumFromPath(target);
        // A target that does not parse yields 0, not -1. The parse error code is still left set.
        return n > 0 ? n : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Fills pService from the table, then resolves the link. It returns -1 for a bad id or read
// failure, 0 when there is no usable link (iVolID 0 and szLinkValue empty), and 1 when the link
// points at an existing directory. The link is read twice: once for the volume number and once for
// its text.
int VEXOServiceInfoGet(int id, VEXOSERVICE* pService) {
    const ServiceRow* row = Row(id);
    if (!row || !pService) {
        vexo::Log(LOG_ERR, "%s(%d)NO Service found", kSrc, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        pService->iID = row->id;
        Copy(pService->szName, row->name);
        Copy(pService->szRunKey, row->runKey);
        Copy(pService->szLinkPath, std::string(SZD_VEXO_SERVICES) + "/" + row->link);
        pService->iShareType = row->type;
        pService->iFlag = row->flag;
        pService->szLinkValue[0] = '\0';
        const int vol = VEXOServiceVolumeGetbyLink(pService->szLinkPath);
        // iVolID is cleared before every early return, so callers can rely on 0 meaning "not
        // placed".
        pService->iVolID = 0;
        if (vol < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to get volume : iShareType=%d, linkpath = %s , volume=%d", kSrc,
                      __LINE__, unsigned(VLIBErrGet()), row->type, pService->szLinkPath, vol);
            return -1;
        }
        if (vol == 0) return 0;
        char target[kTextMax];
        // A link whose target directory is gone counts as unplaced. szLinkValue stays empty and
        // the result is 0.
        if (ReadLink(pService->szLinkPath, target, sizeof target) < 0 || !IsDir(target)) return 0;
        Copy(pService->szLinkValue, target);
        pService->iVolID = vol;
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The volume comes from the configured share path, not from any link. A missing share returns 0,
// and a path that does not parse returns -1 with VLIB_ERR_SHARE_VOLUME_ID.
int VEXOServiceVolumeGetbyShare(const char* szShareName) {
    if (!szShareName || !*szShareName) {
        vexo::Log(LOG_ERR, "%s(%d)szShareName = %s", kSrc, __LINE__, szShareName ? szShareName : "(null)");
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    auto share = FindShare(szShareName);
    if (!share) return 0;
    const int n = VEXOGetVolumeNumFromPath(share->szPath);
    if (n < 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%X]failed to parse volume ID , path : %s", __func__, __LINE__,
                  unsigned(VLIBErrGet()), share->szPath);
        return Fail(VLIB_ERR_SHARE_VOLUME_ID);
    }
    return n;
}

int VEXOServiceVolumeScan(VEXOSERVICE* pService) {
    if (!pService) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // Hidden services look for "/@name" and database services for "/@database/name" across the
        // volumes, and the scan's result is returned as is. Shares are looked up through the share
        // configuration instead.
        switch (pService->iShareType) {
        case VEXO_SERVICE_TYPE_HIDDEN:
            return VEXOVolAllVolumeScan((std::string("/@") + pService->szName).c_str());
        case VEXO_SERVICE_TYPE_DATABASE:
            return VEXOVolAllVolumeScan((std::string("/@database/") + pService->szName).c_str());
        case VEXO_SERVICE_TYPE_SHARE:
            return VEXOServiceVolumeGetbyShare(pService->szName);
        default:
            return Fail(VLIB_ERR_BAD_PARAM);
        }
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOServiceVolumeGet(VEXOSERVICE* pService) {
    const int vol = VEXOServiceVolumeScan(pService);
    // When no volume is found, the first writable volume is used instead. Negative results pass
    // through unchanged.
    return vol == 0 ? VEXOVolFirstWritable() : vol;
}

int BlVEXOServiceIsEnabled(int id) {
    // Download is judged by its own info record rather than a run key, so the table's
    // download_enabled is never read here.
    if (id == VEXO_SERVICE_DOWNLOAD) {
        VEXODOWNLOADINFO info;
        memset(&info, 0, sizeof info);
        return VEXODownloadInfoGet(&info) == 0 && info.enabled ? 1 : 0;
    }
    const ServiceRow* row = Row(id);
    if (!row || !*row->runKey) return 0;
    // Five bytes hold "yes" or "no" with the terminator. A missing key, a read failure or an empty
    // run key such as spool's counts as disabled.
    char value[5] = {0};
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, row->runKey, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int VEXOServiceGetAll(int* pIDs, int* pCount, int mode) {
    // Null pIDs with a count of 0 is a counting query: nothing is stored and the total comes back.
    // For example, mode 1 with a zero count returns 0 with *pCount set to 8.
    if (!pCount || (!pIDs && *pCount != 0)) return Fail(VLIB_ERR_BAD_PARAM);
    const int capacity = *pCount;
    int n = 0;
    for (const auto& r : kTable) {
        // Mode 1 lists every row. Mode 0 lists enabled rows, plus photo whenever video is enabled.
        // Any other mode lists nothing.
        bool listed = mode == 1;
        if (mode == 0) {
            listed = BlVEXOServiceIsEnabled(r.id) == 1 ||
                     (r.id == VEXO_SERVICE_PHOTO && BlVEXOServiceIsEnabled(VEXO_SERVICE_VIDEO) == 1);
        }
        if (!listed) continue;
        if (pIDs) {
            // On overflow, *pCount is set to the ids already stored and -1 is returned, with no
            // error code set.
            if (n >= capacity) {
                vexo::Log(LOG_ERR, "%s(%d): iCount exceeds the size of pID array", __func__, __LINE__);
                *pCount = n;
                return -1;
            }
            pIDs[n] = r.id;
        }
        ++n;
    }
    *pCount = n;
    return 0;
}

int BlVEXOServiceIsOnVolume(int id, int volume) {
    if (!BlVEXOIsValidVolumeNum(volume)) return Fail(VLIB_ERR_BAD_PARAM);
    const ServiceRow* row = Row(id);
    if (!row) {
        vexo::Log(LOG_ERR, "%s(%d)NO Service found", kSrc, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        int vol;
        // Share services are placed by their share path, and hidden and database services by their
        // link. For example, a mysql link pointing to /volume2/@database/mysql gives 1 for volume
        // 2 and 0 for the others.
        switch (row->type) {
        case VEXO_SERVICE_TYPE_SHARE:
            vol = VEXOServiceVolumeGetbyShare(row->name);
            break;
        case VEXO_SERVICE_TYPE_HIDDEN:
        case VEXO_SERVICE_TYPE_DATABASE:
            vol = VEXOServiceVolumeGetbyLink((std::string(SZD_VEXO_SERVICES) + "/" + row->link).c_str());
            break;
        default:
            vexo::Log(LOG_ERR, "%s(%d)[%X] Bad Share type %d for service: share name = %s", kSrc, __LINE__,
                      unsigned(VLIB_ERR_BAD_PARAM), row->type, row->name);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // The lookup has already set the error code, so it is not overwritten here.
        if (vol < 0) return -1;
        return vol == volume ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOServiceEnumByVolume(int* pIDs, int* pCount, int volume) {
    // Unlike VEXOServiceGetAll, a counting query with null pIDs is refused.
    if (!pIDs || !pCount) return Fail(VLIB_ERR_BAD_PARAM);
    const int capacity = *pCount;
    int n = 0;
    for (const auto& r : kTable) {
        const int on = BlVEXOServiceIsOnVolume(r.id, volume);
        // A service whose placement cannot be read is logged and skipped, so one broken link does
        // not stop the enumeration.
        if (on < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to test service %d on volume %d", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), r.id, volume);
            continue;
        }
        if (!on) continue;
        if (n >= capacity) {
            vexo::Log(LOG_ERR, "%s(%d)service count is not enough when count service %d : %d", kSrc, __LINE__, r.id,
                      capacity);
            *pCount = n;
            return -1;
        }
        pIDs[n++] = r.id;
    }
    *pCount = n;
    return 0;
}

int VEXOServiceDisable(int id) {
    // Disabling photo also clears runmediaservice, and music clears both runitunes and
    // runmediaservice. Clearing runmediaservice for video or music turns off both. Only a failed
    // download update returns -1; the printer and unknown ids just log and return 0.
    switch (id) {
    case 1: SetRunKey("runweb"); break;
    case 2: SetRunKey("runphoto"); SetRunKey("runmediaservice"); break;
    case 3: SetRunKey("runnetbkp"); break;
    case 4: {
        VEXODOWNLOADINFO info;
        // A zeroed info record is written, which is what BlVEXOServiceIsEnabled reads back as
        // disabled.
        memset(&info, 0, sizeof info);
        if (VEXODownloadInfoSet(&info) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to disable download service", kSrc, __LINE__,
                      unsigned(VLIBErrGet()));
            return -1;
        }
        break;
    }
    case 5: SetRunKey("runmediaservice"); break;
    case 6: SetRunKey("runitunes"); SetRunKey("runmediaservice"); break;
    case 7: SetRunKey("runmysql"); break;
    case 8: vexo::Log(LOG_ERR, "%s(%d)printer has no disable option", kSrc, __LINE__); break;
    default: vexo::Log(LOG_ERR, "%s(%d)Not defined date : id=%d", kSrc, __LINE__, id); break;
    }
    return 0;
}

int VEXOServiceLinkRemove(int id) {
    const ServiceRow* row = Row(id);
    if (!row) {
        vexo::Log(LOG_ERR, "%s(%d)NO Service found", kSrc, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        const std::string link = std::string(SZD_VEXO_SERVICES) + "/" + row->link;
        if (unlink(vexo::Path(link).c_str()) != 0) {
            // A missing link is reported as VLIB_ERR_FILE_MISSING, so callers can tell it apart
            // and tolerate it.
            VLIBErrSet(errno == ENOENT ? int(VLIB_ERR_FILE_MISSING) : VEXO_SERVICE_ERR_SYSTEM);
            vexo::Log(LOG_ERR, "%s(%d)[%X] unlink : %s", kSrc, __LINE__, unsigned(VLIBErrGet()), link.c_str());
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOServiceDisableAll(void) {
    for (const auto& r : kTable) {
        // Stops at the first disable failure, which can only come from download. Link removal
        // failures, including missing links, are logged or ignored, and the loop goes on through
        // all eight rows.
        if (VEXOServiceDisable(r.id) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to Disable services : ID=%d", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), r.id);
            return -1;
        }
        if (VEXOServiceLinkRemove(r.id) < 0 && VLIBErrGet() != VLIB_ERR_FILE_MISSING)
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to remove link : id = %d, maybe link not found", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), r.id);
    }
    return 0;
}

int VEXOServiceVolumeDisable(int volume) {
    if (!BlVEXOIsValidVolumeNum(volume)) return Fail(VLIB_ERR_BAD_PARAM);
    // The table has eight rows, so ten slots always hold the enumeration.
    int ids[10];
    int count = 10;
    if (VEXOServiceEnumByVolume(ids, &count, volume) < 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to search services on volume %d : service count = %d", kSrc, __LINE__,
                  unsigned(VLIBErrGet()), volume, count);
        return -1;
    }
    int result = 0;
    // Failed disables are only logged. Any failed link removal, including an already missing link,
    // makes the result -1, but the remaining services are still processed.
    for (int i = 0; i < count; ++i) {
        if (VEXOServiceDisable(ids[i]) < 0)
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to Disable services : ID=%d", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), ids[i]);
        if (VEXOServiceLinkRemove(ids[i]) < 0) result = -1;
    }
    return result;
}

int VEXOServiceLinkSet(int id, const char* szName, int volume) {
    if (!BlVEXOIsValidVolumeNum(volume) || !szName || !*szName) return Fail(VLIB_ERR_BAD_PARAM);
    // The name becomes one path component of the link's target.
    if (strchr(szName, '/') || strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0)
        return Fail(VLIB_ERR_BAD_PARAM);
    try {
        VEXOSERVICE svc;
        memset(&svc, 0, sizeof svc);
        // Only the type and link path are needed. A missing link returns 0 here and is fine; only
        // -1 stops the call.
        if (VEXOServiceInfoGet(id, &svc) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to get service info : id = %d", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), id);
            return -1;
        }
        const std::string phys = vexo::Path(SZD_VEXO_SERVICES);
        struct stat st;
        // lstat is used so a link standing at the services path is judged by itself, not by what
        // it points to.
        if (lstat(phys.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Whatever stands there is no directory: a file or a link goes
            // itself, never what a link points to.
            unlink(phys.c_str());
            if (mkdir(phys.c_str(), 0755) != 0) {
                // A full disk is reported with VLIB_ERR_COPY, and every other mkdir failure with
                // VLIB_ERR_MKDIR.
                VLIBErrSet(errno == ENOSPC ? int(VLIB_ERR_COPY) : int(VLIB_ERR_MKDIR));
                vexo::Log(LOG_ERR, "%s(%d)Failed to mkdir : %s", kSrc, __LINE__, SZD_VEXO_SERVICES);
                return -1;
            }
            // chmod repeats the mode because the process umask may have removed bits during mkdir.
            chmod(phys.c_str(), 0755);
        }
        // The target is stored as a logical /volumeN path, which VEXOGetVolumeNumFromPath later
        // parses back. On volume 2, mysql gives "/volume2/@database/mysql", download gives
        // "/volume2/@download", and web gives "/volume2/web".
        std::string target = VolDir(volume);
        if (svc.iShareType == VEXO_SERVICE_TYPE_DATABASE)
            target += std::string("/@database/") + szName;
        else if (svc.iShareType == VEXO_SERVICE_TYPE_HIDDEN)
            target += std::string("/@") + szName;
        else
            target += std::string("/") + szName;
        const std::string link = vexo::Path(svc.szLinkPath);
        // symlink does not replace an existing path, so any old link is removed first. Its absence
        // is not an error.
        unlink(link.c_str());
        if (symlink(target.c_str(), link.c_str()) != 0) {
            VLIBErrSet(VEXO_SERVICE_ERR_SYSTEM);
            vexo::Log(LOG_ERR, "%s(%d)Failed to create link of %s for share=%s", kSrc, __LINE__, svc.szLinkPath,
                      szName);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOServiceShareRemove(VEXOSERVICE* pService) {
    if (!pService) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        if (pService->iShareType == VEXO_SERVICE_TYPE_SHARE) {
            auto share = FindShare(pService->szName);
            if (!share) {
                vexo::Log(LOG_ERR, "%s(%d)[%X]VEXOShareGetCaseLess , ShareName=%s", kSrc, __LINE__,
                          unsigned(VLIBErrGet()), pService->szName);
                return Fail(VLIB_ERR_NO_SUCH_SHARE);
            }
            // The share's stored name is copied into a writable string because VEXOShareDelete
            // takes a non-const list, and the configured spelling is the one deleted.
            std::string name = share->szName;
            char* list[] = {&name[0]};
            if (VEXOShareDelete(list, 1) < 0) {
                vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to remove share %s", kSrc, __LINE__, unsigned(VLIBErrGet()),
                          name.c_str());
                return -1;
            }
            // Called only after a successful delete, and the share path ends here with 0.
            ErrServiceHup();
            return 0;
        }
        // Only the service's own place on a volume is removed, and only when
        // its link points exactly there; a link read whole, never one cut.
        const ServiceRow* row = Row(pService->iID);
        if (!row || row->type != pService->iShareType) return 0;  // not one of ours: nothing to remove
        const std::string link = std::string(SZD_VEXO_SERVICES) + "/" + row->link;
        // A target that fills the buffer may have been cut, so it is ignored rather than compared.
        char target[PATH_MAX];
        const ssize_t n = readlink(vexo::Path(link).c_str(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target) return 0;
        const std::string text(target, size_t(n));
        const int vol = VEXOGetVolumeNumFromPath(text.c_str());
        if (!BlVEXOIsValidVolumeNum(vol)) return 0;
        // Hidden services own "/volumeN/@name" and database ones "/volumeN/@database/name". The
        // row name is used, so spool, whose link is "printer", owns "/volume3/@spool" on volume 3.
        const std::string own = row->type == VEXO_SERVICE_TYPE_DATABASE
                                    ? VolDir(vol) + "/@database/" + row->name
                                    : VolDir(vol) + "/@" + row->name;
        if (text != own) {
            vexo::Log(LOG_ERR, "%s(%d) link %s points to %s, not %s: nothing removed", kSrc, __LINE__, link.c_str(),
                      text.c_str(), own.c_str());
            return 0;
        }
        // A missing directory means nothing to remove, and the result is 0.
        if (IsDir(own) && vexo::RemoveVolumeTree(own) != 0) {
            vexo::Log(LOG_ERR, "%s(%d)Failed to rmdir : %s", kSrc, __LINE__, own.c_str());
            return Fail(VLIB_ERR_RMDIR);
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int BlVEXOServiceIsDirEmpty(const char* szPath) {
    // Bad input reports "not empty", so callers that remove on empty leave things alone.
    if (!szPath || !*szPath) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(vexo::Path(szPath).c_str()), closedir);
    if (!dir) {
        // An unopenable path still returns 1, with the error code telling a missing directory or
        // non-directory apart from other failures.
        VLIBErrSet(errno == ENOENT || errno == ENOTDIR ? VEXO_SERVICE_ERR_NODIR : VEXO_SERVICE_ERR_SYSTEM);
        return 1;
    }
    while (const dirent* e = readdir(dir.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return 0;
    return 1;
}

int VEXOServiceRemoveIfEmpty(int id) {
    VEXOSERVICE svc;
    memset(&svc, 0, sizeof svc);
    // Anything but 1 passes through: -1 on failure, or 0 when the link is absent or its target is
    // not a directory. Only with 1 is szLinkValue filled and non-empty.
    const int r = VEXOServiceInfoGet(id, &svc);
    if (r <= 0) return r;
    if (BlVEXOServiceIsDirEmpty(svc.szLinkValue) != 1) return 0;
    // An already missing share, or a missing link below, is tolerated. The result is 1 once both
    // are gone. For example, an empty /volume1/web deletes share "web", removes its link and
    // returns 1.
    if (VEXOServiceShareRemove(&svc) < 0 && VLIBErrGet() != VLIB_ERR_NO_SUCH_SHARE) {
        vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOServiceShareRemove : share name= %s ", kSrc, __LINE__,
                  unsigned(VLIBErrGet()), svc.szName);
        return -1;
    }
    if (VEXOServiceLinkRemove(id) < 0 && VLIBErrGet() != VLIB_ERR_FILE_MISSING) return -1;
    return 1;
}

int VEXOServiceVolumeSet(VEXOSERVICE* pService, int volume) {
    if (!pService || !BlVEXOIsValidVolumeNum(volume)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        if (pService->iShareType == VEXO_SERVICE_TYPE_SHARE) {
            // Local strings supply the writable char pointers the share record needs, and they
            // outlive the VEXOShareSet call. The share path is "/volumeN/name", with read-write
            // access for admin only.
            std::string name = pService->szName;
            std::string path = VolDir(volume) + "/" + name;
            std::string empty, admin = "admin";
            VEXOSHARE share;
            memset(&share, 0, sizeof share);
            share.szName = &name[0];
            share.szComment = &empty[0];
            share.szPath = &path[0];
            share.szDenyList = &empty[0];
            share.szRWList = &admin[0];
            share.szROList = &empty[0];
            share.fType = VEXO_SHARE_RW;
            share.fBrowseable = 1;
            // The error code VLIB_ERR_SHARE_CHECK2 is accepted as success.
            if (VEXOShareSet(1, nullptr, &share) <= 0 && VLIBErrGet() != VLIB_ERR_SHARE_CHECK2) {
                vexo::Log(LOG_ERR, "%s(%d)[%X] failed to Set share", kSrc, __LINE__, unsigned(VLIBErrGet()));
                return -1;
            }
            ErrServiceHup();
            return 0;
        }
        if (pService->iShareType == VEXO_SERVICE_TYPE_HIDDEN) {
            const std::string dir = VolDir(volume) + "/@" + pService->szName;
            // For hidden services, an existing directory is kept. Anything else at that path is
            // removed and the folder is created with mode 0755. Database types do nothing here and
            // return 0.
            if (!IsDir(dir)) {
                // Not a directory: a file or a link, removed itself.
                const int r = unlink(vexo::Path(dir).c_str());
                if (r < 0 && errno != ENOENT) {
                    vexo::Log(LOG_ERR, "%s(%d)Failed to rmdir : %s , err=%d", kSrc, __LINE__, dir.c_str(), r);
                    return Fail(VLIB_ERR_RMDIR);
                }
                if (VEXOShareSetDestFolder(dir.c_str(), 1, 0755) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to prepare path = %s", kSrc, __LINE__,
                              unsigned(VLIBErrGet()), dir.c_str());
                    return -1;
                }
            }
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOServiceMoveToVolume(int id, int volume) {
    if (!BlVEXOIsValidVolumeNum(volume)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        VEXOSERVICE svc;
        memset(&svc, 0, sizeof svc);
        if (VEXOServiceInfoGet(id, &svc) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to Get info of service id = %d: iVolID = %d", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), id, volume);
            return -1;
        }
        // oldVol is 0 when there is no usable link. Moving means a different existing volume.
        // Relinking happens when there is no link or when moving, so a call for the current volume
        // only runs the set-up step below.
        const int oldVol = svc.iVolID;
        const bool moving = oldVol > 0 && oldVol != volume;
        const bool relink = oldVol == 0 || moving;
        const std::string volDir = VolDir(volume);

        std::string linkName = svc.szName;
        bool needSet = false;
        switch (svc.iShareType) {
        case VEXO_SERVICE_TYPE_HIDDEN:
            // The hidden data folder on the target volume is created when missing, even if nothing
            // moves.
            needSet = !IsDir(volDir + "/@" + svc.szName);
            break;
        case VEXO_SERVICE_TYPE_SHARE: {
            auto share = FindShare(svc.szName);
            // A share that already exists keeps its configured spelling as the link name. Only a
            // missing share is created by VEXOServiceVolumeSet.
            if (share) linkName = share->szName;
            needSet = !share;
            break;
        }
        case VEXO_SERVICE_TYPE_DATABASE:
            break;
        default:
            vexo::Log(LOG_ERR, "%s(%d)Error share type for service = %d", kSrc, __LINE__, id);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        if (needSet && VEXOServiceVolumeSet(&svc, volume) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOServiceVolumeSet : iVolID = %d , szVol=%s", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), volume, volDir.c_str());
            return -1;
        }

        if (moving) {
            // Moving a share is the share writer's job.
            if (svc.iShareType == VEXO_SERVICE_TYPE_SHARE) return 0;
            const std::string data = std::string("@") + svc.szName;
            const char* subDir = nullptr;
            // Hidden data moves as "@name" from the volume root, and database data as the bare
            // name under "@database". For example, mysql moving from 1 to 2 copies
            // /volume1/@database/mysql.
            std::string dataArg = data, oldPath = VolDir(oldVol) + "/" + data;
            if (svc.iShareType == VEXO_SERVICE_TYPE_DATABASE) {
                subDir = "@database";
                dataArg = svc.szName;
                oldPath = VolDir(oldVol) + "/@database/" + svc.szName;
                const std::string dbDir = volDir + "/@database";
                // The destination "@database" folder must exist and belong to admin before the
                // copy.
                if (VEXOShareSetDestFolder(dbDir.c_str(), 1, 0755) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to prepare dir = %s", kSrc, __LINE__,
                              unsigned(VLIBErrGet()), dbDir.c_str());
                    return -1;
                }
                if (Tool({kChown, "admin", vexo::Path(dbDir)}) != 0) {
                    vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to chown admin : %s , errno=%s", kSrc, __LINE__,
                              unsigned(VLIBErrGet()), dbDir.c_str(), strerror(errno));
                    return -1;
                }
            }
            vexo::Log(LOG_ERR, "szTmpShareName: %s", dataArg.c_str());
            // A size-check error and a lack of room are both reported as VLIB_ERR_NO_SPACE. The
            // copy goes through a temporary area before the final move.
            const int full = CheckTargetFolderSize(dataArg.c_str(), subDir, oldVol, volume);
            if (full != 0) {
                if (full < 0)
                    vexo::Log(LOG_ERR, "%s (%d) Failed to get check free space. [Volume %d] ", kSrc, __LINE__, volume);
                else
                    vexo::Log(LOG_ERR, "%s (%d) Not enough free space", kSrc, __LINE__);
                return Fail(VLIB_ERR_NO_SPACE);
            }
            if (VEXOShareCopy2Tmp(oldVol, volume, subDir, dataArg.c_str(), dataArg.c_str()) != 0) {
                VLIBErrSet(VLIB_ERR_SHARE_COPY);
                vexo::Log(LOG_ERR,
                          "%s(%d)[%X] Failed to Copy share's data to @tmp: oldvolume = %d , newvolume = %d , "
                          "oldshare=%s, newshare=%s",
                          kSrc, __LINE__, unsigned(VLIBErrGet()), oldVol, volume, dataArg.c_str(), dataArg.c_str());
                return -1;
            }
            if (VEXOShareTmp2New(volume, subDir, dataArg.c_str()) != 0) {
                VLIBErrSet(VLIB_ERR_RENAME);
                vexo::Log(LOG_ERR,
                          "%s(%d)[%X] Failed to Move share's data to new share: oldvolume = %d , newvolume = %d , "
                          "oldshare=%s, newshare=%s",
                          kSrc, __LINE__, unsigned(VLIBErrGet()), oldVol, volume, dataArg.c_str(), dataArg.c_str());
                return -1;
            }
            // The old tree is removed before the link is switched below. A failed removal is only
            // logged and does not stop the move.
            if (vexo::RemoveVolumeTree(oldPath) != 0)
                vexo::Log(LOG_ERR, "%s(%d)[%X]SHAREIRemoveDir() failed, szPath == [%s], type == [0]\n", kSrc, __LINE__,
                          unsigned(VLIBErrGet()), oldPath.c_str());
        }

        if (!relink) return 0;
        // The link name for shares is the configured share name; for other types it is the service
        // name, so the target matches the data's new place.
        if (VEXOServiceLinkSet(id, linkName.c_str(), volume) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to Set link for sharename = %s: iVolID = %d", kSrc, __LINE__,
                      unsigned(VLIBErrGet()), linkName.c_str(), volume);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOServiceRestartfromVolumeNone(int kind) {
    // Only kind 3 does anything: it restarts the LPD network service. Any other value returns -1
    // without setting an error code.
    if (kind != 3) return -1;
    if (VEXONetService(int(VEXO_SRV_LPD), VEXO_SERVICE_RESTART) == -1) {
        vexo::Log(LOG_ERR, "%s(%d): VEXONetService return -1", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int VEXOSetPHPConf(int on) {
    static const char kFn[] = "VEXOSetPHPConf";
    try {
        // The lock is exclusive and non-blocking with a timeout. The Unlock guard below releases
        // it on every return after this point, including exceptions.
        if (ErrVLIBFileLock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to lock VEXOINFO", kFn, __LINE__);
            return -1;
        }
        struct Unlock {
            ~Unlock() { VLIBErrVLIBFileUnlock(VLIB_LOCK_VEXOINFO); }
        } unlock;

        // The key is written before the conf file is rewritten. If the rewrite fails, the key
        // keeps its new value.
        if (VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_PHP_REGISTER_GLOBAL, on ? "yes" : "no", kKeyFormat) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to set key value phpregisterglobal", kFn, __LINE__);
            return -1;
        }
        std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_VEXO_PHP_CONF).c_str(), "r"));
        if (!in) {
            vexo::Log(LOG_ERR, "%s(%d): fopen(SZF_VEXO_PHP_CONF, \"r\") failed", kFn, __LINE__);
            return Fail(VLIB_ERR_OPEN);
        }
        vexo::RewriteFile out(SZF_VEXO_PHP_CONF);
        if (!out.Open()) {
            vexo::Log(LOG_ERR, "%s(%d): fopen(SZF_VEXO_PHP_CONF.tmp, \"w\") failed", kFn, __LINE__);
            return Fail(VLIB_ERR_CREATE);
        }
        // Whole lines: a long line read in pieces would have its tail judged
        // as a line of its own.
        size_t len;
        // fgetln returns lines without a terminator, with len counting the newline, so Write
        // copies each kept line byte for byte.
        while (const char* line = fgetln(in.get(), &len)) {
            // Comment lines starting with '#' or ';' and blank lines are dropped from the new
            // file, not copied.
            if (len == 0 || line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
            // Any line that begins with "register_globals" is replaced. A file without such a line
            // gets none added.
            if (len >= 16 && strncmp(line, "register_globals", 16) == 0)
                out.Printf("%s = %s\n", "register_globals", on ? "On" : "Off");
            else
                out.Write(line, len);
        }
        if (ferror(in.get()) || out.Failed()) {
            vexo::Log(LOG_ERR, "%s(%d): rewrite of %s failed", kFn, __LINE__, SZF_VEXO_PHP_CONF);
            return Fail(VLIB_ERR_WRITE);
        }
        // The input is closed before Commit so the original file is no longer held open while it
        // is being replaced.
        in.reset();
        switch (out.Commit()) {
        case vexo::RewriteFile::kOk:
            return 0;
        case vexo::RewriteFile::kRenameFailed:
            vexo::Log(LOG_ERR, "%s(%d): rename to SZF_VEXO_PHP_CONF failed", kFn, __LINE__);
            return Fail(VLIB_ERR_WRITE);
        default:
            vexo::Log(LOG_ERR, "%s(%d): rewrite of %s failed", kFn, __LINE__, SZF_VEXO_PHP_CONF);
            return Fail(VLIB_ERR_WRITE);
        }
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int CheckTargetFolderSize(const char* szName, const char* szSubDir, int oldVolume, int newVolume) {
    static const char kFn[] = "CheckTargetFolderSize";
    // Only the lower bound of the volumes is checked here. Bad input returns -1 without setting an
    // error code.
    if (!szName || oldVolume < 1 || newVolume < 1) {
        vexo::Log(LOG_ERR, "%s(%d) Bad parameters.", kFn, __LINE__);
        return -1;
    }
    try {
        // Size is measured at "/volumeOld/sub/name" and free space at the "/volumeNew" root. For
        // example, "@download" with no subdirectory from 1 to 2, 10 GiB against 8 GiB free,
        // returns 1.
        std::string src = VolDir(oldVolume) + "/";
        if (szSubDir) src += std::string(szSubDir) + "/";
        src += szName;
        const std::string dst = VolDir(newVolume);
        const unsigned long long size = VLIBGetDirSize(src.c_str());
        if (size == VLIB_SIZE_ERROR) {
            vexo::Log(LOG_ERR, "%s(%d) function VLIBGetDirSize error", kFn, __LINE__);
            return -1;
        }
        const unsigned long long freeBytes = VLIBGetFsFreeSize(dst.c_str());
        // A free size of 0 counts as an error, so a completely full volume returns -1, not 1.
        if (freeBytes == 0) {
            vexo::Log(LOG_ERR, "%s(%d) function VLIBGetFsFreeSize error", kFn, __LINE__);
            return -1;
        }
        vexo::Log(LOG_ERR, "%lld %lld", (long long)size, (long long)freeBytes);
        // Returns 1 when the data is larger than the free space, and 0 when it fits exactly or
        // with room to spare.
        return size > freeBytes ? 1 : 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
