// Read side of the accounts: one local user as a packed record, account
// expiry, one group with its members, the user list (local and domain users)
// and the winbind lookups of domain users and groups. Every reader takes the
// account files' locks shared and reads the files afresh.
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "vexo_accounts.h"
#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vexo_share.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_str.h"
#include "vlib_unicode.h"

namespace {

const char kUnit[] = "sdk/vexouser";
const char kPasswd[] = "/etc/passwd";
const char kShadow[] = "/etc/shadow";
const char kMail[] = "/etc/mail";
const char kWbinfo[] = "/usr/vexo/bin/wbinfo";
// Each domain list holds one name a line; domain_group_member holds one key per group whose value
// is the comma-separated member list.
const char kDomainUsers[] = "/usr/vexo/etc/private/domain_user";
const char kDomainGroups[] = "/usr/vexo/etc/private/domain_group";
const char kDomainMembers[] = "/usr/vexo/etc/private/domain_group_member";

// Shared, non-blocking lock flags: passwd alone for the user readers, passwd and group together
// for VEXOGroupGet.
const unsigned kPwRead = VLIB_LOCK_PW | VLIB_LOCK_SH_NB;
const unsigned kPwGrRead = VLIB_LOCK_PW | VLIB_LOCK_GR | VLIB_LOCK_SH_NB;

// Pointer size as an int, used in the size arithmetic of the packed pointer arrays returned to
// callers.
const int kPtr = int(sizeof(char*));

// Sets the library error code and returns -1, so each failure path reads as a single return
// Fail(code).
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Owners of the library's growable blocks; functions that may move a block
// take addr().
using List = vexo::SzList;
using Hash = vexo::SzHash;
using vexo::UpperName;

// Compares case-insensitively over UTF-8; the compare's failure value (-2, as VEXOIsDUserInDGroup
// checks) is not 0, so a failed compare counts as different.
bool SameName(const char* a, const char* b) { return VLIBUnicodeUTF8StrCaseCmp(a, b) == 0; }

// Names kept once each: key the upper-cased name, value the name as given.
// 1 added, 0 already there, -1 failure.
int AddName(VLIBSZHASH** hash, const char* name) {
    // The upper-cased key makes "Ann" and "ANN" one entry, and the value keeps the spelling added
    // first. Example: adding "ann" then "ANN" returns 1, then 0, and the value stays "ann".
    std::string key;
    if (!UpperName(name, &key)) return -1;
    if (SzVLIBSzHashGetValue(*hash, key.c_str())) return 0;
    return VLIBSzHashSetValue(hash, key.c_str(), name) < 0 ? -1 : 1;
}

// Adds a name not yet in seen to seen and, when given, to the list; a failure
// is logged with hashFailText. 1 added, 0 already there, -1 failure.
int PushOnce(VLIBSZHASH** seen, VLIBSZLIST** list, const char* name, const char* hashFailText) {
    const int added = AddName(seen, name);
    if (added < 0) {
        vexo::Log(LOG_ERR, "%s(%d): %s (%s) fail", kUnit, __LINE__, hashFailText, name);
        return -1;
    }
    // The list is pushed only for a newly added name, so a list and its seen hash stay in step.
    if (added && list && VLIBSzListPush(list, name) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): push user into list fail", kUnit, __LINE__);
        return -1;
    }
    return added;
}

bool HasName(const VLIBSZHASH* hash, const char* name) {
    std::string key;
    // A name that cannot be upper-cased counts as absent.
    return UpperName(name, &key) && SzVLIBSzHashGetValue(hash, key.c_str()) != nullptr;
}

void TrimLineEnd(std::string* line) {
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
}

// ---- /etc/passwd -------------------------------------------------------------

struct PwEntry {
    std::string name;
    unsigned long uid;
    unsigned long gid;
};

// Accepts decimal only. The end pointer must reach the terminator, so "12a" fails, and "" fails
// before the parse. A leading '-' is refused because strtoul would turn "-1" into a huge value.
bool ParseId(const std::string& field, unsigned long* id) {
    if (field.empty()) return false;
    char* end = nullptr;
    *id = strtoul(field.c_str(), &end, 10);
    return *end == '\0' && field[0] != '-';
}

// The user entries of /etc/passwd in file order; comment, NIS and malformed
// lines are passed over. false (0x0900) when the file cannot be opened.
bool ReadPasswd(std::vector<PwEntry>* users) {
    std::string own;
    std::string_view text;
    bool readError = false;
    if (!vexo::PasswdView(&own, &text, &readError)) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return false;
    }
    // An id field is parsed on its own, as a string of its own would be.
    auto id = [](std::string_view field, unsigned long* out) {
        // Fields shorter than 32 bytes are terminated in a stack buffer; longer ones go through
        // ParseId on a string copy. Both paths apply the same checks.
        char buf[32];
        if (field.size() >= sizeof buf) return ParseId(std::string(field), out);
        memcpy(buf, field.data(), field.size());
        buf[field.size()] = '\0';
        if (field.empty()) return false;
        char* end = nullptr;
        *out = strtoul(buf, &end, 10);
        return *end == '\0' && buf[0] != '-';
    };
    // Lines are cut at '\n' as views without copying; the last line may have no newline.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
        // Only the first seven fields are stored, but n counts all of them, so a line with eight
        // fields is rejected rather than cut short.
        std::string_view f[7];
        size_t n = 0, a = 0;
        for (;;) {
            const size_t b = line.find(':', a);
            if (n < 7) f[n] = line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
            ++n;
            if (b == std::string_view::npos) break;
            a = b + 1;
        }
        PwEntry e;
        // Example: "ann:x:1026:100:Ann:/home/ann:/bin/sh" gives seven fields, uid 1026 and gid
        // 100. An empty name or a non-numeric id drops the line.
        if (n != 7 || f[0].empty() || !id(f[2], &e.uid) || !id(f[3], &e.gid)) continue;
        e.name.assign(f[0].data(), f[0].size());
        users->push_back(std::move(e));
    }
    return true;
}

