// Time zone (zone file, /etc/TZ, clock file, "timezone" key) and the code
// pages of the file-sharing and AppleTalk servers.
#include <sys/stat.h>
#include <strings.h>
#include <syslog.h>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "clock.h"
#include "vexo_internal.h"
#include "vexo_time.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_unicode.h"
#include "vexo_setcheck.h"

namespace {

// The full zone file path must stay shorter than this many bytes.
constexpr size_t kZonePathSize = 256;
constexpr int kWindowsCodepages = 14;  // indexes 1..14; Apple ones follow at +14
// Upper bound of VEXOCodePageSet's index argument. Values 15..18 pass it but are then refused by
// check::CodePage.
constexpr unsigned kHighestCodepageArg = 18;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// A zone is a file name in the zone directory: no path separator, no way
// up, nothing that would break the clock file's line or the key's quotes.
bool PlainZoneName(const char* zone) {
    if (!*zone || strcmp(zone, ".") == 0 || strcmp(zone, "..") == 0) return false;
    // Bytes are compared unsigned, so those at 0x80 and above pass. Only '/', '"', control bytes
    // and DEL are refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(zone); *p; ++p)
        if (*p == '/' || *p == '"' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

// The zone names: the keys of tztable, in its order.
bool ZoneNames(std::vector<std::string>* names) {
    // Lines without '=', blank lines and lines starting with '#' or ';' are skipped. A name ends
    // at the first '=', space or tab, so "  UTC = x" yields "UTC". Names are appended without
    // clearing the vector.
    std::ifstream in(vexo::Path(SZF_TZTABLE));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find('=') == std::string::npos) continue;
        const size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#' || line[b] == ';') continue;
        const size_t e = line.find_first_of("= \t", b);
        if (e == b) continue;  // no name before the "="
        names->push_back(line.substr(b, e - b));
    }
    return true;
}

// A zone is a key of tztable; nothing else of the zone directory.
bool IsZone(const char* zone) {
    // Reads all of tztable on each call and matches the name exactly, case included.
    std::vector<std::string> names;
    if (!PlainZoneName(zone) || !ZoneNames(&names)) return false;
    return std::find(names.begin(), names.end(), zone) != names.end();
}

// Copies the zone file in-process to a private copy beside /etc/localtime,
// synced, then renamed over it: a link there is replaced, never written
// through, and no reader ever sees a half-written or empty file.
bool InstallLocaltime(const std::string& zoneFile) {
    std::ifstream in(vexo::Path(zoneFile), std::ios::binary);
    if (!in) return false;
    // Reads the whole zone file into memory, and bad() catches a read error that stopped it early.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    vexo::RewriteFile out(SZF_LOCALTIME, vexo::RewriteFile::kUnique, 0644);
    // A failure to set mode 0644 on the open copy aborts the install as well.
    if (!out.Open() || fchmod(fileno(out.Stream()), 0644) != 0) return false;
    if (!out.Write(bytes.data(), bytes.size())) return false;
    return out.Commit() == vexo::RewriteFile::kOk;
}

// /etc/TZ holds the zone's short POSIX text; failures here are only noted.
void WriteShortZone(const char* zone) {
    char shortZone[80];
    // The short text comes from tzlist, keyed by the zone name, and must fit in 80 bytes.
    if (VLIBFileGetKeyValue(SZF_TZLIST, zone, shortZone, sizeof shortZone, 0) <= 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to get the short zone [%s] from [%s]", "VEXOZoneSet",
                  __LINE__, zone, SZF_TZLIST);
        return;
    }
    vexo::RewriteFile tz(SZF_TZ, vexo::RewriteFile::kUnique, 0644);
    if (!tz.Open()) {
        vexo::Log(LOG_ERR, "%s(%d): fopen %s failed", "VEXOZoneSet", __LINE__, SZF_TZ);
        return;
    }
    tz.Printf("%s\n", shortZone);
    // Each commit outcome is only logged, so VEXOZoneSet carries on either way.
    switch (tz.Commit()) {
        case vexo::RewriteFile::kOk: break;
        case vexo::RewriteFile::kWriteFailed:
            vexo::Log(LOG_ERR, "%s(%d): fsync failed", "VEXOZoneSet", __LINE__);
            break;
        case vexo::RewriteFile::kRenameFailed:
            vexo::Log(LOG_ERR, "%s(%d): VEXOFClose failed", "VEXOZoneSet", __LINE__);
            break;
    }
}

}  // namespace

