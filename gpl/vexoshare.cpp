// Share reader: share names by kind, one share as a packed VEXOSHARE, a
// share's path, user-list membership and the path check of file access.
#include "vexo_share.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_unicode.h"

namespace {

// Source tag that prefixes the log line written when a share's guest and writeable values fit no
// known combination.
const char kSource[] = "gpl/vexoshare";
// The SMB lock taken shared and without blocking; VEXOShareEnum1 and VEXOShareGet hold it while
// they read smb.conf.
const unsigned kSmbRead = VLIB_LOCK_SMB | VLIB_LOCK_SH_NB;
// Size of one pointer slot in the packed buffers, as long long so that size sums of many names
// cannot overflow int before they are checked against INT_MAX.
const long long kPtr = static_cast<long long>(sizeof(char*));

// Records the last-error code and returns -1, the failure value shared by the entry points here.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

using vexo::HashPtr;
using vexo::ListPtr;

// Null, empty, and the section names global, homes, printers and home (any case) are not shares,
// so enumeration skips them and VEXOShareGet refuses them.
bool IsReserved(const char* name) {
    return !name || !*name || strcasecmp(name, "global") == 0 || strcasecmp(name, "homes") == 0 ||
           strcasecmp(name, "printers") == 0 || strcasecmp(name, "home") == 0;
}

// USB is tested before SATA; a name that is neither counts as a normal share, so it matches a kind
// mask only through VEXO_SHARE_KIND_NORMAL.
int KindOf(const char* name) {
    if (BlSHAREIIsUSBShare(name)) return VEXO_SHARE_KIND_USB;
    if (BlSHAREIIsSATAShare(name)) return VEXO_SHARE_KIND_SATA;
    return VEXO_SHARE_KIND_NORMAL;
}

// "nobody" in any case is a filler entry: it is never a match and is left out of copied lists.
bool IsFiller(const std::string& entry) { return strcasecmp(entry.c_str(), "nobody") == 0; }

// An all-blank string gives "", otherwise the span from the first to the last non-blank character,
// e.g. "  ab \n" gives "ab".
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Entries of a comma list, blanks around them trimmed, empty ones dropped.
std::vector<std::string> Entries(const char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    const std::string text(list);
    size_t start = 0;
    // The loop runs while start <= size, so the segment after the last comma is looked at even
    // when empty; "a, ,b," yields just "a" and "b".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string e = Trim(text.substr(start, comma - start));
        if (!e.empty()) out.push_back(e);
        start = comma + 1;
    }
    return out;
}

bool SameName(const char* a, const char* b) { return VLIBUnicodeUTF8StrCaseCmp(a, b) == 0; }

// A local group's members (fillers left out) include the user.
bool LocalGroupHasUser(const char* group, const char* user) {
    // A missing group or one with no member array has no members, so the user is not in it.
    VEXOGROUPENT* ent = PgrpVLIBGetLocalGrName(group);
    if (!ent || !ent->pszMembers) return false;
    for (char** m = ent->pszMembers; *m; ++m) {
        if (strcasecmp(*m, "nobody") == 0) continue;
        // Names compare as UTF-8 without regard to case.
        if (SameName(*m, user)) return true;
    }
    return false;
}

// Logical form of a resolved physical path; false when it lies outside the root.
bool ToLogical(const std::string& physical, std::string& logical) {
    // With no root, or root "/", physical and logical paths are the same.
    const std::string root = vexo::Root();
    if (root.empty() || root == "/") {
        logical = physical;
        return true;
    }
    char resolvedRoot[PATH_MAX + 1];
    // The root is resolved as well, so it compares against an already resolved physical path even
    // when the root is reached through a symlink; if it cannot be resolved the path counts as
    // outside.
    if (!realpath(root.c_str(), resolvedRoot)) return false;
    const std::string r(resolvedRoot);
    if (r == "/") {
        logical = physical;
        return true;
    }
    // The root itself is the logical "/".
    if (physical == r) {
        logical = "/";
        return true;
    }
    // The match must end at a component boundary: with root "/r", "/r/a" is inside but "/rx/a" is
    // not. The index is only read when the prefix compare succeeded, so physical is at least as
    // long as r.
    if (physical.compare(0, r.size(), r) != 0 || physical[r.size()] != '/') return false;
    // The leading "/" after the root is kept, so "/r/vol/x" becomes "/vol/x".
    logical = physical.substr(r.size());
    return true;
}