// ---- Settings ------------------------------------------------------------------

// The value of a key, or "" when it is absent or unreadable.
std::string KeyValue(const char* path, const char* key) {
    // A read that fails and one that returns 0 both yield "", so callers cannot tell an empty
    // value from a missing key.
    char buf[64] = "";
    if (VLIBFileGetKeyValue(path, key, buf, int(sizeof buf), 0) <= 0) return "";
    return buf;
}

// Only the exact value "yes" counts as joined.
bool DomainJoined() { return KeyValue(SZF_VEXO_INFO, "domainjoined") == "yes"; }

// ---- Domain lists ----------------------------------------------------------------

bool Exists(const char* logical) { return access(vexo::Path(logical).c_str(), F_OK) == 0; }

// The names of a domain list, one a line: line ends removed, empty lines and
// machine accounts ("$") passed over. false when the file cannot be opened.
bool ReadDomainList(const char* path, std::vector<std::string>* names) {
    std::ifstream in(vexo::Path(path));
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        TrimLineEnd(&line);
        // Any '$' in the line drops it, not only a trailing one.
        if (line.empty() || line.find('$') != std::string::npos) continue;
        names->push_back(std::move(line));
    }
    return true;
}

// The members of a domain group as domain_group_member holds them. 1 found,
// -1 with the code set (0x0D00 no member file, 0x1800 no such group).
int DomainGroupMembers(const char* group, std::string* value) {
    // Without the member file the call fails as a bad parameter, not as a missing group.
    if (!Exists(kDomainMembers)) return Fail(VLIB_ERR_BAD_PARAM);
    // The first call has no buffer and returns the value's size including its terminator, or 0 for
    // an absent key. The resize below removes the terminator from the string.
    const int n = VLIBFileGetKeyValue(kDomainMembers, group, nullptr, 0, 0);
    if (n < 0) return -1;
    if (n == 0) return Fail(VLIB_ERR_NO_SUCH_GROUP);
    std::string buf(size_t(n), '\0');
    if (VLIBFileGetKeyValue(kDomainMembers, group, &buf[0], n, 0) != n) return -1;
    buf.resize(size_t(n) - 1);
    *value = std::move(buf);
    return 1;
}

// Cuts a comma list into its non-empty entries.
std::vector<std::string> Entries(const std::string& list) {
    // Example: "a,,b," gives "a" and "b"; an empty string gives no entries.
    std::vector<std::string> out;
    std::string::size_type a = 0;
    for (;;) {
        const std::string::size_type b = list.find(',', a);
        std::string item = list.substr(a, b == std::string::npos ? std::string::npos : b - a);
        if (!item.empty()) out.push_back(std::move(item));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return out;
}

// Case-insensitive substring match, so any group name that contains "\domain users", in any case,
// counts.
bool IsDomainUsersGroup(const char* group) { return strcasestr(group, "\\domain users") != nullptr; }

// ---- Shares ------------------------------------------------------------------------

// The write list of every share ("nobody" fillers left out). false, logged,
// when the shares cannot be read.
bool ShareWriteLists(std::vector<std::string>* lists) {
    // VEXOShareEnum follows the size-query convention: the first call gets the byte count, the
    // second fills a buffer of that size with the names.
    int needed = 0;
    if (VEXOShareEnum(nullptr, 0, &needed) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOShareEnum fail\n", kUnit, __LINE__);
        return false;
    }
    // Sized in pointers, with one to spare, so the block has char* alignment.
    std::vector<char*> names(size_t(needed) / sizeof(char*) + 1);
    const int n = VEXOShareEnum(names.data(), needed, &needed);
    if (n < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOShareEnum fail\n", kUnit, __LINE__);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        int size = 0;
        if (VEXOShareGet(1, names[size_t(i)], nullptr, 0, &size) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOShareGet fail\n", kUnit, __LINE__);
            return false;
        }
        // A char* vector gives the VEXOSHARE block pointer alignment. Each share is read at level
        // 1 with the same two-call pattern.
        std::vector<char*> block(size_t(size) / sizeof(char*) + 1);
        VEXOSHARE* share = reinterpret_cast<VEXOSHARE*>(block.data());
        if (VEXOShareGet(1, names[size_t(i)], share, size, &size) != 1) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOShareGet fail\n", kUnit, __LINE__);
            return false;
        }
        // Shares without a write list add nothing.
        if (share->szRWList) lists->push_back(share->szRWList);
    }
    return true;
}

// ---- wbinfo ----------------------------------------------------------------------------

// Runs wbinfo with one option and one argument; *firstLine gets the first
// line of its output ("" when there is none), *lines every line. -1 when the
// program could not be run; *shown is the command for messages.
int Wbinfo(const char* option, const std::string& arg, std::string* shown, std::string* firstLine,
           std::vector<std::string>* lines = nullptr) {
    *shown = std::string(kWbinfo) + " " + option + " " + vexo::ShellWord(arg);
    std::string out;
    vexo::RunOptions run;
    // The argument goes to wbinfo as its own argv entry; shown is built with ShellWord only for
    // log messages.
    run.argv = {kWbinfo, option, arg};
    run.captureOut = &out;
    if (vexo::Run(run) < 0) return -1;
    // The out-strings are cleared only after a successful run, so a run that fails leaves
    // firstLine as it was.
    firstLine->clear();
    std::string::size_type a = 0;
    bool first = true;
    // Example: output "abc 1\nxyz\n" gives firstLine "abc 1" and two lines. Empty output leaves
    // firstLine empty and still returns 0, so callers check the line themselves.
    while (a < out.size()) {
        std::string::size_type b = out.find('\n', a);
        if (b == std::string::npos) b = out.size();
        std::string line = out.substr(a, b - a);
        TrimLineEnd(&line);
        if (first) *firstLine = line;
        first = false;
        if (lines) lines->push_back(line);
        a = b + 1;
    }
    return 0;
}

