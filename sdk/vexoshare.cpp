// Share queries across all shares (by name ignoring case, by volume,
// writable by a user) and the right lists the user interface hands in.
#include "vexo_share.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexo_accounts.h"
#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vlib_hash_internal.h"
#include "vexo_netbkp.h"
#include "vexo_svcshare.h"
#include "vexo_usbbkp.h"
#include "vexo_usbcopy.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"
#include "vexo_voltree.h"

namespace {

// Module tag put at the front of the writer section's log lines, and of the domain-group failure
// in VEXOShareWriteableGet.
const char kSource[] = "sdk/vexoshare";
// Lock mode for readers of smb.conf: the SMB lock taken shared and non-blocking, the counterpart
// of wr::kSmbWrite, which writers take exclusive.
const unsigned kSmbRead = VLIB_LOCK_SMB | VLIB_LOCK_SH_NB;
// Bytes one pointer slot takes in an enumeration buffer. Each listed name costs its length, its
// terminator and one slot; "photo" with 8-byte pointers costs 5 + 1 + 8 = 14 bytes.
const long long kPtr = static_cast<long long>(sizeof(char*));

// Records the error code and returns -1, so error paths can be written as a single return
// statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

using vexo::HashPtr;
using vexo::ListPtr;

// True for a null or empty name and, ignoring case, for global, homes, printers and home.
// Enumeration by volume skips these names and deletion refuses them.
bool IsReserved(const char* name) {
    return !name || !*name || strcasecmp(name, "global") == 0 || strcasecmp(name, "homes") == 0 ||
           strcasecmp(name, "printers") == 0 || strcasecmp(name, "home") == 0;
}

// N of a path "/volumeN" or "/volumeN/..."; 0 when the path is on no volume.
int VolumeOfPath(const char* path) {
    static const char kPrefix[] = "/volume";
    // The prefix must match exactly, case included, so "/Volume1" lies on no volume.
    if (!path || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char* p = path + sizeof kPrefix - 1;
    // At least one digit is required, so both "/volume" and "/volumeUSB1/x" give 0.
    if (*p < '0' || *p > '9') return 0;
    long n = 0;
    while (*p >= '0' && *p <= '9' && n < 1000) n = n * 10 + (*p++ - '0');
    // Digits stop adding once n reaches 1000, and the character reached must then end the path or
    // start a component. "/volume12/a" gives 12 and "/volume1x" gives 0; for "/volume12345", n
    // stops at 1234 with '5' still ahead, which gives 0.
    return *p == '\0' || *p == '/' ? int(n) : 0;
}

// stat follows links, so a link that resolves to a directory counts. The logical path is mapped
// through vexo::Path before the call.
bool IsDirectory(const char* logical) {
    struct stat st;
    return stat(vexo::Path(logical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One share read through VEXOShareGet into `buf`, grown to the size needed
// plus 128 bytes; NULL when it cannot be read.
VEXOSHARE* ReadShare(const char* name, std::vector<char>& buf) {
    // The first call passes no buffer and only learns the size needed; a negative result means the
    // share cannot be read.
    int needed = 0;
    if (VEXOShareGet(1, name, nullptr, 0, &needed) < 0) return nullptr;
    // The buffer only grows, so one allocation is reused across a loop of shares. The pointer
    // returned lives inside buf and stays valid only until buf next grows or goes away.
    if (size_t(needed) + 128 > buf.size()) buf.assign(size_t(needed) + 128, 0);
    VEXOSHARE* share = reinterpret_cast<VEXOSHARE*>(buf.data());
    // Only a result of exactly 1 counts as found.
    return VEXOShareGet(1, name, share, int(buf.size()), &needed) == 1 ? share : nullptr;
}

// Every share name (all kinds) in file order; false when they cannot be listed.
bool AllShareNames(std::vector<std::string>& out) {
    int needed = 0;
    // The same two-call pattern as ReadShare: a size query first, then the real enumeration into a
    // buffer of that size.
    if (VEXOShareEnum(nullptr, 0, &needed) < 0) return false;
    std::vector<char> buf(size_t(needed) + 1, 0);
    // The buffer holds an array of char* whose entries point at strings stored in the same buffer.
    // Each name is copied into out before buf is freed, and out is appended to, not cleared.
    char** names = reinterpret_cast<char**>(buf.data());
    const int n = VEXOShareEnum(names, needed, &needed);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) out.emplace_back(names[i]);
    return true;
}

}  // namespace

extern "C" {

// Releases a share returned by VEXOShareGetCaseLess, which allocates it with malloc.
void VEXOShareFree(VEXOSHARE* pShare) { free(pShare); }

// Lists every share, takes the first name equal to szName under a UTF-8 comparison that ignores
// case, then reads that share under its stored spelling. The caller owns the result and frees it
// with VEXOShareFree. Null is returned on error, with the error code set or left from the failing
// call.
VEXOSHARE* VEXOShareGetCaseLess(const char* szName) {
    try {
        if (!szName || !*szName) {
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return nullptr;
        }
        int needed = 0;
        if (VEXOShareEnum(nullptr, 0, &needed) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOShareEnum", __func__, __LINE__, unsigned(VLIBErrGet()));
            return nullptr;
        }
        std::vector<char> list(size_t(needed) + 1, 0);
        char** names = reinterpret_cast<char**>(list.data());
        const int n = VEXOShareEnum(names, needed, &needed);
        // Having no shares at all is logged and treated as a failure, just like a failed listing.
        if (n <= 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] No shares or failed to enum shares : %d", __func__, __LINE__,
                      unsigned(VLIBErrGet()), n);
            return nullptr;
        }
        const char* found = nullptr;
        // Names are compared in file order and the first match wins, so if two names differ only
        // by case the earlier section is returned.
        for (int i = 0; i < n && !found; ++i)
            if (VLIBUnicodeUTF8StrCaseCmp(names[i], szName) == 0) found = names[i];
        if (!found) {
            VLIBErrSet(VLIB_ERR_NO_SUCH_SHARE);
            return nullptr;
        }
        // A copy of the stored spelling; both VEXOShareGet calls below use it rather than the
        // caller's spelling.
        char caseName[492];
        snprintf(caseName, sizeof caseName, "%s", found);
        if (VEXOShareGet(1, caseName, nullptr, 0, &needed) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOShareGet : Original name = %s, Case Name = %s", __func__,
                      __LINE__, unsigned(VLIBErrGet()), szName, caseName);
            return nullptr;
        }
        // Allocated at exactly the size VEXOShareGet reported, so that VEXOShareFree can release
        // it with free.
        VEXOSHARE* share = static_cast<VEXOSHARE*>(malloc(size_t(needed)));
        if (!share) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to allocate memory, errno=%s", __func__, __LINE__,
                      unsigned(VLIBErrGet()), strerror(errno));
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        // Any result other than 1 frees the block, so the caller never receives a partly filled
        // share.
        if (VEXOShareGet(1, caseName, share, needed, &needed) != 1) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOShareGet : Original name = %s, Case Name = %s", __func__,
                      __LINE__, unsigned(VLIBErrGet()), szName, caseName);
            free(share);
            return nullptr;
        }
        return share;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}