namespace vexo {
namespace check {
bool Zone(const char* zone) {
    // False for null, for a name that is not a tztable key, for a path of kZonePathSize bytes or
    // more, and for anything stat does not find to be a regular file. stat follows links, so a
    // link to a regular file passes.
    if (!zone || !IsZone(zone)) return false;
    const std::string zoneFile = std::string(SZD_ZONEINFO) + zone;
    struct stat st;
    return zoneFile.size() < kZonePathSize && stat(vexo::Path(zoneFile).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// Accepts 0 through 14.
bool CodePage(unsigned index) { return index <= unsigned(kWindowsCodepages); }
}  // namespace check
}  // namespace vexo

extern "C" {

// The lock is taken before the null check. Installing /etc/localtime and writing the clock file
// can fail the call. The settings key and /etc/TZ are best effort and only logged. Returns 1 on
// success.
int VEXOZoneSet(const char* szZone, int blUTC) {
    try {
        vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s(%d): lock file failed", __FUNCTION__, __LINE__);
            return -1;
        }
        if (!szZone) {
            vexo::Log(LOG_ERR, "%s(%d): szZone input null", __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const std::string zoneFile = std::string(SZD_ZONEINFO) + szZone;
        if (!vexo::check::Zone(szZone)) {
            vexo::Log(LOG_ERR, "%s(%d): stat [%s] failed", __FUNCTION__, __LINE__, zoneFile.c_str());
            return Fail(VLIB_ERR_BAD_PARAM);
        }

        if (!InstallLocaltime(zoneFile)) {
            vexo::Log(LOG_ERR, "%s(%d): copy [%s] to [%s] failed", __FUNCTION__, __LINE__, zoneFile.c_str(),
                      SZF_LOCALTIME);
            return Fail(VLIB_ERR_UNICODE);
        }

        if (VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_TIMEZONE, szZone, "%s=\"%s\"\n") < 0)
            vexo::Log(LOG_ERR, "%s(%d): set key value failed for timezone [%s]", __FUNCTION__,
                      __LINE__, szZone);
        WriteShortZone(szZone);

        vexo::RewriteFile clock(SZF_CLOCK, vexo::RewriteFile::kUnique, 0644);
        if (!clock.Open()) {
            vexo::Log(LOG_ERR, "%s(%d): fopen SZF_CLOCK_TMP failed", __FUNCTION__, __LINE__);
            return -1;
        }
        // For zone "UTC" with blUTC 1 this writes "ZONE=Timezone/UTC", "UTC=true", "ARC=false".
        // Any blUTC other than 1 gives "UTC=false".
        clock.Printf("ZONE=Timezone/%s\nUTC=%s\nARC=false\n", szZone, blUTC == 1 ? "true" : "false");
        switch (clock.Commit()) {
            case vexo::RewriteFile::kOk: break;
            case vexo::RewriteFile::kWriteFailed:
                vexo::Log(LOG_ERR, "%s(%d): fsync failed", __FUNCTION__, __LINE__);
                return Fail(VLIB_ERR_WRITE);
            case vexo::RewriteFile::kRenameFailed:
                vexo::Log(LOG_ERR, "%s(%d): rename %s failed", __FUNCTION__, __LINE__, SZF_CLOCK_TMP);
                return Fail(VLIB_ERR_WRITE);
        }

        // The running process and the kernel take the new zone at once.
        tzset();
        // After tzset, timezone holds seconds west of UTC, so a zone one hour east gives -3600 and
        // passes -60 minutes. A failure is only logged.
        if (vexo::plat::SetKernelZone(int(timezone / 60)) != 0)
            vexo::Log(LOG_ERR, "%s(%d): settimeofday failed", __FUNCTION__, __LINE__);
        return 1;
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The lock is taken before the parameters are checked. *pcbNeeded takes the count the key read
// returned, and exactly that many bytes are copied. A null buffer with cbBuf 0 is a size query
// that returns 0.
int VEXOZoneGet(char* szBuf, unsigned int cbBuf, int* pcbNeeded) {
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    if (!pcbNeeded || (!szBuf && cbBuf != 0)) return Fail(VLIB_ERR_BAD_PARAM);
    char zone[256];
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_TIMEZONE, zone, sizeof zone, 0);
    *pcbNeeded = r > 0 ? r : 0;
    // A missing key gives -1 with *pcbNeeded set to 0.
    if (r <= 0) return -1;
    int result = 0;
    if (szBuf || cbBuf != 0) {
        if (cbBuf < unsigned(r)) {
            result = Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        } else {
            memcpy(szBuf, zone, size_t(r));
        }
    }
    // A failed unlock overrides both success and a too-small buffer.
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return result;
}

// Reports 1 when the clock file's UTC key is "true" in any case, and 0 otherwise. Returns 0 on
// success, and *pResult stays 0 when the read fails.
int VEXOZoneIsDayLightSaving(int* pResult) {
    if (!pResult) {
        vexo::Log(LOG_ERR, "%s: parameter error", __FUNCTION__);
        return -1;
    }
    *pResult = 0;
    char utc[64];
    if (VLIBFileGetKeyValue(SZF_CLOCK, "UTC", utc, sizeof utc, 0) <= 0) {
        vexo::Log(LOG_ERR, "%s: fail to get UTC", __FUNCTION__);
        return -1;
    }
    if (strcasecmp(utc, "true") == 0) *pResult = 1;
    return 0;
}

// No lock is taken. With szBuf null the call only reports the size and returns 0. Otherwise it
// returns 1 after copying the zone's tztable value.
int VEXOZoneTableGet(const char* szZone, char* szBuf, unsigned int cbBuf, int* pcbNeeded) {
    if (!szZone || !pcbNeeded || (!szBuf && cbBuf != 0)) return Fail(VLIB_ERR_BAD_PARAM);
    char text[1024];
    const int r = VLIBFileGetKeyValue(SZF_TZTABLE, szZone, text, sizeof text, 0);
    *pcbNeeded = r > 0 ? r : 0;
    if (r <= 0) return -1;
    if (!szBuf) return 0;
    if (cbBuf < unsigned(r)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    memcpy(szBuf, text, size_t(r));
    return 1;
}

// The buffer holds names.size()+1 pointers at its front and the name texts packed at its end. For
// names "UTC" and "GMT" with 8-byte pointers, need is 3*8 + 4 + 4 = 32.
int VEXOZoneEnum(char** pList, unsigned int cbList, int* pcbNeeded) {
    try {
        if (!pcbNeeded || (!pList && cbList != 0)) return Fail(VLIB_ERR_BAD_PARAM);
        std::vector<std::string> names;
        if (!ZoneNames(&names)) return Fail(VLIB_ERR_OPEN);
        size_t textBytes = 0;
        for (const std::string& name : names) textBytes += name.size() + 1;
        const size_t need = sizeof(char*) * (names.size() + 1) + textBytes;
        *pcbNeeded = int(need);
        if (!pList) return 0;
        if (cbList < need) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        // Texts start textBytes before the end of the caller's buffer, so when cbList is at least
        // need they never overlap the pointer array.
        char* text = reinterpret_cast<char*>(pList) + cbList - textBytes;
        for (size_t i = 0; i < names.size(); ++i) {
            memcpy(text, names[i].c_str(), names[i].size() + 1);
            pList[i] = text;
            text += names[i].size() + 1;
        }
        // A null pointer ends the list, and the count of names is returned.
        pList[names.size()] = nullptr;
        return int(names.size());
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOCodePageGet(int kind, int* pIndex) {
    if (!pIndex) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(VLIB_LOCK_SMB | VLIB_LOCK_SH_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    // Kinds 2 and 4 name selectors the reader has no setting for.
    const int selector = kind == VEXO_CODEPAGE_KIND_SMB     ? VLIB_CODEPAGE_TYPE_SMB
                         : kind == VEXO_CODEPAGE_KIND_MEDIA ? VLIB_CODEPAGE_TYPE_MEDIA
                         : kind == 2                        ? 8
                         : kind == 4                        ? 16
                                                            : -1;
    if (selector < 0) return Fail(VLIB_ERR_BAD_PARAM);
    int index = 0;
    if (VLIBUnicodeGetCodepageIdx(selector, &index) < 0) return -1;
    // Apple indexes 15..28 fold back onto 1..14, e.g. 17 reads as 3.
    if (index > kWindowsCodepages) index -= kWindowsCodepages;  // an Apple page reads as its Windows one
    *pIndex = index;
    return 1;
}

// Only the file-sharing kind can be set. Index n sets that page to n and the Apple page to n+14,
// so 3 gives 17, while 0 sets both to 0. The Apple page is set only after the first set succeeds,
// and its failure leaves the first in place.
int VEXOCodePageSet(int kind, unsigned int index) {
    if (index > kHighestCodepageArg) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(VLIB_LOCK_SMB | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    if (kind != VEXO_CODEPAGE_KIND_SMB || !vexo::check::CodePage(index))
        return Fail(VLIB_ERR_BAD_PARAM);
    const int apple = index == 0 ? 0 : int(index) + kWindowsCodepages;
    const bool ok = VLIBUnicodeSetCodepageIdx(VLIB_CODEPAGE_TYPE_SMB, int(index)) >= 0 &&
                    VLIBUnicodeSetCodepageIdx(VLIB_CODEPAGE_TYPE_APPLE, apple) >= 0;
    return ok ? 1 : -1;
}

}  // extern "C"