// A positive decimal id at the start of a tool's line, else 0.
long LeadingId(const std::string& line) {
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return 0;
    char* end = nullptr;
    const long id = strtol(p, &end, 10);
    // Example: "  1005 x" gives 1005. "-5", "0" and "abc" give 0. Values at or above 0x7FFFFFFF
    // give 0 as well, so the result fits an int.
    return id > 0 && id < 0x7FFFFFFF ? id : 0;
}

// ---- The user list ---------------------------------------------------------------

// Local users (UID 1024 and above, without the guest account when guests are
// off) in file order, then the domain users of the mask. The count, or -1.
int UserList(int mask, VLIBSZLIST** list) {
    // Mask bits: 0x01 local users, 0x10 every domain user, 0x20 the domain users reached from
    // share write lists. 0 means 0x11, and when 0x10 and 0x20 are both set, 0x10 wins.
    if (mask == 0) mask = 0x11;
    int count = 0;
    if (mask & 0x01) {
        std::vector<PwEntry> users;
        if (!ReadPasswd(&users)) return -1;
        const bool guest = BlVEXOGuestSupported() != 0;
        for (const PwEntry& u : users) {
            if (u.uid < 1024 || (u.uid == 1025 && !guest)) continue;
            if (list && VLIBSzListPush(list, u.name.c_str()) < 0) return -1;
            ++count;
        }
        // A passwd read that yields at most one entry (two when guests are on) fails with
        // VLIB_ERR_SYSCALL, even though the names were already pushed.
        if (users.size() <= (guest ? 2u : 1u)) return Fail(VLIB_ERR_SYSCALL);
    }
    // Domain users are added only while the domain is joined; otherwise the mask's domain bits are
    // ignored.
    if (DomainJoined() && (mask & 0x30)) {
        // A domain part that fails fails the whole list: a count without the
        // domain users would read as a complete one.
        const int n = (mask & 0x10) ? VEXOPushDUser(list) : VEXOPushDUserUsed(list);
        if (n < 0) return -1;
        count += n;
    }
    return count;
}

// Caller-buffer convention of the getters: a size query is a NULL buffer with
// size 0; a buffer needs a size of at least `least`.
bool GoodBuffer(const void* buf, int size, const int* needed, int least) {
    // Example: (NULL, 0, &n) is a size query and passes. (NULL, 16, &n) fails, as does a buffer
    // smaller than least. A NULL needed fails every time.
    if (!needed) return false;
    if (!buf) return size == 0;
    return size >= least;
}

}  // namespace