// Names the non-reserved, non-USB, non-SATA shares whose path lies on /volume<volume>, for volume
// 1 to 4. A size query passes buf NULL and cbBuf 0; otherwise both must be set. *pcbNeeded is
// added to, never reset, so the caller starts it at 0. Returns the count of names.
int VEXOShareEnumByVolume(int volume, char** buf, int cbBuf, int* pcbNeeded) {
    try {
        if (volume < 1 || volume > 4 || !pcbNeeded || (!buf && cbBuf != 0) || (buf && cbBuf <= 0))
            return Fail(VLIB_ERR_BAD_PARAM);
        // The shared lock is held across the whole scan and released explicitly at the end, so
        // that a failed release can be reported.
        vexo::FileLock lock(kSmbRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to lock LOCK_SMB", __func__, __LINE__);
            return Fail(VLIB_ERR_LOCK);
        }
        ListPtr list(PslVLIBSzListAlloc(8192));
        if (!list) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // Ownership of the list is handed to the callee and taken back, because
        // VLIBFileEnumSection may replace the list through the pointer it is given.
        VLIBSZLIST* raw = list.release();
        const int n = VLIBFileEnumSection(SZF_SMBCONF, &raw);
        list.reset(raw);
        if (n <= 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to enum section", __func__, __LINE__);
            // Zero sections is turned into VLIB_ERR_NO_SUCH_SHARE; a negative result keeps the
            // callee's error code.
            if (n == 0) VLIBErrSet(VLIB_ERR_NO_SUCH_SHARE);
            return -1;
        }
        std::vector<char> shareBuf(512, 0);
        // Names are packed backward from the end of the buffer while pointers fill from the front.
        // With cbBuf 64, 8-byte pointers and a first name "a", add is 10, end moves to buf+62 and
        // buf[0] points there. Because used counts both parts, they cannot overlap while used
        // stays at most cbBuf.
        char* end = buf ? reinterpret_cast<char*>(buf) + cbBuf : nullptr;
        long long used = 0;
        int count = 0;
        for (int i = 0; i < list->nItem; ++i) {
            const char* name = SzVLIBSzListGet(list.get(), i);
            if (IsReserved(name) || BlSHAREIIsUSBShare(name) || BlSHAREIIsSATAShare(name)) continue;
            // A share that cannot be read is logged and skipped; the scan continues.
            const VEXOSHARE* share = ReadShare(name, shareBuf);
            if (!share) {
                vexo::Log(LOG_ERR, "%s (%d) Failed to get share [%s]", __func__, __LINE__, name);
                continue;
            }
            if (VolumeOfPath(share->szPath) != volume) continue;
            const size_t len = strlen(name);
            const long long add = static_cast<long long>(len) + 1 + kPtr;
            // Keeps the running total within int before it is stored.
            if (static_cast<long long>(*pcbNeeded) + add > INT_MAX) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
            *pcbNeeded += int(add);
            if (buf) {
                used += add;
                // Stops with a buffer-too-small error at the first name that does not fit.
                if (used > cbBuf) {
                    vexo::Log(LOG_ERR, "%s (%d) Buffer not enough.", __func__, __LINE__);
                    return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
                }
                end -= len + 1;
                memcpy(end, name, len + 1);
                buf[count] = end;
            }
            ++count;
        }
        // A failure to release the lock fails the whole call, even after all names are written.
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return count;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Builds a malloc'd string with ':' before each share name, e.g. ":music:photo", for shares whose
// write list includes szUser, whose deny list does not, and whose path is an existing directory.
// Returns the count; with no match the result is an empty string. The caller frees *pszOut; on
// failure it is NULL.
int VEXOShareWriteableGet(const char* szUser, char** pszOut) {
    static const char kFn[] = "VEXOShareWriteableGet";
    if (!szUser || !pszOut) return Fail(VLIB_ERR_BAD_PARAM);
    *pszOut = nullptr;
    // Frees the partial output. A code of 0 keeps the error code the failing callee set.
    auto failOut = [&](int code) {
        free(*pszOut);
        *pszOut = nullptr;
        return code ? Fail(code) : -1;
    };
    try {
        // Initial capacity; it grows in the loop below. calloc zeroes it, so zero matches still
        // yield a terminated empty string.
        size_t cap = 493;
        *pszOut = static_cast<char*>(calloc(cap, 1));
        if (!*pszOut) return failOut(VLIB_ERR_OUT_OF_MEMORY);
        std::vector<std::string> names;
        if (!AllShareNames(names)) return failOut(0);

        HashPtr gids;
        // When IsDomainUG gives 2, the user's domain group ids are loaded once and every share is
        // checked with the domain membership test; otherwise the local test is used.
        if (IsDomainUG(szUser) == 2) {
            VLIBSZHASH* raw = PshVLIBSzHashAlloc(1024);
            const bool ok = raw && VEXOGetDUserGidList(szUser, &raw) >= 0;
            gids.reset(raw);
            if (!ok) {
                vexo::Log(LOG_ERR, "%s(%s)(%d) get domain user gid list fail", kSource, kFn, __LINE__);
                return failOut(VLIB_ERR_DOMAIN_GROUPS);
            }
        }
        std::vector<char> shareBuf(512, 0);
        size_t len = 0;
        int count = 0;
        for (const std::string& name : names) {
            const VEXOSHARE* share = ReadShare(name.c_str(), shareBuf);
            // Shares that cannot be read, or that have an empty path, are skipped.
            if (!share || !share->szPath[0]) continue;
            auto inList = [&](const char* list) {
                return gids ? BlSHAREIDomainUserInList(szUser, gids.get(), list) != 0
                            : BlSHAREILocalUserInList(szUser, list) != 0;
            };
            // Deny wins, as in the path access check.
            if (inList(share->szDenyList) || !inList(share->szRWList) || !IsDirectory(share->szPath)) continue;
            // Room is needed for the ':', the name and the terminator. Growth adds the name's size
            // plus 512 bytes, so a long run of short names reallocates rarely.
            if (len + 1 + name.size() + 1 > cap) {
                const size_t grown = cap + name.size() + 512;
                char* more = static_cast<char*>(realloc(*pszOut, grown));
                if (!more) return failOut(VLIB_ERR_OUT_OF_MEMORY);
                *pszOut = more;
                cap = grown;
            }
            (*pszOut)[len++] = ':';
            memcpy(*pszOut + len, name.c_str(), name.size() + 1);
            len += name.size();
            ++count;
        }
        return count;
    } catch (...) {
        return failOut(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Checks the NA, RW and RO lists, with groups ('@name') expanded to their members, for users named
// more than once; names are compared upper-cased. Returns 2 if some user appears under two
// different rights, 1 if a user only repeats under the same right, 0 otherwise, and -1 on failure.
// A repeat and a conflict together give 2.
int VEXOShareCheckRightLists(const VLIBSZLIST* pslNA, const VLIBSZLIST* pslRW, const VLIBSZLIST* pslRO) {
    try {
        const VLIBSZLIST* lists[3] = {pslNA, pslRW, pslRO};
        const char* rights[3] = {"na", "rw", "ro"};
        ListPtr copies[3];
        for (int k = 0; k < 3; ++k) {
            if (!lists[k]) continue;
            // Works on duplicates of the caller's lists; any list that fails to copy fails the
            // whole call.
            copies[k].reset(VLIBSzListDup(lists[k]));
            if (!copies[k]) return -1;
        }
        // Upper-cased name -> right of its first mention.
        std::unordered_map<std::string, std::string> seen;
        bool twice = false, conflict = false;
        // Upper-cases the name, then records it with its right or compares it against the right
        // seen first. For example, "bob" in NA and group "@staff" in RW whose members include
        // "BOB" set conflict.
        auto record = [&](const char* name, const char* right) -> bool {
            char upper[1024];
            const int n = VLIBUnicodeUTF8StrUpper(name, upper, int(sizeof upper));
            // A name whose upper-case form does not fit in 1024 bytes fails the whole check.
            if (n < 0 || n >= int(sizeof upper)) return false;
            auto it = seen.emplace(upper, right);
            if (!it.second) {
                if (it.first->second != right) conflict = true;
                else twice = true;
            }
            return true;
        };
        std::vector<char> groupBuf;
        for (int k = 0; k < 3; ++k) {
            const VLIBSZLIST* list = copies[k].get();
            if (!list) continue;
            // Groups first, then the names of the same list.
            for (int pass = 0; pass < 2; ++pass) {
                for (int i = 0; i < list->nItem; ++i) {
                    const char* entry = SzVLIBSzListGet(list, i);
                    // Pass 0 takes only '@' entries and pass 1 only plain names; empty entries are
                    // skipped in both passes.
                    if (!entry || !*entry || (entry[0] == '@') != (pass == 0)) continue;
                    if (pass == 1) {
                        if (!record(entry, rights[k])) return -1;
                        continue;
                    }
                    int needed = 0;
                    // An unknown group is logged and skipped, so it neither fails the check nor
                    // counts.
                    if (VEXOGroupGet(3, 1, entry + 1, nullptr, 0, &needed) < 0) {
                        vexo::Log(LOG_ERR, "%s(%d) group [%s] not found", __func__, __LINE__, entry + 1);
                        continue;
                    }
                    groupBuf.assign(size_t(needed) + 1, 0);
                    VEXOGROUPINFO* members = reinterpret_cast<VEXOGROUPINFO*>(groupBuf.data());
                    if (VEXOGroupGet(3, 1, entry + 1, members, needed, &needed) != 1) return -1;
                    // Members are read from index 1 onward until a null pointer; entry 0 of the
                    // returned array is not recorded.
                    for (int m = 1; members[m]; ++m)
                        if (!record(members[m], rights[k])) return -1;
                }
            }
        }
        return conflict ? 2 : twice ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Splits text such as "alice - RW,@staff - RO,bob - NA," into three malloc'd lists that the caller
// frees, each sorted and ending with a comma, e.g. "alice,". Returns 1 when
// VEXOShareCheckRightLists finds a repeat or conflict, 0 otherwise, and -1 with all outputs NULL
// on failure. szText itself is left unchanged.
int VEXOShareParseRightList(char* szText, char** pszNA, char** pszRW, char** pszRO) {
    if (!szText || !pszNA || !pszRW || !pszRO) return Fail(VLIB_ERR_BAD_PARAM);
    char** outs[3] = {pszNA, pszRW, pszRO};
    for (char** p : outs) *p = nullptr;
    auto failOut = [&](int code) {
        for (char** p : outs) {
            free(*p);
            *p = nullptr;
        }
        return code ? Fail(code) : -1;
    };
    try {
        std::string text(szText);
        // Only one trailing comma is dropped; the empty entries that remain are skipped in the
        // loop.
        if (!text.empty() && text.back() == ',') text.pop_back();
        static const char* const kSuffix[3] = {" - NA", " - RW", " - RO"};
        ListPtr lists[3];
        for (ListPtr& l : lists) {
            l.reset(PslVLIBSzListAlloc(1024));
            if (!l) return failOut(VLIB_ERR_OUT_OF_MEMORY);
        }
        size_t start = 0;
        // The <= bound lets the loop read the entry after the last comma; empty text yields a
        // single empty entry, which is skipped.
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            const std::string entry = text.substr(start, comma - start);
            start = comma + 1;
            // An entry is a name followed by its five-character right; one
            // without a name is ignored too.
            if (entry.size() <= 5) continue;
            const std::string suffix = entry.substr(entry.size() - 5);
            for (int k = 0; k < 3; ++k) {
                // An entry whose last five characters are not one of the three suffixes is
                // ignored. " - RW" is five characters, so "alice - RW" pushes "alice" into the RW
                // list.
                if (suffix != kSuffix[k]) continue;
                VLIBSZLIST* raw = lists[k].release();
                const int r = VLIBSzListPush(&raw, entry.substr(0, entry.size() - 5).c_str());
                lists[k].reset(raw);
                if (r < 0) return failOut(0);
            }
        }
        for (int k = 0; k < 3; ++k) {
            // Sorted with VLIB_SZLIST_CASE. A list with no entries becomes the empty string.
            VLIBSzListSort(lists[k].get(), VLIB_SZLIST_CASE);
            std::string joined;
            for (int i = 0; i < lists[k]->nItem; ++i) {
                joined += SzVLIBSzListGet(lists[k].get(), i);
                joined += ',';
            }
            *outs[k] = strdup(joined.c_str());
            if (!*outs[k]) return failOut(VLIB_ERR_OUT_OF_MEMORY);
        }
        // The check runs on the parsed lists, not on the joined strings.
        const int check = VEXOShareCheckRightLists(lists[0].get(), lists[1].get(), lists[2].get());
        if (check < 0) return failOut(0);
        return check > 0 ? 1 : 0;
    } catch (...) {
        return failOut(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"

// ---- Writer: create, change and delete shares ------------------------------------------------

namespace {
namespace wr {

// Line format for written sections: a tab, then key=value, then a newline.
const char kFormat[] = "\t%s=%s\n";
const char kNobody[] = "nobody";
// Exclusive counterpart of kSmbRead, held by every call below that changes smb.conf.
const unsigned kSmbWrite = VLIB_LOCK_SMB | VLIB_LOCK_EX_NB;
const char kMv[] = "/bin/mv";
const char kCp[] = "/bin/cp";
const char kMkdir[] = "/bin/mkdir";
const long long kCountStep = 10485760;  // progress written every 10 MiB

// Programs get physical paths: the root maps nothing inside their arguments.
int Tool(std::initializer_list<std::string> argv) {
    vexo::RunOptions o;
    o.argv = argv;
    return vexo::Run(o);
}
int MvF(const std::string& from, const std::string& to) {
    // Both paths are mapped through vexo::Path before they reach mv.
    return Tool({kMv, "-f", vexo::Path(from), vexo::Path(to)});
}

bool Exists(const std::string& logical) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(vexo::Path(logical).c_str(), &st) == 0;
}

// A path with a ".." component could leave the tree its prefix names.
bool HasDotDot(const std::string& path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (path.compare(pos, end - pos, "..") == 0) return true;
        pos = end + 1;
    }
    return false;
}

// A share name used as one path component.
bool IsComponent(const char* name) {
    // Rejects null, empty, "." and "..", and any name containing '/', so the name cannot step
    // outside the directory it is joined to.
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// (2, "@tmp", "docs") gives "/volume2/@tmp/docs"; a null or empty subdir gives "/volume2/docs".
std::string VolPath(int volume, const char* subdir, const char* name) {
    std::string p = "/volume" + std::to_string(volume);
    if (subdir && *subdir) p += std::string("/") + subdir;
    return p + "/" + name;
}

// Wraps a list in the nobody fillers: "alice" becomes "nobody,alice,nobody" and an empty list
// becomes "nobody,nobody".
std::string Bracketed(const std::string& entries) {
    return entries.empty() ? "nobody,nobody" : std::string(kNobody) + "," + entries + "," + kNobody;
}

// The names, each once, in the order a string hash of them yields, as the
// stored lists have always had it; listSize: the length of the comma list
// they came from. distinct: the caller knows no name repeats. Views into the
// caller's text in *ordered when given. false: out of memory.
bool HashOrderedNames(const std::vector<std::string_view>& names, size_t listSize, bool distinct, std::string* out,
                      std::vector<std::string_view>* ordered = nullptr) {
    std::vector<int> order;
    // The hash is sized listSize * 2 + 64, and the size check keeps that product within int.
    if (listSize > size_t(INT_MAX / 2 - 64) ||
        !vexo::SzHashKeyOrder(names, int(listSize) * 2 + 64, &order, distinct))
        return false;
    if (ordered) {
        ordered->clear();
        ordered->reserve(order.size());
    }
    // Written in place: two appends per name cost more than the copy.
    size_t joined = order.empty() ? 0 : order.size() - 1;
    for (int k : order) joined += names[size_t(k)].size();
    out->resize(joined);
    char* at = &(*out)[0];
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string_view name = names[size_t(order[i])];
        if (i) *at++ = ',';
        memcpy(at, name.data(), name.size());
        at += name.size();
        if (ordered) ordered->push_back(name);
    }
    return true;
}

// The names of a comma list, empty ones left out.
std::vector<std::string_view> SplitNames(std::string_view list) {
    // Splitting "a,,b," gives {"a", "b"}. The views point into list, so the text must outlive
    // them.
    std::vector<std::string_view> names;
    names.reserve(size_t(std::count(list.begin(), list.end(), ',')) + 1);
    for (size_t pos = 0; pos <= list.size();) {
        const size_t end = size_t(std::find(list.begin() + long(pos), list.end(), ',') - list.begin());
        if (end > pos) names.emplace_back(list.data() + pos, end - pos);
        pos = end + 1;
    }
    return names;
}

// The entries of a comma list that name a local user, a local group
// ("@name") or, in a domain, a domain user or group: views into the list.
std::vector<std::string_view> ValidEntries(std::string_view list) {
    const std::vector<std::string_view> entries = SplitNames(list);
    std::vector<std::string_view> valid;
    valid.reserve(entries.size());
    int domainMode = -1;  // asked once, when a name is neither local user nor group
    vexo::LocalAccounts accounts;  // each account file read once for the whole list
    std::string e;
    for (const std::string_view entry : entries) {
        // SplitNames never yields an empty entry, so reading entry[0] is in range.
        const bool group = entry[0] == '@';
        const std::string_view bare = entry.substr(group ? 1 : 0);
        // A lone "@" has no name and is dropped.
        if (bare.empty()) continue;
        bool ok;
        if (group) {
            int needed = 0;
            e.assign(bare);  // one terminated buffer for the lookups that need one
            // A local group counts when the group lookup's size query succeeds.
            ok = accounts.GrNameR(e.c_str(), nullptr, 0, &needed) >= 0;
        } else {
            ok = accounts.IsUser(bare);
        }
        if (!ok) {
            if (domainMode < 0) {
                char wg[256];
                int mode = 0;
                // Domain mode is on only when WINIQuery1 returns 0 and reports mode 1. It is asked
                // at most once per list, and only if some name is not local.
                domainMode = WINIQuery1(wg, sizeof wg, &mode) == 0 && mode == 1 ? 1 : 0;
            }
            // For groups the domain check gets the name without its '@'. Any name the check does
            // not answer with 2 is dropped.
            ok = domainMode == 1 && IsDomainUG(e.assign(bare).c_str()) == 2;
        }
        if (ok) valid.push_back(entry);
    }
    return valid;
}

// The length of names joined by commas.
size_t JoinedSize(const std::vector<std::string_view>& names) {
    // {"ab", "c"} gives 2 + 1 + 1 = 4, the length of "ab,c".
    size_t n = names.empty() ? 0 : names.size() - 1;
    for (std::string_view v : names) n += v.size();
    return n;
}

// The valid, de-duplicated entries of a caller's list ("" for NULL), joined
// and as views into the list.
bool CleanList(const char* list, std::string& out, std::vector<std::string_view>& names) {
    // A null or empty list leaves both outputs empty and succeeds. names are views into the
    // caller's list, so they are valid only while that list is.
    out.clear();
    names.clear();
    if (!list || !*list) return true;
    const std::vector<std::string_view> valid = ValidEntries(list);
    // With no valid entry, out stays empty and no hash is built.
    return valid.empty() || HashOrderedNames(valid, JoinedSize(valid), false, &out, &names);
}

// An empty result means the upper-casing failed; callers treat it as an error.
std::string UpperName(const char* name) {
    char up[492];
    if (VLIBUnicodeUTF8StrUpper(name, up, sizeof up) < 0) return std::string();
    return up;
}

// True if some section other than the one spelled exactly `except` has name as its name, ignoring
// case, so renaming a share to a new case of its own name does not clash. Returns false both when
// there is no match and when the sections cannot be listed.
bool SectionExists(const char* name, const char* except) {
    ListPtr list(PslVLIBSzListAlloc(8192));
    if (!list) return false;
    VLIBSZLIST* p = list.get();
    // The list may be replaced through p, so p is taken back under the ListPtr on both paths.
    if (VLIBFileEnumSection(SZF_SMBCONF, &p) < 0) {
        list.release();
        list.reset(p);
        return false;
    }
    list.release();
    list.reset(p);
    for (int i = 0; i < p->nItem; ++i) {
        const char* s = SzVLIBSzListGet(p, i);
        if (except && strcmp(s, except) == 0) continue;
        if (VLIBUnicodeUTF8StrCaseCmp(s, name) == 0) return true;
    }
    return false;
}

// The section's keys in a new hash; count of keys, -1 on failure.
int ReadSection(const char* file, const char* name, HashPtr& out) {
    // out takes the hash even when reading fails, so it is freed either way.
    VLIBSZHASH* h = PshVLIBSzHashAlloc(1024);
    if (!h) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    const int n = VLIBFileGetSection(file, name, &h);
    out.reset(h);
    return n;
}

// Lists as they are written (without the "nobody" fillers).
struct Lists {
    // deny, rw and ro hold the valid, de-duplicated entries of each list; valid holds the union of
    // rw and ro.
    std::string deny, rw, ro, valid;
};

bool BuildLists(const VEXOSHARE* s, Lists& l) {
    // These views point into the strings of the VEXOSHARE, which outlive this call.
    std::vector<std::string_view> deny, rw, ro;
    if (!CleanList(s->szDenyList, l.deny, deny) || !CleanList(s->szRWList, l.rw, rw) ||
        !CleanList(s->szROList, l.ro, ro))
        return false;
    // When one list is empty, the other is already free of repeats, so the hash may skip the
    // repeat check.
    if (ro.empty() || rw.empty()) {
        // One list, already free of repeats.
        const std::vector<std::string_view>& one = ro.empty() ? rw : ro;
        return one.empty() || HashOrderedNames(one, JoinedSize(one), true, &l.valid);
    }
    // With both lists set, a name may be in both, so the union is de-duplicated.
    rw.insert(rw.end(), ro.begin(), ro.end());
    return HashOrderedNames(rw, JoinedSize(rw), false, &l.valid);
}

bool Set(HashPtr& h, const char* key, const std::string& value) {
    // VLIBSzHashSetValue may replace the hash, so ownership is handed over and taken back.
    VLIBSZHASH* p = h.release();
    const int r = VLIBSzHashSetValue(&p, key, value.c_str());
    h.reset(p);
    return r >= 0;
}

bool BuildSection(const VEXOSHARE* s, const Lists& l, HashPtr& h) {
    // The hash is sized from the total length of its values plus 1024.
    const size_t cb = l.deny.size() + l.rw.size() + l.ro.size() + l.valid.size() + strlen(s->szPath) +
                      (s->szComment ? strlen(s->szComment) : 0) + 1024;
    h.reset(PshVLIBSzHashAlloc(int(cb)));
    if (!h) return false;
    // guest ok is "no" only for NA. writeable is "yes" only for RW without NA, so a share with the
    // RO bit alone gets guest ok yes and writeable no.
    const bool none = s->fType & VEXO_SHARE_NA, rw = s->fType & VEXO_SHARE_RW;
    return Set(h, "comment", std::string("\"") + (s->szComment ? s->szComment : "") + "\"") &&
           Set(h, "path", s->szPath) && Set(h, "browseable", s->fBrowseable ? "yes" : "no") &&
           Set(h, "invalid users", Bracketed(l.deny)) && Set(h, "write list", Bracketed(l.rw)) &&
           Set(h, "read list", Bracketed(l.ro)) && Set(h, "valid users", Bracketed(l.valid)) &&
           Set(h, "guest ok", none ? "no" : "yes") && Set(h, "writeable", none ? "no" : rw ? "yes" : "no");
}

// Shares without a service id (a value of 0 or less) are left alone and give 0; only a failed link
// update gives -1.
int ServiceLinkSet(const char* name, int volume) {
    const int id = VEXOServiceIDGetbyShare(name);
    if (id <= 0) return 0;
    if (VEXOServiceLinkSet(id, name, volume) < 0) {
        vexo::Log(LOG_ERR,
                  "%s %s(%d) : Failed to execute VEXOServiceLinkSet , SERVICE_ID : %d,  share name : %s, volume NO : %d",
                  kSource, __func__, __LINE__, id, name, volume);
        return -1;
    }
    return 0;
}

int ServiceLinkRemove(const char* name) {
    const int id = VEXOServiceIDGetbyShare(name);
    if (id <= 0) return 0;
    if (VEXOServiceLinkRemove(id) < 0) {
        vexo::Log(LOG_ERR, "%s %s(%d) : Failed to execute VEXOServiceLinkRemove , SERVICE_ID : %d", kSource,
                  __func__, __LINE__, id);
        return -1;
    }
    return 0;
}

// The USB backup share list: names point into buf.
int BackupShares(std::vector<char>& buf, const char* who) {
    int needed = 0;
    // A size query first; with a positive size the list is fetched into buf, and a size of 0 means
    // no backup shares.
    int n = USBBKPGetBackupShares(nullptr, 0, &needed);
    if (n >= 0 && needed > 0) {
        buf.assign(size_t(needed) + 1, 0);
        n = USBBKPGetBackupShares(reinterpret_cast<char**>(buf.data()), needed, &needed);
    } else if (n >= 0) {
        n = 0;
    }
    if (n < 0) {
        // A failure is logged and reported as zero shares, so callers carry on without the backup
        // step.
        vexo::Log(LOG_ERR, "vexoshare: %s(): USBBKPGetBackupShares() failed\n", who);
        return 0;
    }
    return n;
}

// A disk share's own mount place: /volumeUSB<N>[/usbshare|/usbbackup] or
// /volumeSATA[/satashare|/satabackup].
bool IsDiskSharePath(const char* name, const char* path) {
    std::string p = path;
    if (BlSHAREIIsUSBShare(name) && p.compare(0, 10, "/volumeUSB") == 0) {
        size_t i = 10;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
        if (i == 10) return false;
        const std::string rest = p.substr(i);
        return rest.empty() || rest == "/usbshare" || rest == "/usbbackup";
    }
    if (BlSHAREIIsSATAShare(name) && p.compare(0, 11, "/volumeSATA") == 0) {
        const std::string rest = p.substr(11);
        return rest.empty() || rest == "/satashare" || rest == "/satabackup";
    }
    return false;
}

// The path a share may be given: a canonical path below a data volume that
// no link leads off the volume (disk shares: their mount place).
bool PathAllowed(const char* name, const char* path) {
    // Disk shares at their mount place skip the volume check that every other path must pass.
    if (IsDiskSharePath(name, path)) return true;
    return BlVLIBIsSharePath(path) && vexo::SharePathOnVolume(path);
}

// Logs the refused path and returns Fail(code).
int RefusePath(const char* fn, const char* path, int code) {
    vexo::Log(LOG_ERR, "%s(%d) refused share path [%s]", fn, __LINE__, path);
    return Fail(code);
}

// Checked before the section is written: the directory is made only where
// nothing stands; a file in the way is the user's and is never removed.
// *made tells whether this call created it.
int CheckShareDir(const char* path, bool* made) {
    *made = false;
    struct stat st;
    // lstat is used so that a link is seen as a link and then accepted only if it resolves to a
    // directory.
    if (lstat(vexo::Path(path).c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (S_ISLNK(st.st_mode) && IsDirectory(path)) return 0;  // stays on the volume: checked
        vexo::Log(LOG_ERR, "%s(%d) not a directory: %s", __func__, __LINE__, path);
        return Fail(VLIB_ERR_WRITE);
    }
    // Only a missing path is created, with mode 0777, so an existing file is never replaced.
    if (mkdir(vexo::Path(path).c_str(), 0777) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to mkdir , path=%s, errno=%s", __func__, __LINE__, path, strerror(errno));
        return Fail(VLIB_ERR_WRITE);
    }
    *made = true;
    return 0;
}

// "/volumeN/<sub>/<last>" split for the @tmp copy: sub may be empty.
void SplitVolPath(const std::string& path, std::string* sub, std::string* last) {
    const size_t first = path.find('/', 1);
    const size_t lastSlash = path.rfind('/');
    *last = path.substr(lastSlash + 1);
    *sub = lastSlash > first ? path.substr(first + 1, lastSlash - first - 1) : std::string();
}

// Where a change of path takes the data; decided and checked before
// anything moves.
struct Move {
    // oldVol and newVol are the volumes of the two paths; caseOnly marks a same-volume change of
    // spelling alone; cross marks a move between volumes.
    int oldVol = 0, newVol = 0;
    bool caseOnly = false, cross = false;
};

// Checks a path change before anything moves: both volume numbers must be known, both paths must
// be share paths on their volumes, a cross-volume target must be /volumeM/<newName>, the target
// must not exist unless it is the share's own directory, and a case-only move needs "<old>@@" to
// be free.
int PlanMove(const char* newName, const std::string& oldPath, const char* newPath, Move& m) {
    m.oldVol = VEXOGetVolumeNumFromPath(oldPath.c_str());
    m.newVol = VEXOGetVolumeNumFromPath(newPath);
    if (m.oldVol < 0 || m.newVol < 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%X]failed to get volume ID , old path : %s , szNewPath : %s", __func__,
                  __LINE__, unsigned(VLIBErrGet()), oldPath.c_str(), newPath);
        return Fail(VLIB_ERR_SHARE_VOLUME);
    }
    // Both ends must be share paths that stay on their volume.
    if (!BlVLIBIsSharePath(oldPath.c_str()) || vexo::CheckVolumeTree(oldPath) != 1)
        return RefusePath(__func__, oldPath.c_str(), VLIB_ERR_BAD_PARAM);
    if (!BlVLIBIsSharePath(newPath) || !vexo::SharePathOnVolume(newPath))
        return RefusePath(__func__, newPath, VLIB_ERR_BAD_PARAM);
    m.cross = m.oldVol != m.newVol;
    // Same volume and the same path ignoring case: only the spelling changes.
    m.caseOnly = !m.cross && VLIBUnicodeUTF8StrCaseCmp(oldPath.c_str(), newPath) == 0;
    if (m.cross) {
        // The copy lands at /volume<M>/<name>: any other target would leave
        // the section naming a directory that does not exist.
        if (std::string(newPath) != VolPath(m.newVol, nullptr, newName))
            return RefusePath(__func__, newPath, VLIB_ERR_BAD_PARAM);
    }
    struct stat target, source;
    if (lstat(vexo::Path(newPath).c_str(), &target) == 0) {
        // A case-only change on a file system that ignores case finds the
        // share's own directory; anything else is another directory's data.
        const bool self = m.caseOnly && stat(vexo::Path(oldPath).c_str(), &source) == 0 &&
                          source.st_ino == target.st_ino && source.st_dev == target.st_dev;
        if (!self) {
            vexo::Log(LOG_ERR, "%s(%d) target exists: %s", __func__, __LINE__, newPath);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
    } else if (errno != ENOENT) {
        return Fail(VLIB_ERR_SHARE_VOLUME);
    }
    const std::string tmp = oldPath + "@@";
    // SameVolumeMove uses this name as its intermediate step, so something already there refuses
    // the move.
    if (m.caseOnly && Exists(tmp)) return RefusePath(__func__, tmp.c_str(), VLIB_ERR_BAD_PARAM);
    return 0;
}

// Moves the data on one volume. A case-only change goes through "<from>@@" in two renames; if the
// second fails, the data is moved back to from.
int SameVolumeMove(const std::string& from, const std::string& to, bool caseOnly) {
    if (caseOnly) {
        const std::string tmp = from + "@@/";
        if (MvF(from, tmp) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) /bin/mv -f szTmpOldPath=%s ,szTmpPath=%s", __func__, __LINE__, from.c_str(),
                      tmp.c_str());
            return Fail(VLIB_ERR_SHARE_MOVE);
        }
        if (MvF(tmp, to) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) /bin/mv -f szTmpPath=%s ,szTmpNewPath=%s", __func__, __LINE__, tmp.c_str(),
                      to.c_str());
            MvF(tmp, from);
            return Fail(VLIB_ERR_SHARE_MOVE);
        }
        return 0;
    }
    if (MvF(from, to) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%X] /bin/mv -f szTmpPath=%s ,szTmpNewPath=%s", __func__, __LINE__,
                  unsigned(VLIBErrGet()), from.c_str(), to.c_str());
        return Fail(VLIB_ERR_SHARE_MOVE);
    }
    return 0;
}

// Starts the move: same volume, the data move now; across volumes, the
// section's own directory is copied into the new volume's "@tmp".
int StartMove(const char* oldName, const char* newName, const std::string& oldPath, const char* newPath,
              const Move& m) {
    // Same volume: the data moves now. Across volumes: /volumeO/<sub>/<last> is copied to
    // /volumeN/@tmp/<newName>, and the old data stays until ShareSet removes it.
    if (!m.cross) return SameVolumeMove(oldPath, newPath, m.caseOnly);
    std::string sub, last;
    SplitVolPath(oldPath, &sub, &last);
    if (VEXOShareCopy2Tmp(m.oldVol, m.newVol, sub.empty() ? nullptr : sub.c_str(), last.c_str(), newName) < 0) {
        vexo::Log(LOG_ERR,
                  "%s(%d)[%X] Failed to Copy share's data to @tmp: oldvolume = %d , newvolume = %d , oldshare=%s, newshare=%s",
                  __func__, __LINE__, unsigned(VLIBErrGet()), m.oldVol, m.newVol, oldName, newName);
        return -1;
    }
    return 0;
}

void RemoveTmpArea(int volume) {
    // Removes the whole @tmp of the volume, not only this share's copy; a failure is only logged.
    const std::string tmp = "/volume" + std::to_string(volume) + "/@tmp";
    if (SHAREIRemoveDir(tmp.c_str(), 0) < 0)
        vexo::Log(LOG_ERR, "%s(%d)[%X]SHAREIRemoveDir() failed, szPath == [%s], type == [0]\n", __func__,
                  __LINE__, unsigned(VLIBErrGet()), tmp.c_str());
}

void UpdateDefShare(const char* oldName, const char* newName) {
    char def[32] = {0};
    // The default share is reset to SZ_DEFSHARE_DEFAULT when the key is missing or unreadable, and
    // follows the rename when it names the old share; any other value is left alone.
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_DEFSHARE, def, sizeof def, 0);
    const bool missing = r <= 0;
    const char* value = nullptr;
    if (!missing && strcmp(oldName, def) == 0) value = newName;
    else if (missing) value = SZ_DEFSHARE_DEFAULT;
    if (value && VEXOINFOSetKeyValue(SZK_DEFSHARE, value) < 0)
        vexo::Log(LOG_ERR, "%s(%d) Failed to set %s=%s [%X]", __func__, __LINE__, SZK_DEFSHARE, value,
                  unsigned(VLIBErrGet()));
}

void UpdateRightMap(const char* name, const char* newName, const char* comment, const Lists& l) {
    // Only sections named "usbshare..." or exactly "satashare" are mirrored in the right map.
    if (!(strncmp(name, "usbshare", 8) == 0 || strcmp(name, "satashare") == 0)) return;
    HashPtr h;
    const int n = ReadSection(SZF_SHARE_RIGHT_MAP, name, h);
    if (!h) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to allocate memory for hash. errno:%d", __func__, __LINE__, errno);
        return;
    }
    // A section with fewer than five keys is logged and left unchanged.
    if (n < 5) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to get section [%s] from %s", __func__, __LINE__, name,
                  SZF_SHARE_RIGHT_MAP);
        return;
    }
    // The map gets the lists without the nobody fillers, and the section is renamed to newName in
    // the same write.
    if (!Set(h, "comment", std::string("\"") + (comment ? comment : "") + "\"") ||
        !Set(h, "write list", l.rw) || !Set(h, "read list", l.ro) || !Set(h, "invalid users", l.deny) ||
        ErrVLIBFileSetSection(SZF_SHARE_RIGHT_MAP, name, newName, h.get(), kFormat) < 0)
        vexo::Log(LOG_ERR, "%s (%d) Failed to set section [%s] of %s [%X]", __func__, __LINE__, name,
                  SZF_SHARE_RIGHT_MAP, unsigned(VLIBErrGet()));
}

