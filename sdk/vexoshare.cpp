// Share queries across all shares (by name ignoring case, by volume,
// writable by a user) and the right lists the user interface hands in.
#include "vexo_share.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_unicode.h"

namespace {

const char kSource[] = "sdk/vexoshare";
const unsigned kSmbRead = VLIB_LOCK_SMB | VLIB_LOCK_SH_NB;
const long long kPtr = static_cast<long long>(sizeof(char*));

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

using vexo::HashPtr;
using vexo::ListPtr;

bool IsReserved(const char* name) {
    return !name || !*name || strcasecmp(name, "global") == 0 || strcasecmp(name, "homes") == 0 ||
           strcasecmp(name, "printers") == 0 || strcasecmp(name, "home") == 0;
}

// N of a path "/volumeN" or "/volumeN/..."; 0 when the path is on no volume.
int VolumeOfPath(const char* path) {
    static const char kPrefix[] = "/volume";
    if (!path || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char* p = path + sizeof kPrefix - 1;
    if (*p < '0' || *p > '9') return 0;
    long n = 0;
    while (*p >= '0' && *p <= '9' && n < 1000) n = n * 10 + (*p++ - '0');
    return *p == '\0' || *p == '/' ? int(n) : 0;
}

bool IsDirectory(const char* logical) {
    struct stat st;
    return stat(vexo::Path(logical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One share read through VEXOShareGet into `buf`, grown to the size needed
// plus 128 bytes; NULL when it cannot be read.
VEXOSHARE* ReadShare(const char* name, std::vector<char>& buf) {
    int needed = 0;
    if (VEXOShareGet(1, name, nullptr, 0, &needed) < 0) return nullptr;
    if (size_t(needed) + 128 > buf.size()) buf.assign(size_t(needed) + 128, 0);
    VEXOSHARE* share = reinterpret_cast<VEXOSHARE*>(buf.data());
    return VEXOShareGet(1, name, share, int(buf.size()), &needed) == 1 ? share : nullptr;
}

// Every share name (all kinds) in file order; false when they cannot be listed.
bool AllShareNames(std::vector<std::string>& out) {
    int needed = 0;
    if (VEXOShareEnum(nullptr, 0, &needed) < 0) return false;
    std::vector<char> buf(size_t(needed) + 1, 0);
    char** names = reinterpret_cast<char**>(buf.data());
    const int n = VEXOShareEnum(names, needed, &needed);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) out.emplace_back(names[i]);
    return true;
}

}  // namespace

extern "C" {

void VEXOShareFree(VEXOSHARE* pShare) { free(pShare); }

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
        if (n <= 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] No shares or failed to enum shares : %d", __func__, __LINE__,
                      unsigned(VLIBErrGet()), n);
            return nullptr;
        }
        const char* found = nullptr;
        for (int i = 0; i < n && !found; ++i)
            if (VLIBUnicodeUTF8StrCaseCmp(names[i], szName) == 0) found = names[i];
        if (!found) {
            VLIBErrSet(VLIB_ERR_NO_SUCH_SHARE);
            return nullptr;
        }
        char caseName[492];
        snprintf(caseName, sizeof caseName, "%s", found);
        if (VEXOShareGet(1, caseName, nullptr, 0, &needed) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to VEXOShareGet : Original name = %s, Case Name = %s", __func__,
                      __LINE__, unsigned(VLIBErrGet()), szName, caseName);
            return nullptr;
        }
        VEXOSHARE* share = static_cast<VEXOSHARE*>(malloc(size_t(needed)));
        if (!share) {
            vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to allocate memory, errno=%s", __func__, __LINE__,
                      unsigned(VLIBErrGet()), strerror(errno));
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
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

int VEXOShareEnumByVolume(int volume, char** buf, int cbBuf, int* pcbNeeded) {
    try {
        if (volume < 1 || volume > 4 || !pcbNeeded || (!buf && cbBuf != 0) || (buf && cbBuf <= 0))
            return Fail(VLIB_ERR_BAD_PARAM);
        vexo::FileLock lock(kSmbRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to lock LOCK_SMB", __func__, __LINE__);
            return Fail(VLIB_ERR_LOCK);
        }
        ListPtr list(PslVLIBSzListAlloc(8192));
        if (!list) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZLIST* raw = list.release();
        const int n = VLIBFileEnumSection(SZF_SMBCONF, &raw);
        list.reset(raw);
        if (n <= 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to enum section", __func__, __LINE__);
            if (n == 0) VLIBErrSet(VLIB_ERR_NO_SUCH_SHARE);
            return -1;
        }
        std::vector<char> shareBuf(512, 0);
        char* end = buf ? reinterpret_cast<char*>(buf) + cbBuf : nullptr;
        long long used = 0;
        int count = 0;
        for (int i = 0; i < list->nItem; ++i) {
            const char* name = SzVLIBSzListGet(list.get(), i);
            if (IsReserved(name) || BlSHAREIIsUSBShare(name) || BlSHAREIIsSATAShare(name)) continue;
            const VEXOSHARE* share = ReadShare(name, shareBuf);
            if (!share) {
                vexo::Log(LOG_ERR, "%s (%d) Failed to get share [%s]", __func__, __LINE__, name);
                continue;
            }
            if (VolumeOfPath(share->szPath) != volume) continue;
            const size_t len = strlen(name);
            const long long add = static_cast<long long>(len) + 1 + kPtr;
            if (static_cast<long long>(*pcbNeeded) + add > INT_MAX) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
            *pcbNeeded += int(add);
            if (buf) {
                used += add;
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
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return count;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOShareWriteableGet(const char* szUser, char** pszOut) {
    static const char kFn[] = "VEXOShareWriteableGet";
    if (!szUser || !pszOut) return Fail(VLIB_ERR_BAD_PARAM);
    *pszOut = nullptr;
    auto failOut = [&](int code) {
        free(*pszOut);
        *pszOut = nullptr;
        return code ? Fail(code) : -1;
    };
    try {
        size_t cap = 493;
        *pszOut = static_cast<char*>(calloc(cap, 1));
        if (!*pszOut) return failOut(VLIB_ERR_OUT_OF_MEMORY);
        std::vector<std::string> names;
        if (!AllShareNames(names)) return failOut(0);

        HashPtr gids;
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
            if (!share || !share->szPath[0]) continue;
            const bool named = gids ? BlSHAREIDomainUserInList(szUser, gids.get(), share->szRWList)
                                    : BlSHAREILocalUserInList(szUser, share->szRWList);
            if (!named || !IsDirectory(share->szPath)) continue;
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

int VEXOShareCheckRightLists(const VLIBSZLIST* pslNA, const VLIBSZLIST* pslRW, const VLIBSZLIST* pslRO) {
    try {
        const VLIBSZLIST* lists[3] = {pslNA, pslRW, pslRO};
        const char* rights[3] = {"na", "rw", "ro"};
        ListPtr copies[3];
        for (int k = 0; k < 3; ++k) {
            if (!lists[k]) continue;
            copies[k].reset(VLIBSzListDup(lists[k]));
            if (!copies[k]) return -1;
        }
        // Upper-cased name -> right of its first mention.
        std::unordered_map<std::string, std::string> seen;
        bool twice = false, conflict = false;
        auto record = [&](const char* name, const char* right) -> bool {
            char upper[1024];
            const int n = VLIBUnicodeUTF8StrUpper(name, upper, int(sizeof upper));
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
                    if (!entry || !*entry || (entry[0] == '@') != (pass == 0)) continue;
                    if (pass == 1) {
                        if (!record(entry, rights[k])) return -1;
                        continue;
                    }
                    int needed = 0;
                    if (VEXOGroupGet(3, 1, entry + 1, nullptr, 0, &needed) < 0) {
                        vexo::Log(LOG_ERR, "%s(%d) group [%s] not found", __func__, __LINE__, entry + 1);
                        continue;
                    }
                    groupBuf.assign(size_t(needed) + 1, 0);
                    VEXOGROUPINFO* members = reinterpret_cast<VEXOGROUPINFO*>(groupBuf.data());
                    if (VEXOGroupGet(3, 1, entry + 1, members, needed, &needed) != 1) return -1;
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
        if (!text.empty() && text.back() == ',') text.pop_back();
        static const char* const kSuffix[3] = {" - NA", " - RW", " - RO"};
        ListPtr lists[3];
        for (ListPtr& l : lists) {
            l.reset(PslVLIBSzListAlloc(1024));
            if (!l) return failOut(VLIB_ERR_OUT_OF_MEMORY);
        }
        size_t start = 0;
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
                if (suffix != kSuffix[k]) continue;
                VLIBSZLIST* raw = lists[k].release();
                const int r = VLIBSzListPush(&raw, entry.substr(0, entry.size() - 5).c_str());
                lists[k].reset(raw);
                if (r < 0) return failOut(0);
            }
        }
        for (int k = 0; k < 3; ++k) {
            VLIBSzListSort(lists[k].get(), VLIB_SZLIST_CASE);
            std::string joined;
            for (int i = 0; i < lists[k]->nItem; ++i) {
                joined += SzVLIBSzListGet(lists[k].get(), i);
                joined += ',';
            }
            *outs[k] = strdup(joined.c_str());
            if (!*outs[k]) return failOut(VLIB_ERR_OUT_OF_MEMORY);
        }
        const int check = VEXOShareCheckRightLists(lists[0].get(), lists[1].get(), lists[2].get());
        if (check < 0) return failOut(0);
        return check > 0 ? 1 : 0;
    } catch (...) {
        return failOut(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