extern "C" {

// Fills one local user's record: the VEXOUSERINFO header, then the name, password hash, decoded
// comment and mail address, each NUL-terminated, with the header's pointers aimed into the same
// block. The first argument is not read, and type must be 1. A NULL buffer with size 0 only sets
// the size and returns 0. A full read returns 1; a failure returns -1 with the code set.
int VEXOUserGet(int, int type, const char* szName, VEXOUSERINFO* pUser, int cbUser, int* pcbNeeded) {
    try {
        if (type != 1 || !szName || !GoodBuffer(pUser, cbUser, pcbNeeded, 1)) return Fail(VLIB_ERR_BAD_PARAM);
        vexo::FileLock lock(kPwRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return Fail(VLIB_ERR_LOCK);

        const struct passwd* pw = PpwVLIBGetLocalPwNam(szName);
        if (!pw) {
            const int code = VLIBErrGet();
            // A missing user is reported as VLIB_ERR_ACCOUNT_LINE unless the lookup failed on
            // format or memory. VEXOUserCheckExpired relies on that code to skip logging for
            // unknown names.
            if (code != VLIB_ERR_ACCOUNT_FORMAT && code != VLIB_ERR_OUT_OF_MEMORY) VLIBErrSet(VLIB_ERR_ACCOUNT_LINE);
            return -1;
        }
        const std::string name = pw->pw_name ? pw->pw_name : "";
        const std::string desc = pw->pw_gecos ? pw->pw_gecos : "";

        char line[1024];
        const std::string key = name + ":";
        // The shadow line is found by the prefix "name:", so a name that starts another, such as
        // ann and anna, does not match the longer one.
        if (VLIBFileGetLine(kShadow, key.c_str(), line, int(sizeof line), VLIB_LINE_PREFIX) <= 0) {
            vexo::Log(LOG_ERR, "(%d) cant get line by %s(%X)\n", __LINE__, name.c_str(), VLIBErrGet());
            return -1;
        }
        List fields(1024);
        if (!fields.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        const int nField = VLIBStrSep(line, ":", fields.addr());
        if (nField < 0) return -1;
        if (nField != 9) {
            // The line holds the password hash: only the name reaches the log.
            vexo::Log(LOG_ERR, "(%d) shadow line of [%s] has %d entries format error\n", __LINE__, name.c_str(),
                      nField);
            return Fail(VLIB_ERR_ACCOUNT_FORMAT);
        }
        // Field 1 is the password hash and field 7 the expiry day count in the shadow layout; an
        // empty expiry field becomes 0 below.
        const std::string hash = SzVLIBSzListGet(fields.get(), 1);
        const std::string expire = SzVLIBSzListGet(fields.get(), 7);

        char mail[128] = "";
        // A missing or unreadable mail entry leaves an empty address rather than failing the read.
        if (VLIBFileGetKeyValue(kMail, name.c_str(), mail, int(sizeof mail), 0) < 0) {
            vexo::Log(LOG_ERR, "%d: get email failed. (%X)", __LINE__, VLIBErrGet());
            mail[0] = '\0';
        }
        const size_t mailLen = strlen(mail);

        // Header, the four strings with their terminators and one spare byte;
        // the stored comment's length bounds the decoded one.
        const size_t need = sizeof(VEXOUSERINFO) + name.size() + hash.size() + desc.size() + mailLen + 5;
        // The int out-parameter cannot carry sizes past 0x7FFFFFFF, so those fail as too small.
        // Example: "ann" with a 60-byte hash and no comment or mail needs the header size plus 3 +
        // 60 + 5 bytes.
        if (need > size_t(0x7FFFFFFF)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        *pcbNeeded = int(need);
        // A size query sets *pcbNeeded and reads nothing into a buffer.
        if (!pUser) return 0;
        if (size_t(cbUser) < need) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);

        // The whole buffer is cleared, so any tail past the strings reads as zeros.
        memset(pUser, 0, size_t(cbUser));
        char* p = reinterpret_cast<char*>(pUser) + sizeof(VEXOUSERINFO);
        // place copies a string to the running position p, terminates it and returns where it
        // starts. The calls must stay in this order so that p moves forward through the block only
        // once.
        auto place = [&p](const char* s, size_t len) {
            char* at = p;
            memcpy(at, s, len);
            at[len] = '\0';
            p += len + 1;
            return at;
        };
        pUser->szName = place(name.c_str(), name.size());
        pUser->szPasswd = place(hash.c_str(), hash.size());
        // The decode target has the stored comment's length plus a terminator. When decoding
        // fails, the comment is kept as stored.
        std::vector<char> decoded(desc.size() + 1);
        const int n = VLIBStrDecodeColon(desc.c_str(), decoded.data(), int(decoded.size()));
        if (n < 0) {
            vexo::Log(LOG_ERR, "%d: VLIBStrDecodeColon failed.(%X)", __LINE__, VLIBErrGet());
            pUser->szDesc = place(desc.c_str(), desc.size());
        } else {
            pUser->szDesc = place(decoded.data(), size_t(n));
        }
        pUser->szMail = place(mail, mailLen);
        // 0 means no expiry date; VEXOUserCheckExpired treats 0 and below as never expiring.
        pUser->iExpireDay = expire.empty() ? 0 : atoi(expire.c_str());
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Calls VEXOUserGet twice, first for the size and then for the record, and compares the expiry day
// with the clock. Returns 1 when expired, 0 when not expired or when there is no date, and -1 on
// failure.
int VEXOUserCheckExpired(const char* szName) {
    try {
        int needed = 0;
        if (VEXOUserGet(0, 1, szName, nullptr, 0, &needed) < 0) {
            if (VLIBErrGet() != VLIB_ERR_ACCOUNT_LINE)
                vexo::Log(LOG_ERR, "(%d) VEXOUserCheckExpired: %s ask size error.(%X)", __LINE__,
                          szName ? szName : "", VLIBErrGet());
            return -1;
        }
        std::vector<char> block;
        try {
            block.resize(size_t(needed));
        } catch (const std::bad_alloc&) {
            vexo::Log(LOG_ERR, "(%d):VEXOMAlloc %d failed.", __LINE__, needed);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        VEXOUSERINFO* info = reinterpret_cast<VEXOUSERINFO*>(block.data());
        if (VEXOUserGet(0, 1, szName, info, needed, &needed) != 1) {
            if (VLIBErrGet() != VLIB_ERR_ACCOUNT_LINE)
                vexo::Log(LOG_ERR, "(%d) VEXOUserCheckExpired: %s ask size error.(%X)", __LINE__, szName,
                          VLIBErrGet());
            return -1;
        }
        if (info->iExpireDay <= 0) return 0;
        const time_t now = vexo::plat::Now();
        struct tm local;
        if (!localtime_r(&now, &local)) return Fail(VLIB_ERR_SYSCALL);
        // The end of the expiry day in local time.
        const long long west = -static_cast<long long>(local.tm_gmtoff);
        // Example: expiry day 19000 on a host at UTC+1 (tm_gmtoff 3600) gives west -3600 and end
        // 19001*86400 - 3600, the local midnight that ends day 19000. From that second on, the
        // account reads as expired.
        const long long end = static_cast<long long>(info->iExpireDay) * 86400 + west + 86400;
        return static_cast<long long>(now) >= end ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Collects the members of the local group pGroup into the caller's list and returns their number.
// Names are kept once each regardless of case and come out in the hash's key order, not file
// order. For the group named "users", passwd users whose primary gid is the group's gid also
// count. szName is only checked for NULL. No lock is taken here; VEXOGroupGet holds one.
int GROUPIGetMemberList(const char* szName, VLIBSZLIST** ppslList, const VEXOGROUPENT* pGroup) {
    try {
        // *ppslList must already exist because names are pushed onto it; these checks set no error
        // code.
        if (!szName || !ppslList || !*ppslList || !pGroup) return -1;
        Hash members(8192), users(8192);
        if (!members.get() || !users.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        std::vector<PwEntry> pw;
        if (!ReadPasswd(&pw)) return -1;
        const bool isUsers = pGroup->szName && strcmp(pGroup->szName, "users") == 0;
        const bool guest = BlVEXOGuestSupported() != 0;
        for (const PwEntry& u : pw) {
            // Every passwd name goes into users so that listed members can be checked against
            // existing accounts.
            if (AddName(users.addr(), u.name.c_str()) < 0) return -1;
            if (!isUsers || long(u.gid) != long(pGroup->gid)) continue;
            // When guests are off, the guest account is left out of the primary-gid members.
            if (!guest && SameName(u.name.c_str(), "guest")) continue;
            if (AddName(members.addr(), u.name.c_str()) < 0) return -1;
        }
        for (char** m = pGroup->pszMembers; m && *m; ++m) {
            // Listed members without a passwd entry, and the "nobody" filler, are dropped.
            if (SameName(*m, "nobody") || !HasName(users.get(), *m)) continue;
            if (AddName(members.addr(), *m) < 0) return -1;
        }
        List keys(1024);
        if (!keys.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // The keys are upper-cased names; each value holds the spelling that was added first.
        if (VLIBSzHashEnumKey(members.get(), keys.addr()) < 0) return -1;
        for (int i = 0; i < keys.get()->nItem; ++i) {
            const char* name = SzVLIBSzHashGetValue(members.get(), SzVLIBSzListGet(keys.get(), i));
            if (!name || VLIBSzListPush(ppslList, name) < 0) return -1;
        }
        return keys.get()->nItem;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Fills one group as a pointer array: the group name first, then its members, then a NULL, with
// the strings packed at the end of the same buffer. A local group of that name wins; a domain
// group is looked up only when kindMask is 0 or has bit 0x2. Returns 1 when filled, 0 for a size
// query or a buffer too small (with *pcbNeeded set in both cases), and -1 on failure.
int VEXOGroupGet(int kindMask, int type, const char* szName, VEXOGROUPINFO* pGroup, int cbGroup,
                 int* pcbNeeded) {
    try {
        if ((kindMask != 0 && !(kindMask & 0x3)) || type != 1 || !szName ||
            !GoodBuffer(pGroup, cbGroup, pcbNeeded, 1))
            return Fail(VLIB_ERR_BAD_PARAM);
        *pcbNeeded = kPtr;
        // Passwd and group are both locked shared, since local groups and their passwd members are
        // read.
        vexo::FileLock lock(kPwGrRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
        List list(8192);
        if (!list.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // Clearing the buffer supplies the NULL pointer that ends the array after the last placed
        // entry.
        if (pGroup) memset(pGroup, 0, size_t(cbGroup));

        std::string name;
        int n = -1;
        if (VEXOGROUPENT* local = PgrpVLIBGetLocalGrName(szName)) {
            name = local->szName;
            n = GROUPIGetMemberList(name.c_str(), list.addr(), local);
        } else if (kindMask == 0 || (kindMask & 0x2)) {
            name = szName;
            n = VEXOPushDGroupMember(szName, list.addr(), nullptr);
        }
        // n stays -1 when the name is not a local group and the domain may not be searched, which
        // also reads as no such group.
        if (n < 0) return Fail(VLIB_ERR_NO_SUCH_GROUP);

        // Pointers from the start (name first, then the members, then the
        // NULL left by the clearing), strings from the end downwards while
        // the running size fits. The filler is counted but not copied.
        long long need = static_cast<long long>(name.size()) + 1 + 2 * kPtr;
        char* end = pGroup ? reinterpret_cast<char*>(pGroup) + cbGroup : nullptr;
        int slot = 0;
        auto place = [&](const char* s) {
            const size_t len = strlen(s);
            end -= len + 1;
            memcpy(end, s, len + 1);
            pGroup[slot++] = end;
        };
        // Example with 8-byte pointers: group "staff" with member "ann" needs 5+1+16 = 22 bytes,
        // then 22+3+1+8 = 34. The name is placed only if the first 22 bytes fit.
        if (pGroup && need <= cbGroup) place(name.c_str());
        for (int i = 0; i < list.get()->nItem; ++i) {
            const char* m = SzVLIBSzListGet(list.get(), i);
            need += static_cast<long long>(strlen(m)) + 1 + kPtr;
            // Placing stops once the running size passes cbGroup, but counting goes on so that
            // *pcbNeeded gets the full size. A "nobody" member takes no slot, so the NULL from the
            // clearing still ends the array.
            if (pGroup && need <= cbGroup && strcmp(m, "nobody") != 0) place(m);
        }
        if (need > 0x7FFFFFFF) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        *pcbNeeded = int(need);
        const int result = pGroup && need <= cbGroup ? 1 : 0;
        // The lock is released explicitly so that an unlock failure can be reported; in that case
        // a filled buffer still returns as a failure.
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return result;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Lists user names as a NULL-terminated pointer array at the start of buf, with the strings packed
// downward from its end. The buffer must hold at least one pointer, and a NULL buffer with size 0
// asks only for the size. Returns the number of names, 0 for a size query, or -1 on failure.
int VEXOUserEnum(int kindMask, char** buf, int cbBuf, int* pcbNeeded) {
    try {
        // Accepted masks are 0 or masks with any of bits 0x01, 0x10 and 0x20, the bits UserList
        // reads.
        if ((kindMask != 0 && !(kindMask & 0x31)) || !GoodBuffer(buf, cbBuf, pcbNeeded, kPtr))
            return Fail(VLIB_ERR_BAD_PARAM);
        vexo::FileLock lock(kPwRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
        List list(1024);  // grows with the names
        if (!list.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // The count is only checked for failure; the copy below uses the names in the list.
        const int count = UserList(kindMask, list.addr());
        if (count < 0) return -1;

        const int n = list.get()->nItem;
        // Example with 8-byte pointers: names "ann" and "bob" need 8 bytes for the closing NULL
        // plus 2*(3+1+8), 32 bytes in all.
        long long need = kPtr;
        for (int i = 0; i < n; ++i) need += static_cast<long long>(strlen(SzVLIBSzListGet(list.get(), i))) + 1 + kPtr;
        if (need > 0x7FFFFFFF) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        *pcbNeeded = int(need);
        if (!buf) return 0;
        if (need > cbBuf) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        // Strings are written downward from the end while pointers fill upward from the start; the
        // size check above keeps the two from meeting.
        char* end = reinterpret_cast<char*>(buf) + cbBuf;
        for (int i = 0; i < n; ++i) {
            const char* name = SzVLIBSzListGet(list.get(), i);
            const size_t len = strlen(name);
            end -= len + 1;
            memcpy(end, name, len + 1);
            buf[i] = end;
        }
        buf[n] = nullptr;
        return n;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Counts users as UserList does, without building a list; mask 0 means local users plus all domain
// users.
int VEXOUserTotalNum(int kindMask) {
    try {
        if (kindMask != 0 && !(kindMask & 0x07)) return Fail(VLIB_ERR_BAD_PARAM);
        vexo::FileLock lock(kPwRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
        return UserList(kindMask, nullptr);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Adds the names in domain_user to the caller's list, and fetches the file through
// VEXOWinGetDomainUG(0) when it is missing. Names already in the list, or seen earlier in the
// file, are skipped regardless of case. Returns how many names were new. With no list (ppslList or
// *ppslList NULL), it returns the number of distinct names.
int VEXOPushDUser(VLIBSZLIST** ppslList) {
    try {
        if (!Exists(kDomainUsers) && VEXOWinGetDomainUG(0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) get domain user list fail\n", kUnit, __LINE__);
            return -1;
        }
        std::vector<std::string> names;
        if (!ReadDomainList(kDomainUsers, &names)) {
            vexo::Log(LOG_ERR, "%s(%d): open %s fail", kUnit, __LINE__, kDomainUsers);
            return Fail(VLIB_ERR_OPEN);
        }
        VLIBSZLIST** list = ppslList && *ppslList ? ppslList : nullptr;
        Hash seen(4096);
        if (!seen.get()) {
            vexo::Log(LOG_ERR, "%s(%d): hash alloc fail", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        // Seeding seen with the list's entries keeps the caller's names from being pushed twice.
        for (int i = 0; list && i < (*list)->nItem; ++i) {
            const char* item = SzVLIBSzListGet(*list, i);
            if (item && AddName(seen.addr(), item) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): set hash key (%s) fail", kUnit, __LINE__, item);
                return -1;
            }
        }
        // Each name counts once, also without a list.
        int count = 0;
        for (const std::string& name : names) {
            const int added = PushOnce(seen.addr(), list, name.c_str(), "set hash key");
            if (added < 0) return -1;
            count += added;
        }
        return count;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Adds the domain users that some share's write list reaches, either by name or through an '@'
// domain group, and returns how many were new. The domain user, group and member files are
// produced first when they are missing. Write-list entries that are not known domain users or
// groups are skipped.
int VEXOPushDUserUsed(VLIBSZLIST** ppslList) {
    try {
        if (!Exists(kDomainUsers) && VEXOWinGetDomainUG(0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) get domain user list fail\n", kUnit, __LINE__);
            return -1;
        }
        // The member file is rebuilt by VEXORenewDGroupMember, which reads domain_group, so the
        // short-circuit fetches the group list first.
        if ((!Exists(kDomainGroups) && VEXOWinGetDomainUG(1) < 0) ||
            (!Exists(kDomainMembers) && VEXORenewDGroupMember() < 0)) {
            vexo::Log(LOG_ERR, "%s(%d) get domain group list fail\n", kUnit, __LINE__);
            return -1;
        }
        Hash users(4096), groups(4096), pushed(4096);
        if (!users.get() || !groups.get() || !pushed.get()) {
            vexo::Log(LOG_ERR, "%s(%d): hash alloc fail", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        // path is compared by address, which works because the loop only ever hands it one of
        // these two constants.
        for (const char* path : {kDomainUsers, kDomainGroups}) {
            std::vector<std::string> names;
            if (!ReadDomainList(path, &names)) {
                vexo::Log(LOG_ERR, "%s(%d): open %s fail", kUnit, __LINE__, path);
                return Fail(VLIB_ERR_OPEN);
            }
            for (const std::string& name : names) {
                if (AddName(path == kDomainUsers ? users.addr() : groups.addr(), name.c_str()) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): hash set value (%s) fail", kUnit, __LINE__, name.c_str());
                    return -1;
                }
            }
        }
        // Names already in the caller's list are not pushed again; without a
        // list the hash keeps each user counted once.
        if (ppslList && *ppslList) {
            for (int i = 0; i < (*ppslList)->nItem; ++i) {
                const char* item = SzVLIBSzListGet(*ppslList, i);
                if (item && AddName(pushed.addr(), item) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): hash set value (%s) fail", kUnit, __LINE__, item);
                    return -1;
                }
            }
        }
        VLIBSZLIST** list = ppslList && *ppslList ? ppslList : nullptr;

        std::vector<std::string> writeLists;
        if (!ShareWriteLists(&writeLists)) return -1;
        int count = 0;
        for (const std::string& writeList : writeLists) {
            for (const std::string& entry : Entries(writeList)) {
                // Entries drops empty items, so entry[0] exists.
                if (entry[0] == '@') {
                    const char* group = entry.c_str() + 1;
                    if (!HasName(groups.get(), group)) continue;
                    if (IsDomainUsersGroup(group)) {
                        // Every domain user writes somewhere.
                        const int n = VEXOPushDUser(list);
                        if (n < 0) return -1;
                        // A domain users group reaches the whole domain, so the walk ends here.
                        // With a list, earlier pushes are already in it and VEXOPushDUser skips
                        // them, hence count + n. Without a list, n already counts every distinct
                        // domain user.
                        return list ? count + n : n;
                    }
                    // pushed is passed so that members already taken by name, or through another
                    // group, are not counted again.
                    const int n = VEXOPushDGroupMember(group, list, pushed.addr());
                    if (n < 0) {
                        if (VLIBErrGet() == VLIB_ERR_NO_SUCH_GROUP) continue;  // no members known
                        return -1;
                    }
                    count += n;
                    continue;
                }
                // A plain entry counts only if it names a known domain user.
                if (!HasName(users.get(), entry.c_str())) continue;
                const int added = PushOnce(pushed.addr(), list, entry.c_str(), "hash set value");
                if (added < 0) return -1;
                count += added;
            }
        }
        return count;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Writes the SID that wbinfo -n reports for the part of szName after its first backslash. The
// first whitespace-delimited token of the first output line is cut to 1023 characters, then to
// cbSid - 2. Example: cbSid 10 keeps at most 8 characters plus the terminator. Returns 0 on
// success, or -1 with the code set.
int VEXOGetDUserSid(const char* szName, char* szSid, int cbSid) {
    static const char kFn[] = "VEXOGetDUserSid";
    try {
        const char* slash = szName ? strchr(szName, '\\') : nullptr;
        if (!slash || !szSid || cbSid < 2) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter\n", kFn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        std::string shown, line;
        // A name without a backslash has already failed above, so slash + 1 is within szName.
        if (Wbinfo("-n", slash + 1, &shown, &line) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) :%s fail\n", kFn, __LINE__, shown.c_str());
            return Fail(VLIB_ERR_EXEC);
        }
        const std::string::size_type a = line.find_first_not_of(" \t");
        if (a == std::string::npos) {
            vexo::Log(LOG_ERR, "%s(%d) get sid fail\n", kFn, __LINE__);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        std::string sid = line.substr(a, line.find_first_of(" \t", a) - a).substr(0, 1023);
        if (sid.size() > size_t(cbSid) - 2) sid.resize(size_t(cbSid) - 2);
        memcpy(szSid, sid.c_str(), sid.size() + 1);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Resolves the name to a SID, then wbinfo -S maps that SID to a uid, read from the start of the
// first output line.
int VEXOGetDUserUid(const char* szName) {
    static const char kFn[] = "VEXOGetDUserUid";
    try {
        if (!szName) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter\n", kFn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // 1024 bytes bounds the SID that VEXOGetDUserSid writes, which is at most 1022 characters
        // here.
        char sid[1024];
        if (VEXOGetDUserSid(szName, sid, int(sizeof sid)) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) get uid fail", kFn, __LINE__);
            return -1;
        }
        std::string shown, line;
        if (Wbinfo("-S", sid, &shown, &line) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) :%s fail", kFn, __LINE__, shown.c_str());
            return Fail(VLIB_ERR_EXEC);
        }
        if (line.empty()) {
            vexo::Log(LOG_ERR, "%s(%d) get uid fail", kFn, __LINE__);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        const long uid = LeadingId(line);
        if (uid < 1) {
            vexo::Log(LOG_ERR, "%s(%d) error uid\n", kFn, __LINE__);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        return int(uid);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOGetDUserGid(const char* szName) {
    static const char kFn[] = "VEXOGetDUserGid";
    try {
        // The full DOMAIN\name goes to wbinfo -r, and the id at the start of the first output line
        // is taken as the gid.
        if (!szName || !strchr(szName, '\\')) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter\n", kFn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        std::string shown, line;
        if (Wbinfo("-r", szName, &shown, &line) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) :%s fail", kFn, __LINE__, shown.c_str());
            return Fail(VLIB_ERR_EXEC);
        }
        const long gid = LeadingId(line);
        if (gid < 1) {
            vexo::Log(LOG_ERR, "%s(%d) error gid\n", kFn, __LINE__);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        return int(gid);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Adds each group id line that wbinfo -r prints for the user to the caller's hash, with the id as
// both key and value, for VEXOIsDGRPMemByDC to look up. The hash must already exist. Returns 0 on
// success.
int VEXOGetDUserGidList(const char* szName, VLIBSZHASH** ppshHash) {
    static const char kFn[] = "VEXOGetDUserGidList";
    try {
        if (!szName || !strchr(szName, '\\') || !ppshHash || !*ppshHash) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter\n", kFn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        std::string shown, first;
        std::vector<std::string> lines;
        if (Wbinfo("-r", szName, &shown, &first, &lines) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) :%s fail", kFn, __LINE__, shown.c_str());
            return Fail(VLIB_ERR_EXEC);
        }
        for (std::string& line : lines) {
            // Lines left empty after trimming are skipped.
            if (VLIBStrTrimSpace(&line[0], nullptr) <= 0) continue;
            const char* gid = line.c_str();
            if (VLIBSzHashSetValue(ppshHash, gid, gid) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) VLIBSzListPush fail", kFn, __LINE__);
                return -1;
            }
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Maps a group name to a gid: VEXOGetDUserSid gives the SID, then wbinfo -Y maps the SID to a gid.
int VEXOConvertGpName2Gid(const char* szGroup) {
    static const char kFn[] = "VEXOConvertGpName2Gid";
    try {
        if (!szGroup) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter", kFn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // Starts empty so that the failure log prints an empty SID when none was written.
        char sid[1024] = "";
        if (VEXOGetDUserSid(szGroup, sid, int(sizeof sid)) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) get uid fail, group:%s, sid:%s", kFn, __LINE__, szGroup, sid);
            return -1;
        }
        std::string shown, line;
        if (Wbinfo("-Y", sid, &shown, &line) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) :%s fail", kFn, __LINE__, shown.c_str());
            return Fail(VLIB_ERR_EXEC);
        }
        if (line.empty()) {
            vexo::Log(LOG_ERR, "%s(%d) get uid fail, group:%s, sid:%s", kFn, __LINE__, szGroup, sid);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        const long gid = LeadingId(line);
        if (gid < 1) {
            vexo::Log(LOG_ERR, "%s(%d) error gid, group:%s, sid:%s, gid:%s", kFn, __LINE__, szGroup, sid,
                      line.c_str());
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        return int(gid);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Returns 1 when the group's gid is a key of pshGids, 0 when it is not, and -1 when the gid cannot
// be resolved. The key is the gid in decimal, matching the lines VEXOGetDUserGidList stores.
int VEXOIsDGRPMemByDC(VLIBSZHASH* pshGids, const char* szGroup) {
    try {
        if (!pshGids || !szGroup) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter", "VEXOIsDGRPMemByDC", __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const int gid = VEXOConvertGpName2Gid(szGroup);
        if (gid < 0) return -1;
        return SzVLIBSzHashGetValue(pshGids, std::to_string(gid).c_str()) ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Checks membership in the member file, not through winbind. Returns 1 for a member, 0 for a
// non-member, and -1 on failure, including a group the file does not hold.
int VEXOIsDUserInDGroup(const char* szUser, const char* szGroup) {
    try {
        if (!szUser || !szGroup) return Fail(VLIB_ERR_BAD_PARAM);
        // Every domain user is taken to belong to a domain users group, without reading the file.
        if (IsDomainUsersGroup(szGroup)) return 1;
        std::string value;
        if (DomainGroupMembers(szGroup, &value) < 0) return -1;
        for (const std::string& m : Entries(value)) {
            // A compare result of -2 is a failure and ends the check.
            const int cmp = VLIBUnicodeUTF8StrCaseCmp(m.c_str(), szUser);
            if (cmp == -2) return -1;
            if (cmp == 0) return 1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Adds the members of a domain group from the member file, skipping names that contain '$'. With a
// hash, names already in it are skipped and new ones are recorded. With a list, each counted name
// is pushed. Returns the count; without a hash, a repeated name counts each time.
int VEXOPushDGroupMember(const char* szGroup, VLIBSZLIST** ppslList, VLIBSZHASH** ppshHash) {
    try {
        if (!szGroup) return Fail(VLIB_ERR_BAD_PARAM);
        std::string value;
        if (DomainGroupMembers(szGroup, &value) < 0) return -1;
        int count = 0;
        for (const std::string& m : Entries(value)) {
            if (m.find('$') != std::string::npos) continue;
            if (ppshHash && *ppshHash) {
                const int added = AddName(ppshHash, m.c_str());
                if (added < 0) return -1;
                if (!added) continue;
            }
            if (ppslList && *ppslList && VLIBSzListPush(ppslList, m.c_str()) < 0) return -1;
            ++count;
        }
        return count;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Rebuilds domain_group_member as one key line per group and replaces the file through
// RewriteFile, in the order open, write, commit. A failed write or commit fails the call.
int VEXORenewDGroupMember(void) {
    try {
        // The group database: the local groups of /etc/group, then the
        // domain's groups as winbind reports them.
        std::string text;
        if (!VLIBSetLocalGrFile("/etc/group")) return Fail(VLIB_ERR_OPEN);
        while (VEXOGROUPENT* g = PgrpVLIBGetLocalGrEnt()) {
            text += std::string(g->szName) + " = \"";
            // Members are joined with commas, with none before the first.
            for (char** m = g->pszMembers; m && *m; ++m) text += std::string(m == g->pszMembers ? "" : ",") + *m;
            text += "\"\n";
        }
        VLIBEndLocalGrEnt();
        std::vector<std::string> groups;
        // A missing or unreadable group list leaves only the local groups in the file.
        ReadDomainList(kDomainGroups, &groups);
        for (const std::string& group : groups) {
            std::string shown, line;
            // A group that winbind cannot report is logged and left out instead of failing the
            // rebuild.
            if (Wbinfo("--group-info", group, &shown, &line) < 0 || line.empty()) {
                vexo::Log(LOG_ERR, "%s(%d) :%s fail", "VEXORenewDGroupMember", __LINE__, shown.c_str());
                continue;
            }
            // name:password:gid:members
            std::string::size_type at = 0;
            // Example: the reply "g:x:10001:a,b" gives the part after the third colon, "a,b", and
            // the line g = "a,b". A reply with fewer colons gives an empty member list.
            for (int i = 0; i < 3 && at != std::string::npos; ++i) {
                at = line.find(':', at);
                if (at != std::string::npos) ++at;
            }
            text += group + " = \"" + (at == std::string::npos ? "" : line.substr(at)) + "\"\n";
        }
        vexo::RewriteFile rw(kDomainMembers);
        if (!rw.Open()) return Fail(VLIB_ERR_OPEN);
        if (!rw.Write(text.data(), text.size()) || rw.Commit() != vexo::RewriteFile::kOk)
            return Fail(VLIB_ERR_WRITE);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int BlVEXOGuestSupported(void) {
    try {
        // Guests count as supported unless the setting reads exactly "no"; this includes a setting
        // that cannot be read.
        return KeyValue(SZF_VEXO_INFO_DEFAULTS, "guestsupport") == "no" ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int BlVEXOAnonymousAllowed(void) {
    try {
        // Anonymous access is off unless the setting reads exactly "yes".
        return KeyValue(SZF_VEXO_INFO_DEFAULTS, "allowanonymous") == "yes" ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Maps n to one of 64 salt characters by its absolute value modulo 64. Widening to long long keeps
// the negation of INT_MIN from overflowing. Example: -65 gives 65 % 64 = 1, the character '1'.
char SDKIGetSaltChar(int n) {
    static const char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    const long long v = n;
    return kAlphabet[(v < 0 ? -v : v) % 64];
}

}  // extern "C"