// smb.conf as it was before a change, put back whole when a later step fails.
bool ReadWhole(const char* logical, std::string* text) {
    // The whole file is read into text, replacing what it held.
    text->clear();
    return vexo::AppendFile(logical, text);
}

bool WriteWhole(const char* logical, const std::string& text) {
    vexo::RewriteFile out(logical);
    // True only when the open, the write and the commit all succeed.
    return out.Open() && out.Write(text.data(), text.size()) && out.Commit() == vexo::RewriteFile::kOk;
}

// Order of steps: check the path, build the lists and section, make or accept the directory, add
// the section, set mode 0777, then set the service link. A section add that fails removes a
// directory made by this call (rmdir succeeds only while it is empty). Result 0 from the add means
// the name exists. Returns 1 on success.
int CreateShare(const VEXOSHARE* s, vexo::FileLock& lock) {
    const char* name = s->szName;
    if (!s->szPath[0] || s->szPath[0] != '/') return Fail(VLIB_ERR_BAD_PARAM);
    if (!PathAllowed(name, s->szPath)) return RefusePath(__func__, s->szPath, VLIB_ERR_BAD_PARAM);
    Lists lists;
    HashPtr section;
    if (!BuildLists(s, lists) || !BuildSection(s, lists, section)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    bool made = false;
    if (CheckShareDir(s->szPath, &made) < 0) return -1;
    const int r = ErrVLIBFileAddSection(SZF_SMBCONF, name, section.get(), kFormat);
    if (r <= 0) {
        if (made) rmdir(vexo::Path(s->szPath).c_str());  // empty: made just now
        return r == 0 ? Fail(VLIB_ERR_SHARE_CHECK2) : -1;
    }
    chmod(vexo::Path(s->szPath).c_str(), 0777);
    // Paths outside /volume get volume -1; the result of the link update is not checked.
    const int linkVol = strncmp(s->szPath, "/volume", 7) == 0 ? VEXOGetVolumeNumFromPath(s->szPath) : -1;
    ServiceLinkSet(name, linkVol);
    // The lock is released here, so a failed release fails a create that has already been written.
    return lock.Release() == 0 ? 1 : -1;
}

// Creates a share when oldName is NULL, otherwise changes it, with the exclusive lock held
// throughout. Any path change is checked first and the section is built before data moves. After a
// move starts, a failing step calls undo to restore smb.conf and the data. Returns 1 on success.
int ShareSet(int type, const char* oldName, const VEXOSHARE* s) {
    if (type != 1 || !s || !s->szName || !s->szPath) return Fail(VLIB_ERR_BAD_PARAM);
    // Checked before anything moves: a bad right must not leave data moved
    // under a section that still names the old path.
    if (!(s->fType & (VEXO_SHARE_NA | VEXO_SHARE_RW | VEXO_SHARE_RO))) return Fail(VLIB_ERR_BAD_PARAM);
    const char* newName = s->szName;
    if (!BlVLIBIsShareName(newName)) {
        vexo::Log(LOG_ERR, "vexoshare: VEXOShareSet(): BlVLIBIsShareName() failed\t\t\t   pshareNewShare->szName=%s",
                  newName);
        return Fail(VLIB_ERR_SHARE_CHECK1);
    }
    vexo::FileLock lock(kSmbWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    const bool creating = !oldName;
    // A name clash is checked only for a create or a rename; the share's own section is passed as
    // except.
    if ((creating || strcmp(oldName, newName) != 0) && SectionExists(newName, oldName))
        return Fail(VLIB_ERR_SHARE_CHECK2);
    if (creating) return CreateShare(s, lock);

    HashPtr old;
    // Both a missing section and one with no keys count as no such share.
    if (ReadSection(SZF_SMBCONF, oldName, old) <= 0) return Fail(VLIB_ERR_NO_SUCH_SHARE);
    const char* p = SzVLIBSzHashGetValue(old.get(), "path");
    if (!p) return Fail(VLIB_ERR_SHARE_VOLUME);
    const std::string oldPath = p;
    // Paths are compared exactly, so a change in case alone also counts as a move.
    const bool moving = oldPath != s->szPath;
    Move m;
    if (moving && PlanMove(newName, oldPath, s->szPath, m) < 0) return -1;

    Lists lists;
    HashPtr section;
    if (!BuildLists(s, lists) || !BuildSection(s, lists, section)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    std::string before;
    // The text of smb.conf before the change, used by undo to put it back.
    if (!ReadWhole(SZF_SMBCONF, &before)) return Fail(VLIB_ERR_READ);
    std::vector<char> bkpBuf;
    // The backup list is read before the section is renamed.
    const int nBkp = BackupShares(bkpBuf, "VEXOShareSet");

    if (moving && StartMove(oldName, newName, oldPath, s->szPath, m) < 0) return -1;
    // Puts everything back as it was after a failure once data moved.
    auto undo = [&](bool confWritten, bool copyPlaced) {
        if (confWritten && !WriteWhole(SZF_SMBCONF, before))
            vexo::Log(LOG_ERR, "%s(%d) cannot restore %s", __func__, __LINE__, SZF_SMBCONF);
        if (!moving) return;
        if (!m.cross) {
            if (SameVolumeMove(s->szPath, oldPath, m.caseOnly) < 0)
                vexo::Log(LOG_ERR, "%s(%d) cannot move %s back to %s", __func__, __LINE__, s->szPath, oldPath.c_str());
        } else if (copyPlaced) {
            // Only the copy is removed; the original data never left the old path.
            vexo::RemoveVolumeTree(s->szPath);  // a copy: the data are still at the old path
        } else {
            RemoveTmpArea(m.newVol);
        }
    };

    // Replaces the old section with the new content under newName in one step. A result of 0 means
    // the old section was not found.
    const int r = ErrVLIBFileSetSection(SZF_SMBCONF, oldName, newName, section.get(), kFormat);
    if (r <= 0) {
        const int code = r == 0 ? int(VLIB_ERR_NO_SUCH_SHARE) : VLIBErrGet();
        vexo::Log(LOG_ERR, "%s(%d)Failed to set smb.conf with name=%s ,new name=%s", __func__, __LINE__, oldName,
                  newName);
        undo(false, false);
        return Fail(code);
    }
    // With no subdir the copy lands at /volumeM/<newName>, the exact path PlanMove required.
    if (moving && m.cross && VEXOShareTmp2New(m.newVol, nullptr, newName) < 0) {
        const int code = VLIBErrGet();
        vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to Move tmp data to new share: volume = %d, newshare=%s", __func__,
                  __LINE__, unsigned(code), m.newVol, newName);
        undo(true, false);
        RemoveTmpArea(m.newVol);
        return Fail(code);
    }
    if (VEXONetBkpRename(oldName, newName) < 0) {
        const int code = VLIBErrGet();
        vexo::Log(LOG_ERR, "vexoshare: VEXOShareSet(): VEXONetBkpRename() failed; \t\t\t\t   while Set %s to %s \n",
                  oldName, newName);
        // From here the copy sits at the new path, so undo removes that copy.
        undo(true, true);
        return Fail(code);
    }
    // A failed USB backup rename is only logged; the change stands.
    if (nBkp > 0 && USBBKPRenameBackupShare(reinterpret_cast<char**>(bkpBuf.data()), nBkp, oldName, newName) < 0)
        vexo::Log(LOG_ERR, "vexoshare: VEXOShareSet(): USBBKPRenameBackupShare() failed; \t\t\t\t   while Set %s to %s \n",
                  oldName, newName);
    UpdateDefShare(oldName, newName);
    UpdateRightMap(oldName, newName, s->szComment, lists);
    const int linkVol = strncmp(s->szPath, "/volume", 7) == 0 ? VEXOGetVolumeNumFromPath(s->szPath) : -1;
    // Service links change only on a rename, not on a path change alone.
    if (strcmp(oldName, newName) != 0) {
        ServiceLinkRemove(oldName);
        ServiceLinkSet(newName, linkVol);
    }
    // A cross-volume move is copy-then-delete: the old tree goes only after every earlier step has
    // succeeded, and a failure here is only logged.
    if (moving && m.cross) {
        if (vexo::RemoveVolumeTree(oldPath) < 0)
            vexo::Log(LOG_ERR, "%s(%d)[%X]SHAREIRemoveDir() failed, szPath == [%s], type == [0]\n", __func__,
                      __LINE__, unsigned(VLIBErrGet()), oldPath.c_str());
    }
    return lock.Release() == 0 ? 1 : -1;
}

// The line must start with '[' and contain ']' somewhere after it.
bool IsSectionHeader(const char* trimmed) { return trimmed[0] == '[' && strchr(trimmed, ']'); }

// Whether a parameter name is a share's path as the file-sharing server
// reads it: any case, blanks anywhere ignored, "directory" a synonym.
bool IsPathParam(const std::string& key) {
    // " Path " and "DIRECTORY" both become names that match.
    std::string name;
    for (char c : key)
        if (!isspace(static_cast<unsigned char>(c))) name += char(tolower(static_cast<unsigned char>(c)));
    return name == "path" || name == "directory";
}

// Sections that stay, by name, with each "path" they hold.
using SharePaths = std::vector<std::pair<std::string, std::string>>;

// Streams smb.conf into a rewrite, dropping each section whose upper-cased name is a key of *ppDel
// and storing that section's path as the key's value. When kept is given, each kept section's path
// is added to it with the section name. Returns the number of sections dropped, 0 when none (the
// file is left as it was), -2 when the final rename fails and -1 otherwise.
int ModifySmbConf(VLIBSZHASH** ppDel, SharePaths* kept = nullptr) {
    FILE* raw = fopen(vexo::Path(SZF_SMBCONF).c_str(), "r");
    if (!raw) return Fail(VLIB_ERR_OPEN);
    std::unique_ptr<FILE, vexo::FileCloser> in(raw);
    vexo::RewriteFile out(SZF_SMBCONF);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    int count = 0;
    // Cleared at every header, so a section is dropped only up to the next header line.
    std::string dropping;  // upper-cased name of the section being dropped
    std::string keeping;   // name of the section being kept
    size_t len = 0;
    char* line;
    // fgetln returns lines without a terminator; each kept line is written back byte for byte,
    // newline included.
    while ((line = fgetln(in.get(), &len)) != nullptr) {
        std::string text(line, len);
        std::vector<char> trimmed(text.begin(), text.end());
        trimmed.push_back('\0');
        VLIBStrTrimSpace(trimmed.data(), nullptr);
        const char* t = trimmed.data();
        if (IsSectionHeader(t)) {
            std::string name(t + 1, strchr(t, ']') - t - 1);
            std::vector<char> nb(name.begin(), name.end());
            nb.push_back('\0');
            VLIBStrTrimSpace(nb.data(), nullptr);
            const std::string up = UpperName(nb.data());
            dropping.clear();
            // Keys are looked up upper-cased, so callers must store upper-cased keys. Two sections
            // with matching names are both dropped and both counted.
            if (!up.empty() && SzVLIBSzHashGetValue(*ppDel, up.c_str())) {
                vexo::Log(LOG_INFO, "vexoshare: delete share %s ......\n", nb.data());
                dropping = up;
                ++count;
                continue;
            }
            keeping = nb.data();
        } else {
            const char* eq = strchr(t, '=');
            const std::string key = eq ? std::string(t, size_t(eq - t)) : std::string();
            // Only lines with '=' whose key is a path parameter are recorded. For a dropped
            // section, a later path line overwrites an earlier one.
            if (eq && IsPathParam(key) && (!dropping.empty() || (kept && !keeping.empty()))) {
                std::vector<char> v(eq + 1, eq + 1 + strlen(eq + 1) + 1);
                VLIBStrTrimSpace(v.data(), nullptr);
                if (!dropping.empty()) {
                    if (VLIBSzHashSetValue(ppDel, dropping.c_str(), v.data()) < 0) return -1;
                } else {
                    kept->emplace_back(keeping, v.data());
                }
            }
            // Every non-header line of a dropped section is left out.
            if (!dropping.empty()) continue;
        }
        if (!out.Write(line, len)) return Fail(VLIB_ERR_WRITE);
    }
    if (ferror(in.get())) return Fail(VLIB_ERR_READ);
    if (count < 1) return 0;  // the copy goes with `out`
    // The input is closed before the rewritten file is committed.
    in.reset();
    switch (out.Commit()) {
    case vexo::RewriteFile::kOk:
        return count;
    case vexo::RewriteFile::kRenameFailed:
        vexo::Log(LOG_ERR, "vexoshare: VEXODeleteShare(): rename failed\n");
        VLIBErrSet(VLIB_ERR_SYSCALL);
        // -2 lets ShareDelete know the failure is already logged.
        return -2;
    default:
        return Fail(VLIB_ERR_WRITE);
    }
}

// A logical path as the file system resolves it: the deepest part that
// exists through realpath (links, "." and ".."), the rest appended with
// empty, "." and ".." parts folded. Physical, so only for comparing.
std::string ResolvedPath(const std::string& logical) {
    std::vector<std::string> comps;
    for (size_t at = 0; at < logical.size();) {
        size_t end = logical.find('/', at);
        if (end == std::string::npos) end = logical.size();
        if (end > at) comps.push_back(logical.substr(at, end - at));
        at = end + 1;
    }
    std::string base;
    size_t k = comps.size();
    // Prefixes are tried from longest to shortest; k ends as the count of components that realpath
    // resolved.
    for (;; --k) {
        std::string prefix;
        for (size_t i = 0; i < k; ++i) prefix += "/" + comps[i];
        char* real = realpath(vexo::Path(prefix.empty() ? "/" : prefix).c_str(), nullptr);
        if (real) {
            base = real;
            free(real);
            break;
        }
        if (k == 0) {
            // When not even the root resolves, the mapped root is the base.
            base = vexo::Path("/");
            break;
        }
    }
    for (size_t i = k; i < comps.size(); ++i) {
        const std::string& c = comps[i];
        if (c == ".") continue;
        if (c == "..") {
            const size_t slash = base.rfind('/');
            // ".." removes the last component but never the leading '/': "/x" becomes "/".
            base.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
            continue;
        }
        if (base.empty() || base.back() != '/') base += '/';
        base += c;
    }
    return base;
}

// The first remaining share whose path is `dir` or lies below it, resolved
// alike; nullptr when none does. `resolved` caches the remaining paths.
const std::pair<std::string, std::string>* ShareAtOrBelow(const std::string& dir, const SharePaths& remaining,
                                                           std::vector<std::string>* resolved) {
    if (resolved->empty())
        for (const auto& r : remaining)
            resolved->push_back(!r.second.empty() && r.second[0] == '/' ? ResolvedPath(r.second) : "");
    const std::string d = ResolvedPath(dir);
    const std::string below = d == "/" ? d : d + "/";
    for (size_t i = 0; i < remaining.size(); ++i) {
        const std::string& r = (*resolved)[i];
        if (!r.empty() && (r == d || r.compare(0, below.size(), below) == 0)) return &remaining[i];
    }
    return nullptr;
}

// Deletes the named shares: drops their sections from smb.conf, removes their backup settings,
// then removes their directories unless bit 1 of keepDirs is set or another remaining share uses
// that folder, and removes their service links. Reserved, null and repeated names are skipped.
// Returns the count of sections removed, or -1.
int ShareDelete(char** names, int count, int keepDirs) {
    if (!names || count < 0 || keepDirs < 0) {
        vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDelete(): Bad arguments; type = [%d], nItem = [%d], pszList = [%p]\n",
                  keepDirs, count, static_cast<void*>(names));
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    char usbcopy[8] = {0};
    char dest[492] = {0};
    // The USB copy check is on unless the defaults file holds exactly "no" for usbcopy; a missing
    // key leaves it on.
    const bool copyInUse =
        !(VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "usbcopy", usbcopy, sizeof usbcopy, 0) > 0 &&
          strcmp(usbcopy, "no") == 0);
    // The USB copy destination is read before the lock is taken, and failing to read it stops the
    // delete before anything changes.
    if (copyInUse && USBCopyGetDestFolder(dest, sizeof dest) < 0) {
        vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDelete(): get USBCopy destination folder fail");
        return -1;
    }
    vexo::FileLock lock(kSmbWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    HashPtr del(PshVLIBSzHashAlloc(count > 0 ? count * 4588 : 512));
    if (!del) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    std::vector<char> bkpBuf;
    const int nBkp = BackupShares(bkpBuf, "VEXOIShareDelete");
    bool resetDest = false;
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        if (!name || IsReserved(name)) {
            vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDelete(): can not delete private groups! pszList[%d] = [%s]\n", i,
                      name ? name : "");
            continue;
        }
        const std::string up = UpperName(name);
        // A name that cannot be upper-cased fails the whole call before smb.conf changes.
        if (up.empty()) return Fail(VLIB_ERR_UNICODE);
        if (SzVLIBSzHashGetValue(del.get(), up.c_str())) {
            vexo::Log(LOG_INFO, "vexoshare: VEXOIShareDelete(): %s is listed twice\n", name);
            continue;
        }
        // Each name is first stored with an empty value; ModifySmbConf fills in the path of each
        // section it drops.
        if (!Set(del, up.c_str(), "")) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // The destination is compared case for case.
        if (copyInUse && strcmp(name, dest) == 0) resetDest = true;
    }
    VLIBSZHASH* p = del.release();
    SharePaths remaining;
    const int removed = ModifySmbConf(&p, &remaining);
    del.reset(p);
    if (removed < 0) {
        // -2 was already logged inside ModifySmbConf.
        if (removed == -1)
            vexo::Log(LOG_ERR, "vexoshare: VEXOIDeleteShare(): SDKIModifySmbConf(&pshHashDel) failed");
        return -1;
    }
    // The tasks and lists that name the shares go only once the shares have.
    bool tasksFailed = false;
    {
        // Runs only when the backup list is non-empty, and each failure is only logged.
        for (int i = 0; i < count && nBkp > 0; ++i) {
            if (!names[i] || IsReserved(names[i])) continue;
            if (USBBKPDeleteBackupShare(reinterpret_cast<char**>(bkpBuf.data()), nBkp, names[i]) < 0)
                vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDelete(): USBBKPDeleteBackupShare(%s) failed\n", names[i]);
        }
        if (SHAREIDelNetBkpSetting(names, count, keepDirs) < 0) {
            vexo::Log(LOG_ERR,
                      "vexoshare: VEXOIDeleteShare(): SHAREIDelNetBkpSetting(pszList, nItem=[%d], type=[%d]) failed",
                      count, keepDirs);
            // A failed net backup cleanup makes the final result -1, but the deletion goes on.
            tasksFailed = true;
        }
    }
    std::vector<std::string> resolved;
    for (int i = 0; i < count; ++i) {
        if (!names[i] || IsReserved(names[i])) continue;
        const std::string up = UpperName(names[i]);
        const char* path = SzVLIBSzHashGetValue(del.get(), up.c_str());
        // A name whose section was not found keeps its empty value and removes no directory.
        if (!path || !*path) continue;
        const std::string dir = path;
        // Two names for one folder, or a share inside this one: what another
        // share still holds stays.
        const std::pair<std::string, std::string>* user =
            (keepDirs & 1) ? nullptr : ShareAtOrBelow(dir, remaining, &resolved);
        if (user)
            vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDelete(): %s of share [%s] kept: share [%s] uses %s\n",
                      dir.c_str(), names[i], user->first.c_str(), user->second.c_str());
        else if (SHAREIRemoveDir(dir.c_str(), keepDirs) < 0)
            vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDelete(): SHAREIRemoveDir() failed; \t\t\t\t   szPath == [%s], type == [%d]\n",
                      dir.c_str(), keepDirs);
        ServiceLinkRemove(names[i]);
        // Clearing the path means a later mention of the same name, in any case, finds no
        // directory to remove.
        Set(del, up.c_str(), "");  // a name given twice is handled once
    }
    if (resetDest && USBCopyResetShareFolder(dest, dest) <= 0)
        vexo::Log(LOG_ERR, "vexoshare: RmUSBCopyShareFolder failed");
    const std::string tmp = vexo::Path(std::string(SZF_SMBCONF) + ".tmp");
    // A leftover smb.conf.tmp is removed; ENOENT means there was none.
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        vexo::Log(LOG_ERR, "vexogroup: SDKIRemoveTmpFiles(): remove(SZF_SMBCONF_TMP) failed\n");
        return Fail(VLIB_ERR_WRITE);
    }
    if (lock.Release() != 0 || tasksFailed) return -1;
    return removed;
}