// Next path component of `s` starting after the "/" at `pos`.
std::string ComponentAt(const std::string& s, size_t pos) {
    // Text from pos up to the next "/" or the end, e.g. ("/a/b/c", 3) gives "b".
    const size_t end = s.find('/', pos);
    return s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// True when path equals prefix, continues with "/", or prefix already ends in "/"; prefix "/v/pub"
// covers "/v/pub/doc" but not "/v/public". An empty prefix covers nothing.
bool PrefixAtBoundary(const std::string& prefix, const std::string& path) {
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.back() == '/';
}

// The user is named in the list, as a domain or a local user.
bool UserInList(const char* user, VLIBSZHASH* gids, const char* list) {
    // A gid table means a domain user, checked against domain groups; without one the local rules
    // apply.
    return gids ? BlSHAREIDomainUserInList(user, gids, list) != 0
                : BlSHAREILocalUserInList(user, list) != 0;
}

}  // namespace

extern "C" {

// Exactly "usbbackup" (case-sensitive), or "usbshare" in any case followed only by digits, none
// included, so "USBShare" and "usbshare12" count but "usbshare1a" does not.
int BlSHAREIIsUSBShare(const char* szName) {
    if (!szName) return 0;
    if (strcmp(szName, "usbbackup") == 0) return 1;
    if (strncasecmp(szName, "usbshare", 8) != 0) return 0;
    for (const char* p = szName + 8; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

// Only the exact, case-sensitive names count.
int BlSHAREIIsSATAShare(const char* szName) {
    return szName && (strcmp(szName, "satashare") == 0 || strcmp(szName, "satabackup") == 0);
}

// Same as VEXOShareEnum1 with every kind selected.
int VEXOShareEnum(char** buf, int cbBuf, int* pcbNeeded) {
    return VEXOShareEnum1(buf, cbBuf, pcbNeeded, VEXO_SHARE_KIND_ALL);
}

// Two modes: buf NULL with cbBuf 0 is a size query that sets *pcbNeeded and returns 0; otherwise
// buf receives a NULL-ended pointer array at its start and the names packed from its end, and the
// count is returned.
int VEXOShareEnum1(char** buf, int cbBuf, int* pcbNeeded, int kindMask) {
    try {
        if (!pcbNeeded || (!buf && cbBuf != 0) || (buf && cbBuf <= 0)) return Fail(VLIB_ERR_BAD_PARAM);
        *pcbNeeded = 0;
        vexo::FileLock lock(kSmbRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
        // The list the section names are read into, with room for 8192.
        ListPtr list(PslVLIBSzListAlloc(8192));
        if (!list) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // The enumeration takes the list by address, so the smart pointer gives it up for the call
        // and takes back whatever pointer comes out, keeping a single owner.
        VLIBSZLIST* raw = list.release();
        const int n = VLIBFileEnumSection(SZF_SMBCONF, &raw);
        list.reset(raw);
        // A negative result keeps the error code the enumeration set.
        if (n < 0) return -1;
        if (n == 0) return Fail(VLIB_ERR_NO_SUCH_SHARE);

        // The NULL that ends the array is counted first; each name then adds
        // its pointer and its bytes, so the running total is what is used.
        long long need = kPtr;
        // Names are written backward from here while pointers grow forward from buf.
        char* end = buf ? reinterpret_cast<char*>(buf) + cbBuf : nullptr;
        int count = 0;
        for (int i = 0; i < list->nItem; ++i) {
            const char* name = SzVLIBSzListGet(list.get(), i);
            if (IsReserved(name) || !(KindOf(name) & kindMask)) continue;
            const size_t len = strlen(name);
            // Each name costs its bytes, its terminator and its pointer; with 8-byte pointers,
            // names "a" and "bc" give 8 + 10 + 11 = 29.
            need += static_cast<long long>(len) + 1 + kPtr;
            // A size query keeps counting every name without writing.
            if (!buf) continue;
            // The check follows each addition and need already includes the final NULL slot, so
            // the pointer array and the packed names never overlap. *pcbNeeded is clamped to
            // INT_MAX.
            if (need > cbBuf) {
                *pcbNeeded = need > INT_MAX ? INT_MAX : int(need);
                return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
            }
            end -= len + 1;
            memcpy(end, name, len + 1);
            buf[count++] = end;
        }
        if (need > INT_MAX) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        *pcbNeeded = int(need);
        // Room for this NULL was counted first, in the starting value of need.
        if (buf) buf[count] = nullptr;
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        // The lock is released before returning so that a failed unlock can be reported as
        // VLIB_ERR_UNLOCK.
        return buf ? count : 0;
    } catch (...) {
        // Any exception, such as a failed string or vector allocation, is reported as out of
        // memory.
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOShareGet(int type, const char* szName, VEXOSHARE* pShare, int cbShare, int* pcbNeeded) {
    try {
        // Only type 1 is served. The buffer rules match VEXOShareEnum1: a NULL pShare with cbShare
        // 0 is a size query.
        if (type != 1 || !szName || !pcbNeeded || (!pShare && cbShare != 0) ||
            (pShare && cbShare <= 0)) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareGet: bad parameters!");
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // Reserved names are refused before the lock is taken.
        if (IsReserved(szName)) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareGet: no such share; szName=%s!", szName);
            return Fail(VLIB_ERR_NO_SUCH_SHARE);
        }
        vexo::FileLock lock(kSmbRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareGet: lock smb.conf failed!");
            return Fail(VLIB_ERR_LOCK);
        }
        HashPtr hash(PshVLIBSzHashAlloc(8192));
        if (!hash) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareGet: out of memory!");
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        VLIBSZHASH* raw = hash.release();
        const int n = VLIBFileGetSection(SZF_SMBCONF, szName, &raw);
        hash.reset(raw);
        if (n <= 0) {
            // Out of memory passes through with the code already set; every other failure, and a
            // missing section, reports no such share.
            if (n < 0 && VLIBErrGet() == VLIB_ERR_OUT_OF_MEMORY) {
                vexo::Log(LOG_ERR, "vexoshare: VEXOShareGet: out of memory!");
                return -1;
            }
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareGet: VLIBFileGetSection() failed, szName=%s", szName);
            return Fail(VLIB_ERR_NO_SUCH_SHARE);
        }
        // Null for a key the section does not have.
        auto value = [&](const char* key) { return SzVLIBSzHashGetValue(hash.get(), key); };

        // The name and the five values; a missing value costs its pointer
        // only and shares the buffer's last byte.
        long long need = static_cast<long long>(strlen(szName)) + 1 + kPtr;
        // Key order matches the VEXOSHARE fields filled in at the copy below, and indexes 2 to 4
        // are the three user lists.
        const char* keys[5] = {"comment", "path", "invalid users", "write list", "read list"};
        const char* raws[5];
        std::string texts[5];
        int fType = 0;
        // Indexed by k - 2: the first list, in key order, that names "@users" sets the share type,
        // so invalid users gives NA, write list RW and read list RO.
        const int listRight[3] = {VEXO_SHARE_NA, VEXO_SHARE_RW, VEXO_SHARE_RO};
        for (int k = 0; k < 5; ++k) {
            raws[k] = value(keys[k]);
            if (!raws[k]) {
                need += kPtr;
                continue;
            }
            // The fillers are counted in the size though never copied.
            need += static_cast<long long>(strlen(raws[k])) + 1 + kPtr;
            // The comment and the path are copied as they are.
            if (k < 2) {
                texts[k] = raws[k];
                continue;
            }
            std::string joined;
            for (const std::string& e : Entries(raws[k])) {
                if (IsFiller(e)) continue;
                if (!fType && strcasecmp(e.c_str(), "@users") == 0) fType = listRight[k - 2];
                joined += e;
                joined += ',';
            }
            // Drops the trailing comma: a write list of "nobody, @users,bob" becomes "@users,bob"
            // and sets fType to RW.
            if (!joined.empty()) joined.pop_back();
            texts[k] = joined;
        }
        // Room for the two int fields fType and fBrowseable.
        need += 2 * static_cast<long long>(sizeof(int));

        // Without "@users" in any list, the type comes from exact lowercase values: guest ok yes
        // with writeable yes gives RW, yes with no gives RO, no with no gives NA, and any other
        // pair fails.
        if (!fType) {
            const char* guest = value("guest ok");
            const char* writeable = value("writeable");
            const bool gYes = guest && strcmp(guest, "yes") == 0, gNo = guest && strcmp(guest, "no") == 0;
            const bool wYes = writeable && strcmp(writeable, "yes") == 0;
            const bool wNo = writeable && strcmp(writeable, "no") == 0;
            if (gYes && wYes) fType = VEXO_SHARE_RW;
            else if (gYes && wNo) fType = VEXO_SHARE_RO;
            else if (gNo && wNo) fType = VEXO_SHARE_NA;
            else {
                vexo::Log(LOG_ERR, "%s (%d) unknown error!, szTempName:%s szTempName2:%s", kSource, __LINE__,
                          guest ? guest : "NULL", writeable ? writeable : "NULL");
                return Fail(VLIB_ERR_UNICODE);
            }
        }
        const char* browse = value("browseable");
        // Browseable unless the value is exactly "no", so a missing key counts as browseable.
        const int fBrowseable = browse && strcmp(browse, "no") == 0 ? 0 : 1;

        if (need > INT_MAX) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        *pcbNeeded = int(need);
        int result = 0;
        // A size query returns 0 after *pcbNeeded is set.
        if (pShare) {
            // Zeroing the whole buffer makes its last byte a NUL that can serve as the shared
            // empty string.
            memset(pShare, 0, size_t(cbShare));
            // A short buffer gives -1 with *pcbNeeded holding the full size; the lock is still
            // released below.
            if (need > cbShare) {
                result = -1;
            } else {
                char* base = reinterpret_cast<char*>(pShare);
                // The name is placed first and its terminator lands on this last byte, which stays
                // NUL, so every missing value can point here and read "".
                char* const empty = base + cbShare - 1;
                char* end = base + cbShare;
                auto place = [&](const char* s) {
                    const size_t len = strlen(s);
                    end -= len + 1;
                    memcpy(end, s, len + 1);
                    return end;
                };
                pShare->szName = place(szName);
                char** fields[5] = {&pShare->szComment, &pShare->szPath, &pShare->szDenyList,
                                    &pShare->szRWList, &pShare->szROList};
                // A missing key points at the shared empty string; a present key gets its own
                // copy, even when filtering left it empty.
                for (int k = 0; k < 5; ++k) *fields[k] = raws[k] ? place(texts[k].c_str()) : empty;
                pShare->fType = fType;
                pShare->fBrowseable = fBrowseable;
                result = 1;
            }
        }
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return result;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSharePathGet(const char* szName, char* szBuf, int cbBuf) {
    try {
        if (!szName || !szBuf || cbBuf <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): Bad parameters!", __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        HashPtr hash(PshVLIBSzHashAlloc(1024));
        if (!hash) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZHASH* raw = hash.release();
        const int n = VLIBFileGetSection(SZF_SMBCONF, szName, &raw);
        hash.reset(raw);
        if (n <= 0) {
            // A missing section reports no such share; a negative result keeps the code the read
            // set.
            if (n == 0) VLIBErrSet(VLIB_ERR_NO_SUCH_SHARE);
            vexo::Log(LOG_ERR, "VLIBFileGetSection failed [%X]!!", unsigned(VLIBErrGet()));
            return -1;
        }
        // Only the section's "path" key is read; the other keys of the share are not looked at.
        const char* path = SzVLIBSzHashGetValue(hash.get(), "path");
        if (!path) {
            vexo::Log(LOG_ERR, "key [path] not found or error!!");
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        const size_t len = strlen(path);
        if (len >= size_t(cbBuf)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);  // a cut path names another directory
        // The check above left room for the terminator, which is copied with the path.
        memcpy(szBuf, path, len + 1);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int BlSHAREILocalUserInList(const char* szUser, const char* szList) {
    try {
        // Null input is "not in the list" without setting an error.
        if (!szUser || !szList) return 0;
        for (const std::string& e : Entries(szList)) {
            if (IsFiller(e)) continue;
            // A plain entry matches the user name directly.
            if (e[0] != '@') {
                if (SameName(e.c_str(), szUser)) return 1;
                continue;
            }
            // "@users" matches a local user whose primary gid is 0 or 100; a user with no local
            // account ends the whole search with 0 at once.
            if (strcasecmp(e.c_str(), "@users") == 0) {
                const struct passwd* pw = PpwVLIBGetLocalPwNam(szUser);
                if (!pw) return 0;
                if (pw->pw_gid == 100 || pw->pw_gid == 0) return 1;
                continue;
            }
            // Any other "@group" entry matches through the local group's member list.
            if (LocalGroupHasUser(e.c_str() + 1, szUser)) return 1;
        }
        return 0;
    } catch (...) {
        // An exception gives 0 with the error code set, so only VLIBErrGet tells it apart from a
        // real non-match.
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

int BlSHAREIDomainUserInList(const char* szUser, VLIBSZHASH* pshGids, const char* szList) {
    try {
        if (!szUser || !szList) return 0;
        for (const std::string& e : Entries(szList)) {
            if (IsFiller(e)) continue;
            if (e[0] != '@') {
                if (SameName(e.c_str(), szUser)) return 1;
                continue;
            }
            const char* group = e.c_str() + 1;
            // A group entry matches only when a gid table is given and both domain checks succeed;
            // without the table group entries are ignored and only named users can match.
            if (pshGids && IsDomainUG(group) == 2 && VEXOIsDGRPMemByDC(pshGids, group) == 1) return 1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

// 1 grants access, 0 denies it, -1 is an error with its code set.
int VEXOShareIsUnderValidPath(const char* szUser, const char* szPath) {
    static const char kFn[] = "VEXOShareIsUnderValidPath";
    try {
        if (!szUser || !szPath) return Fail(VLIB_ERR_BAD_PARAM);
        char resolved[PATH_MAX + 1];
        // A path that cannot be resolved, for instance one that does not exist, is simply not
        // valid.
        if (!realpath(vexo::Path(szPath).c_str(), resolved)) return 0;
        std::string path;
        if (!ToLogical(resolved, path)) return 0;
        // The logical path needs at least two components: "/" or "/vol" alone gives 0, while
        // "/vol/pub/x" splits into first "/vol" and rest "/pub/x".
        const size_t second = path.find('/', 1);
        if (path == "/" || second == std::string::npos) return 0;
        const std::string first = path.substr(0, second);
        const std::string rest = path.substr(second);

        static const char kSnap[] = "/.snapshot/";
        // Snapshot paths are rewritten to the snapshot share: rest "/.snapshot/abcdefghij/pub/doc"
        // gives snap "abcdefghij", shareAt 11 + 10 + 1 = 22, share "pub", and path
        // "/vol/pub.snap/abcdefghij/". The snapshot name must be exactly 10 characters and
        // anything after the share is dropped.
        if (rest.compare(0, sizeof kSnap - 1, kSnap) == 0) {
            const std::string snap = ComponentAt(rest, sizeof kSnap - 1);
            const size_t shareAt = sizeof kSnap - 1 + snap.size() + 1;
            if (snap.size() != 10 || shareAt > rest.size()) return 0;
            const std::string share = ComponentAt(rest, shareAt);
            if (share.empty()) return 0;
            path = first + "/" + share + ".snap/" + snap + "/";
        } else {
            size_t homeLen = 0;
            // A home tree is "/homes" or "/home" either ending the path or followed by "/".
            if (rest.compare(0, 6, "/homes") == 0 && (rest.size() == 6 || rest[6] == '/')) homeLen = 6;
            else if (rest.compare(0, 5, "/home") == 0 && (rest.size() == 5 || rest[5] == '/')) homeLen = 5;
            if (homeLen) {
                // In a home tree root always passes and anyone else only inside the folder named
                // after them, e.g. "/vol/homes/alice/x" for alice; such paths never reach the
                // share lists.
                if (strcmp(szUser, "root") == 0) return 1;
                if (rest.size() <= homeLen + 1) return 0;
                return SameName(ComponentAt(rest, homeLen + 1).c_str(), szUser) ? 1 : 0;
            }
        }

        int needed = 0;
        // Size query first, then the fill; a failure of either is reported as VLIB_ERR_UNICODE in
        // place of the callee's code.
        if (VEXOShareEnum(nullptr, 0, &needed) < 0) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareIsUnderValidPath: failed to enumerate shares!");
            return Fail(VLIB_ERR_UNICODE);
        }
        std::unique_ptr<char*, decltype(&free)> names(static_cast<char**>(malloc(size_t(needed))), &free);
        if (!names) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareIsUnderValidPath: out of memory!");
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        const int count = VEXOShareEnum(names.get(), needed, &needed);
        if (count < 0) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOShareIsUnderValidPath: failed to enumerate shares in details!");
            return Fail(VLIB_ERR_UNICODE);
        }
        if (count == 0) return 0;

        HashPtr gids;
        // A domain user's gid table is loaded once, before the loop, and a failed allocation is
        // reported the same way as a failed lookup.
        if (IsDomainUG(szUser) == 2) {
            gids.reset(PshVLIBSzHashAlloc(1024));
            VLIBSZHASH* raw = gids.release();
            const bool ok = raw && VEXOGetDUserGidList(szUser, &raw) >= 0;
            gids.reset(raw);
            if (!ok) {
                vexo::Log(LOG_ERR, "%s(%s)(%d) get domain user gid list fail", kSource, kFn, __LINE__);
                return Fail(VLIB_ERR_DOMAIN_GROUPS);
            }
        }

        // Reused across shares and only grown, with 128 spare bytes, when a share needs more than
        // it holds.
        std::vector<char> buf;
        for (int i = 0; i < count; ++i) {
            const char* name = names.get()[i];
            int size = 0;
            if (VEXOShareGet(1, name, nullptr, 0, &size) < 0) {
                vexo::Log(LOG_ERR, "vexoshare: VEXOShareIsUnderValidPath: failed to get share [%s]!", name);
                return Fail(VLIB_ERR_UNICODE);
            }
            if (size + 128 > int(buf.size())) {
                try {
                    buf.assign(size_t(size) + 128, 0);
                } catch (...) {
                    vexo::Log(LOG_ERR,
                              "vexoshare: VEXOShareIsUnderValidPath: failed to realloc memory for share [%s]!",
                              name);
                    return Fail(VLIB_ERR_OUT_OF_MEMORY);
                }
            }
            VEXOSHARE* share = reinterpret_cast<VEXOSHARE*>(buf.data());
            if (VEXOShareGet(1, name, share, int(buf.size()), &size) != 1) {
                vexo::Log(LOG_ERR, "vexoshare: VEXOShareIsUnderValidPath: failed to get share [%s] in details!",
                          name);
                return Fail(VLIB_ERR_UNICODE);
            }
            // A share without a path covers nothing.
            if (!PrefixAtBoundary(share->szPath, path)) continue;
            // Only the first share, in enumeration order, whose path covers the checked path
            // decides: the deny list wins, then the write list or the read list grants access.
            if (UserInList(szUser, gids.get(), share->szDenyList)) return 0;
            return UserInList(szUser, gids.get(), share->szRWList) ||
                           UserInList(szUser, gids.get(), share->szROList)
                       ? 1
                       : 0;
        }
        // No share covers the path.
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Parses colon-separated text, name:comment:path:deny:rw:ro:type:browseable, into a VEXOSHARE with
// its strings packed at the buffer's end; returns 1 or -1.
int SHAREParseCreateParam(const char* szText, VEXOSHARE* pShare, int cbShare) {
    try {
        if (!szText || !pShare || cbShare <= 0 || !strchr(szText, ':')) return Fail(VLIB_ERR_BAD_PARAM);
        memset(pShare, 0, size_t(cbShare));
        std::vector<std::string> fields;
        const std::string text(szText);
        size_t start = 0;
        // Splitting stops at eight fields, so in "a:b:c:d:e:f:g:h:i" the eighth field is "h" and
        // "i" is ignored; fewer than eight fields is a bad parameter.
        while (fields.size() < 8) {
            const size_t colon = text.find(':', start);
            fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (fields.size() < 8) return Fail(VLIB_ERR_BAD_PARAM);

        // The two ints, plus a pointer for each of the six string fields and the bytes and
        // terminator of each non-empty one.
        long long need = 2 * static_cast<long long>(sizeof(int));
        for (int k = 0; k < 6; ++k)
            need += fields[size_t(k)].empty() ? kPtr : static_cast<long long>(fields[size_t(k)].size()) + 1 + kPtr;
        // Checked before any field is written: a small buffer never takes
        // even part of the record.
        if (need > cbShare) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);

        char* base = reinterpret_cast<char*>(pShare);
        // Zeroed by the memset above; the first string placed ends on this byte, so empty fields
        // can all point here.
        char* const empty = base + cbShare - 1;
        char* end = base + cbShare;
        char** slots[6] = {&pShare->szName, &pShare->szComment, &pShare->szPath,
                           &pShare->szDenyList, &pShare->szRWList, &pShare->szROList};
        for (int k = 0; k < 6; ++k) {
            const std::string& f = fields[size_t(k)];
            if (f.empty()) {
                *slots[k] = empty;
                continue;
            }
            end -= f.size() + 1;
            memcpy(end, f.c_str(), f.size() + 1);
            *slots[k] = end;
        }
        // The type is the word after the first underscore, in any case: "x_RW" gives RW and "x_ro"
        // gives RO, while no underscore or another word gives NA.
        const size_t us = fields[6].find('_');
        const std::string word = us == std::string::npos ? std::string() : fields[6].substr(us + 1);
        pShare->fType = strcasecmp(word.c_str(), "RW") == 0   ? VEXO_SHARE_RW
                        : strcasecmp(word.c_str(), "RO") == 0 ? VEXO_SHARE_RO
                                                              : VEXO_SHARE_NA;
        // Read as a decimal number; text that is not a number gives 0.
        pShare->fBrowseable = int(strtol(fields[7].c_str(), nullptr, 10));
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