// ---- Counted copy -------------------------------------------------------------------------

bool WriteCount(const char* file, const char* key, long long count) {
    // The count is written quoted, as key="123".
    return VLIBFileSetKeyValue(file, key, std::to_string(count).c_str(), "%s=\"%s\"\n") >= 0;
}

}  // namespace wr
}  // namespace

extern "C" {

int BlVEXOIsDir(const char* szPath) {
    // The path must be absolute and at least two characters long, so "/" alone is refused. The
    // result is 1 for a directory and 0 otherwise.
    if (!szPath || strlen(szPath) < 2 || szPath[0] != '/') return Fail(VLIB_ERR_BAD_PARAM);
    return IsDirectory(szPath) ? 1 : 0;
}

int SHAREIRemoveDir(const char* szPath, int flags) {
    if (!szPath || flags < 0) return Fail(VLIB_ERR_BAD_PARAM);
    // Bit 1 means keep: nothing is removed and the result is 1.
    if (flags & 1) return 1;
    try {
        // Other paths are left alone: only a tree strictly below a volume.
        if (vexo::CheckVolumeTree(szPath) != 1) {
            // A refused path is logged only when it is an existing directory; the result is 1
            // either way.
            if (IsDirectory(szPath)) vexo::Log(LOG_ERR, "%s(%d) refused to remove %s", __func__, __LINE__, szPath);
            return 1;
        }
        // A failed removal is logged and recorded in the error code, but the result stays 1. Only
        // bad arguments or an exception give a negative result.
        if (vexo::RemoveVolumeTree(szPath) != 0) {
            vexo::Log(LOG_ERR, "%s(%d)Failed to remove %s", __func__, __LINE__, szPath);
            VLIBErrSet(VLIB_ERR_WRITE);
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Copies into szOut the entries of szList that name a valid user or group, in their original order
// and repeats included. szOut must hold at least strlen(szList) + 1 bytes. A NULL list gives ""
// and 0.
int SHAREIGetValidUserList(const char* szList, char* szOut) {
    if (!szOut) {
        vexo::Log(LOG_ERR, "vexoshare: SHAREIGetValidUserList(): Bad arguments: [szUserValid] == [NULL]\n");
        return -1;
    }
    szOut[0] = '\0';
    if (!szList) return 0;
    try {
        std::string out;
        for (std::string_view e : wr::ValidEntries(szList)) {
            if (!out.empty()) out += ',';
            out += e;
        }
        // Never longer than the list it came from.
        memcpy(szOut, out.c_str(), out.size() + 1);
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// De-duplicates the list in place; the result is in hash order, not input order. An empty list
// gives 0, a change 1 and a failure -1.
int RemoveSameUsers(char* szList) {
    if (!szList) {
        vexo::Log(LOG_ERR, "vexoshare: RemoveSameUsers: szUserList is NULL!!\n");
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (!*szList) return 0;
    try {
        std::string out;
        // The result never exceeds the input, since only repeats and empty entries are removed, so
        // it fits back into szList.
        if (!wr::HashOrderedNames(wr::SplitNames(szList), strlen(szList), false, &out))
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        memcpy(szList, out.c_str(), out.size() + 1);
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Sets one key in an existing, non-empty section of any file in smb.conf format. Returns 0 on
// success and -1 otherwise; the format defaults to wr::kFormat.
int ModifySmbLikeConf(const char* szFile, const char* szSection, const char* szKey, const char* szValue,
                      const char* szFormat) {
    if (!szFile || !szSection || !szKey || !szValue) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        HashPtr h;
        if (wr::ReadSection(szFile, szSection, h) <= 0) return -1;
        if (!wr::Set(h, szKey, szValue)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // Only a result of exactly 1 from the section modify counts as success.
        return ErrVLIBIFileModifySection(szFile, szSection, nullptr, h.get(), 1,
                                         szFormat ? szFormat : wr::kFormat) == 1 ? 0 : -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOShareSet(int type, const char* szOldName, const VEXOSHARE* pShare) {
    try {
        return wr::ShareSet(type, szOldName, pShare);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Deletes net backup settings only when the defaults file has netbkp set to "yes", ignoring case;
// otherwise it does nothing and returns 0. type is not used.
int SHAREIDelNetBkpSetting(char** pszList, int nItem, int type) {
    char on[8] = {0};
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "netbkp", on, sizeof on, 0) <= 0 || strcasecmp(on, "yes") != 0)
        return 0;
    if (VEXONetBackupDelete(pszList, nItem) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VEXONetBackupDelete(pszList, nItem=[%d]) fail", __func__, __LINE__, nItem);
        (void)type;
        return -1;
    }
    return 0;
}

// Runs the section drop without collecting kept paths; -2 is turned into -1 for callers.
int SDKIModifySmbConf(VLIBSZHASH** ppshDel) {
    if (!ppshDel || !*ppshDel) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        const int r = wr::ModifySmbConf(ppshDel);
        return r < 0 ? -1 : r;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOIShareDelete(char** pszList, int nItem, int keepDirs) {
    try {
        return wr::ShareDelete(pszList, nItem, keepDirs);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Deletes the shares and their directories (keepDirs 0).
int VEXOShareDelete(char** pszList, int nItem) { return VEXOIShareDelete(pszList, nItem, 0); }

int VEXOIShareDeleteOne(const char* szName) {
    if (!szName) {
        vexo::Log(LOG_ERR, "vexoshare: VEXOIShareDeleteOne(): Bad arguments; szName is NULL\n");
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // A one-element list lets a single name go through the same delete path.
    char* list[1] = {const_cast<char*>(szName)};
    return VEXOIShareDelete(list, 1, 0);
}

// Writes a share's section again through VEXOShareSet under the same name, or every share's
// section when szName is NULL. A missing directory is first created with mode 0777. The loop stops
// at the first failure; 1 means all were written.
int VEXOShareRewrite(const char* szName) {
    try {
        std::vector<std::string> names;
        if (szName) names.emplace_back(szName);
        else if (!AllShareNames(names)) return -1;
        std::vector<char> buf;
        for (const std::string& n : names) {
            VEXOSHARE* s = ReadShare(n.c_str(), buf);
            if (!s) return szName ? Fail(VLIB_ERR_BAD_PARAM) : -1;
            // BlVEXOIsDir gives 0 only for a valid path that is not a directory; a bad path gives
            // -1 and no directory is made.
            if (BlVEXOIsDir(s->szPath) == 0) {
                const std::string phys = vexo::Path(s->szPath);
                if (mkdir(phys.c_str(), 0777) != 0 || chmod(phys.c_str(), 0777) != 0) return Fail(VLIB_ERR_WRITE);
            }
            // With an unchanged name and path, VEXOShareSet neither checks for a clash nor moves
            // data.
            if (VEXOShareSet(1, n.c_str(), s) != 1) return -1;
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// ---- Data moves between volumes ---------------------------------------------------------------

int VEXOShareSetDestFolder(const char* szPath, int keep, int mode) {
    // Makes szPath an empty directory with the given mode. An existing directory is kept as it is
    // when keep is non-zero, otherwise removed with its contents first. A full disk is reported as
    // VLIB_ERR_COPY. Returns 0 or -1.
    if (!szPath || !*szPath) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // Only a folder strictly below a volume, reached without a link.
        if (vexo::CheckVolumeTree(szPath) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) refused folder %s", __func__, __LINE__, szPath);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        if (IsDirectory(szPath)) {
            if (keep) return 0;
            if (vexo::RemoveVolumeTree(szPath) != 0) {
                vexo::Log(LOG_ERR, "%s(%d)Failed to rmdir : %s", __func__, __LINE__, szPath);
                return Fail(VLIB_ERR_RMDIR);
            }
        }
        const std::string phys = vexo::Path(szPath);
        if (mkdir(phys.c_str(), mode_t(mode)) != 0) {
            const int e = errno;
            vexo::Log(LOG_ERR, "%s(%d)Failed to mkdir : %s , reason=%s", __func__, __LINE__, szPath, strerror(e));
            return Fail(e == ENOSPC ? int(VLIB_ERR_COPY) : int(VLIB_ERR_MKDIR));
        }
        // The mode is meant whole, whatever the process's creation mask.
        chmod(phys.c_str(), mode_t(mode));
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOShareCopy2Tmp(int oldVolume, int newVolume, const char* szSubDir, const char* szOldName,
                      const char* szNewName) {
    // Volumes must be 1 to 4 and both names plain path components, and the subdir must have no
    // ".." component.
    if (oldVolume < 1 || oldVolume > 4 || newVolume < 1 || newVolume > 4 || !wr::IsComponent(szOldName) ||
        !wr::IsComponent(szNewName) || (szSubDir && wr::HasDotDot(szSubDir)))
        return Fail(VLIB_ERR_BAD_PARAM);
    try {
        const std::string src = wr::VolPath(oldVolume, szSubDir, szOldName);
        if (!IsDirectory(src.c_str())) return Fail(VLIB_ERR_SHARE_VOLUME);
        int health = 0;
        if (VEXOVolHealthCheck(newVolume, &health) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to check volume health, volID = %d", __func__, __LINE__,
                      unsigned(VLIBErrGet()), newVolume);
            return -1;
        }
        // Only a health value of 2 lets the copy go ahead.
        if (health != 2) {
            vexo::Log(LOG_ERR, "%s(%d)illegal volume health, volID = %d, VolHealth=%d", __func__, __LINE__, newVolume,
                      health);
            vexo::Log(LOG_ERR, "%s(%d)volume health has problem, volID = %d, VolHealth=%d", __func__, __LINE__,
                      newVolume, health);
            return Fail(VLIB_ERR_VOLUME_HEALTH2);
        }
        const std::string tmpArea = "/volume" + std::to_string(newVolume) + "/@tmp";
        // keep is 0, so the volume's whole @tmp is emptied before every copy.
        if (VEXOShareSetDestFolder(tmpArea.c_str(), 0, 0777) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to mkdir = %s", __func__, __LINE__, unsigned(VLIBErrGet()),
                      tmpArea.c_str());
            VLIBErrSet(VLIB_ERR_SHARE_COPY);
            return -1;
        }
        const std::string target = tmpArea + "/" + szNewName;
        // An earlier copy of the same name is removed first, and a partial copy is removed again
        // when cp fails.
        SHAREIRemoveDir(target.c_str(), 0);
        if (wr::Tool({wr::kCp, "-af", vexo::Path(src), vexo::Path(target)}) != 0) {
            SHAREIRemoveDir(target.c_str(), 0);
            vexo::Log(LOG_ERR, "%s(%d)[%X]failed to copy share to other volume : %s , szDestPath : %s", __func__,
                      __LINE__, unsigned(VLIBErrGet()), src.c_str(), target.c_str());
            return Fail(VLIB_ERR_SHARE_COPY);
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Moves /volumeN/@tmp/<newName> to /volumeN/<subdir>/<newName>, replacing what stands there, and
// sets the result to mode 0777.
int VEXOShareTmp2New(int newVolume, const char* szSubDir, const char* szNewName) {
    if (newVolume < 1 || newVolume > 4 || !wr::IsComponent(szNewName) || (szSubDir && wr::HasDotDot(szSubDir)))
        return Fail(VLIB_ERR_BAD_PARAM);
    try {
        const std::string tmp = "/volume" + std::to_string(newVolume) + "/@tmp/" + szNewName;
        if (!IsDirectory(tmp.c_str())) return Fail(VLIB_ERR_SHARE_VOLUME);
        const std::string dest = wr::VolPath(newVolume, szSubDir, szNewName);
        // SHAREIRemoveDir gives a negative result only on bad arguments or an exception; a refused
        // or failed removal still gives 1.
        if (SHAREIRemoveDir(dest.c_str(), 0) < 0) return Fail(VLIB_ERR_RMDIR);
        if (wr::MvF(tmp, dest) != 0) {
            // A failed move also drops the copy waiting in @tmp.
            SHAREIRemoveDir(tmp.c_str(), 0);
            vexo::Log(LOG_ERR, "%s(%d)[%X]failed to change share to other volume : %s , szDestPath : %s", __func__,
                      __LINE__, unsigned(VLIBErrGet()), tmp.c_str(), dest.c_str());
            return Fail(VLIB_ERR_SHARE_MOVE);
        }
        chmod(vexo::Path(dest).c_str(), 0777);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Copies one file and adds its byte count to the running total stored under szKey in
// szProgressFile. The total starts from the stored value, so it grows across the files of one
// copy. It is rewritten each time more than 10 MiB accumulates since the last write, and once at
// the end.
int CpFileWithCount(const char* szSrc, const char* szDst, const char* szProgressFile, const char* szKey) {
    if (!szSrc || !szDst || !szProgressFile || !szKey) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        vexo::UniqueFd in(open(vexo::Path(szSrc).c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) return Fail(VLIB_ERR_OPEN);
        vexo::UniqueFd out(open(vexo::Path(szDst).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
        if (out.get() < 0) return Fail(errno == ENOSPC ? int(VLIB_ERR_COPY) : int(VLIB_ERR_OPEN));
        fchmod(out.get(), 0777);
        char value[32] = {0};
        long long count = 0;
        // A missing or unreadable key starts the count at 0.
        if (VLIBFileGetKeyValue(szProgressFile, szKey, value, sizeof value, 0) > 0) count = strtoll(value, nullptr, 10);
        long long written = count;
        char block[1024];
        for (;;) {
            const ssize_t n = read(in.get(), block, sizeof block);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                vexo::Log(LOG_ERR, "%s(%d): read error", __func__, __LINE__);
                return Fail(VLIB_ERR_READ);
            }
            const ssize_t w = write(out.get(), block, size_t(n));
            // A short write is treated as a full disk, just like ENOSPC.
            if (w != n) {
                const int e = w < 0 ? errno : ENOSPC;
                vexo::Log(LOG_ERR, "%s(%d): write error", __func__, __LINE__);
                if (e == ENOSPC) {
                    vexo::Log(LOG_ERR, "%s(%d): write error,not enough space", __func__, __LINE__);
                    return Fail(VLIB_ERR_COPY);
                }
                return Fail(VLIB_ERR_WRITE);
            }
            count += n;
            // With 5 MiB already stored and an 8 MiB file, no intermediate write happens (13 - 5
            // is not over 10 MiB) and the final write stores 13 MiB.
            if (count - written > wr::kCountStep) {
                wr::WriteCount(szProgressFile, szKey, count);
                written = count;
            }
        }
        wr::WriteCount(szProgressFile, szKey, count);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Recreates szDst empty, then copies szSrc into it recursively. Only directories and regular files
// are copied; links and other types are skipped. Progress goes under SZK_COPY_FILE_SIZE when a
// progress file is given. The first failure stops the copy with -1.
int ShareDirCopy(const char* szSrc, const char* szDst, const char* szProgressFile) {
    if (!szSrc || !szDst) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        if (!IsDirectory(szSrc)) {
            vexo::Log(LOG_ERR, "%s(%d)source dir=%s not exist", __func__, __LINE__, szSrc);
            return Fail(VLIB_ERR_SHARE_VOLUME);
        }
        // keep is 0, so anything already at the destination is removed first.
        if (VEXOShareSetDestFolder(szDst, 0, 0777) < 0) return -1;
        DIR* d = opendir(vexo::Path(szSrc).c_str());
        if (!d) return Fail(VLIB_ERR_READ);
        std::unique_ptr<DIR, int (*)(DIR*)> dir(d, closedir);
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            const std::string from = std::string(szSrc) + "/" + e->d_name;
            const std::string to = std::string(szDst) + "/" + e->d_name;
            // Paths of 4096 bytes or more are refused before any lstat.
            if (from.size() >= 4096 || to.size() >= 4096) return Fail(VLIB_ERR_BAD_PARAM);
            struct stat st;
            // Every failure fails the copy: a move must never leave data behind.
            if (lstat(vexo::Path(from).c_str(), &st) != 0) {
                vexo::Log(LOG_ERR, "%s(%d) stat dir=%s get error=%d", __func__, __LINE__, from.c_str(), errno);
                return Fail(VLIB_ERR_DISK_OPEN);
            }
            if (S_ISDIR(st.st_mode)) {
                if (ShareDirCopy(from.c_str(), to.c_str(), szProgressFile) < 0) {
                    const int code = VLIBErrGet();
                    // Running out of space is logged once more at each directory level on the way
                    // out.
                    if (code == VLIB_ERR_COPY || code == VLIB_ERR_NO_SPACE)
                        vexo::Log(LOG_ERR, "%s(%d)Not enough space ", __func__, __LINE__);
                    return -1;
                }
            } else if (S_ISREG(st.st_mode)) {
                if (CpFileWithCount(from.c_str(), to.c_str(), szProgressFile, SZK_COPY_FILE_SIZE) < 0) {
                    if (VLIBErrGet() == VLIB_ERR_COPY)
                        vexo::Log(LOG_ERR, "%s(%d) error is not enough space", __func__, __LINE__);
                    else
                        vexo::Log(LOG_ERR, "%s(%d) cp -af %s %s error!", __func__, __LINE__, from.c_str(), to.c_str());
                    return -1;
                }
            }
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Copies /volumeO/<szName> to /volumeN/@tmp/<szNewName> and returns that target path in szOutPath.
// The volumes must differ and the names must be plain components. A failed copy removes the
// partial target.
int DirCp2NewVolTmp(int newVolume, int oldVolume, const char* szName, const char* szNewName, char* szOutPath,
                    int cbOut, const char* szProgressFile) {
    if (!wr::IsComponent(szName) || !wr::IsComponent(szNewName) || !szOutPath || cbOut <= 0 || !szProgressFile ||
        newVolume < 1 || oldVolume < 1)
        return Fail(VLIB_ERR_BAD_PARAM);
    if (newVolume == oldVolume) {
        vexo::Log(LOG_ERR, "%s(%d): volume id is the same,id=%d", __func__, __LINE__, newVolume);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        const std::string src = wr::VolPath(oldVolume, nullptr, szName);
        const std::string target = wr::VolPath(newVolume, "@tmp", szNewName);
        // Both paths must stay under 504 bytes, and the target with its terminator must fit within
        // cbOut.
        if (src.size() >= 504 || target.size() >= 504) return Fail(VLIB_ERR_BAD_PARAM);
        if (target.size() >= size_t(cbOut)) {
            vexo::Log(LOG_ERR, "%s(%d) not enough buffer size to put new path=%s", __func__, __LINE__, target.c_str());
            return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        }
        // mkdir -p creates @tmp and the target along the way; its result is not checked, and
        // ShareDirCopy recreates the target empty anyway.
        wr::Tool({wr::kMkdir, "-p", vexo::Path(target)});
        if (ShareDirCopy(src.c_str(), target.c_str(), szProgressFile) < 0) {
            SHAREIRemoveDir(target.c_str(), 0);
            vexo::Log(LOG_ERR, "%s(%d)[%X]failed to copy share to other volume : %s , szDestPath : %s", __func__,
                      __LINE__, unsigned(VLIBErrGet()), src.c_str(), target.c_str());
            return -1;
        }
        // szOutPath is written only after the copy succeeds.
        memcpy(szOutPath, target.c_str(), target.size() + 1);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
