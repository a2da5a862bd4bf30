// Configuration backup categories of the accounts: local users with their
// password hashes, local groups with members and descriptions, normal shares
// with their access lists, and user quotas.
//
// A file being imported may come from a remote server, so every record is
// treated as hostile: names pass their validators, hashes their form, share
// paths are placed under a usable volume, system accounts are never touched,
// and a record is checked whole before anything is written for it. Loops end
// where the payload ends, whatever count the file claims.
#include <errno.h>
#include <pwd.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_quota.h"
#include "vexo_raid.h"
#include "vexo_share.h"
#include "vexo_svcshare.h"
#include "vexo_sysbackup.h"
#include "vexo_user.h"
#include "vexo_vol.h"
#include "vexosysbackup_items.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_str.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

using namespace vexo::sysbkp::item;

namespace {

// The shadow file: AccountLine splits each of its lines into nine fields, and the import rewrites
// only field 1, the crypt hash.
const char kShadow[] = "/etc/shadow";
// A uid below this marks a system account. The password reset refuses such an account, and the
// user and quota imports skip it.
const unsigned kFirstUserUid = 1024;
// The group merge leaves alone any existing group whose gid is at most this value and does not
// count that as a failure.
const int kLastSystemGid = 65535;
// Share events of this module's own.
const long kEvtShareNoVolume = 0x11502008;
// These three events go out through EventNamed with the refused record's name when the factory
// limit leaves no room for another share, user or group.
const long kEvtShareLimit = 0x12100051;
const long kEvtUserLimit = 0x12100052;
const long kEvtGroupLimit = 0x12100053;

// Stores the code in the library's error slot and returns -1, so a caller can fail with a single
// return statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Logs a system-class event at level 3 that carries one name; the other three text arguments are
// empty.
void EventNamed(long eventId, const char* name) { VEXOLogSet(VEXO_LOG_CLASS_SYS, 3, eventId, name, "", "", ""); }

// Only bytes below 0x20 and DEL count. Bytes 0x80 and above pass, so multibyte UTF-8 text is not
// refused here.
bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The stored crypt text: no field separator, blank or control character.
bool IsShadowHash(const std::string& h) {
    // The 127-byte cap bounds the length. A ':' would split the shadow line into more than nine
    // fields, which AccountLine would then refuse on the next read.
    if (h.size() > 127 || HasControl(h)) return false;
    return h.find_first_of(": ") == std::string::npos;
}

// A LAN Manager or NT field: 32 characters, no separator or control.
bool IsSmbHash(const std::string& h) { return h.size() == 32 && !HasControl(h) && h.find(':') == std::string::npos; }

// The names of a packed NULL-ended pointer array, as the enumerations fill
// it after a size query. false when either call fails.
template <class Enum>
bool EnumNames(Enum fill, std::vector<std::string>* names) {
    // The first call passes a null buffer only to learn the byte count. If that call fails,
    // `names` is left as it was.
    int needed = 0;
    if (fill(nullptr, 0, &needed) < 0) return false;
    names->clear();
    // A count of zero or less means there is nothing to list, so the result is an empty vector and
    // true.
    if (needed <= 0) return true;
    // The byte count is turned into pointer slots plus two spare ones. For example, needed = 100
    // with 8-byte pointers gives 12 + 2 = 14 slots, or 112 bytes. The nullptr fill keeps a null
    // after the last pointer the enumerator writes.
    std::vector<char*> buf(size_t(needed) / sizeof(char*) + 2, nullptr);
    const int cb = int(buf.size() * sizeof(char*));
    const int n = fill(buf.data(), cb, &needed);
    if (n < 0) return false;
    // The loop stops at n or at the first null pointer, whichever comes first. Each name is copied
    // out because the pointers point into `buf`, which is freed on return.
    for (int i = 0; i < n && buf[size_t(i)]; ++i) names->emplace_back(buf[size_t(i)]);
    return true;
}

bool LocalUsers(std::vector<std::string>* names) {
    // The lambda adapts the user enumerator to the three-argument shape that EnumNames calls.
    return EnumNames([](char** b, int cb, int* need) { return VEXOUserEnum(VEXO_USER_LOCAL, b, cb, need); }, names);
}

bool NormalShares(std::vector<std::string>* names) {
    // Only normal shares are listed. The share import's case-insensitive name table is built from
    // VEXOShareEnum instead.
    return EnumNames(
            [](char** b, int cb, int* need) { return VEXOShareEnum1(b, cb, need, VEXO_SHARE_KIND_NORMAL); }, names);
}

// A decimal value of the factory settings; an empty or absent value gives
// `empty`. false when the file or the number cannot be read.
bool DefaultsNumber(const char* key, long empty, long* value) {
    char buf[32] = "";
    // A negative result is a read error. Zero means the key is absent, and that case is mapped to
    // `empty` below.
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, key, buf, sizeof buf, 0);
    if (r < 0) return false;
    if (r == 0 || !buf[0]) {
        *value = empty;
        return true;
    }
    // errno is cleared so that an out-of-range value is caught. Text with no digits, or with
    // trailing characters such as "12x", is also refused.
    errno = 0;
    char* end = nullptr;
    const long v = strtol(buf, &end, 10);
    if (errno || end == buf || *end) return false;
    *value = v;
    return true;
}

// Accounts (shares) that may still be created; false when the count or the
// limit cannot be read. Kept apart from the public getters, whose -1 also
// reads as "one over the limit".
bool UserFree(int* free) {
    // A missing maxaccounts value becomes the current count, so `free` is 0 and no account can be
    // created. With 30 users and maxaccounts 32, free is 2. A limit below the current count gives
    // a negative value.
    const int users = VEXOUserTotalNum(VEXO_USER_LOCAL);
    if (users < 0) return false;
    long max = 0;
    if (!DefaultsNumber("maxaccounts", users, &max)) return false;
    *free = int(max - users);
    return true;
}

bool ShareFree(int* free) {
    std::vector<std::string> shares;
    // Counts only normal shares, the same kind that the export writes.
    if (!NormalShares(&shares)) return false;
    long max = 0;
    // As with users: without maxshares, `max` equals the share count and `free` is 0.
    if (!DefaultsNumber("maxshares", long(shares.size()), &max)) return false;
    *free = int(max - long(shares.size()));
    return true;
}

// A fresh password nobody knows, for an account whose stored hashes are
// put in place right after it is created.
std::string ThrowawayPassword() {
    // The alphabet has 57 characters, one fewer than sizeof because of the terminating null.
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string pw;
    // Each of the 24 characters comes from one random_device draw reduced modulo the alphabet
    // length.
    for (int i = 0; i < 24; ++i) pw += kAlphabet[rd() % (sizeof kAlphabet - 1)];
    return pw;
}

// The fields of the line of an account file that begins with "name:".
// false (logged) when there is none or it does not split into `count`.
bool AccountLine(const char* fn, const char* file, const std::string& name, size_t count,
                 std::vector<std::string>* fields) {
    // The trailing ':' makes the prefix match cover the whole first field, so "bob:" never matches
    // a "bobby:" line.
    const std::string key = name + ":";
    char line[1024];
    // A result of zero or less covers both a read error and a file with no line for this name.
    if (VLIBFileGetLine(file, key.c_str(), line, sizeof line, VLIB_LINE_PREFIX) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d), file get line with key [%s] error no [%d]", fn, __LINE__, key.c_str(),
                  VLIBErrGet());
        return false;
    }
    vexo::SzList list(1024);
    // The field count must match exactly: 7 for smbpasswd and 9 for shadow. Callers can then index
    // the fields they replace without further checks.
    if (!list.get() || VLIBStrSep(line, ":", list.addr()) != int(count)) {
        vexo::Log(LOG_ERR, "%s(%d), VLIBStrSep failed", fn, __LINE__);
        return false;
    }
    fields->clear();
    // The fields are copied out so the split list can be released when `list` goes out of scope.
    for (int i = 0; i < list.size(); ++i) fields->emplace_back(list.at(i));
    return true;
}

// Joins the fields back together with ':' and keeps empty fields, so {"bob","","x"} gives "bob::x"
// and the field count survives a split and join.
std::string Join(const std::vector<std::string>& f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? ":" : "") + f[i];
    return out;
}

// ---- users ----------------------------------------------------------------------------

struct UserRecord {
    // Fields in the order the user block stores them. `hash` is the crypt text; `lm` and `nt` are
    // the file-sharing hashes.
    std::string name, hash, desc, lm, nt, mail;
    int32_t expire = 0;
    // Runs on every exit from a loop iteration, including each `continue` in the user import, so
    // all three hash fields go through Wipe.
    ~UserRecord() {
        Wipe(hash);
        Wipe(lm);
        Wipe(nt);
    }
};

// One user record of the block, in file order.
int VEXOSysbkpIGetUserSetting(int fd, UserRecord* u) {
    // Reads name, password, description, LM, NT, expire day and mail, the same order
    // VEXOSysbkpIWriteUserData writes. The first item that fails stops the chain and gives -1.
    BlockReader in("VEXOSysbkpIGetUserSetting", fd);
    return in.S("user name", &u->name) && in.S("password", &u->hash) && in.S("description", &u->desc) &&
                           in.S("lm hash", &u->lm) && in.S("nt hash", &u->nt) && in.L("expire day", &u->expire) &&
                           in.S("mail", &u->mail)
                   ? 0
                   : -1;
}

// One user's record: its shadow hash and account fields from the user
// getter, its file-sharing hashes from smbpasswd.
int VEXOSysbkpIWriteUserData(int fd, const char* name) {
    const char* fn = __func__;
    int needed = 0;
    // A size query: with a null buffer the getter only reports how many bytes the record needs.
    if (VEXOUserGet(0, 1, name, nullptr, 0, &needed) < 0 || needed <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get size of user data", fn, __LINE__);
        return -1;
    }
    // One extra VEXOUSERINFO of room is added to the reported size. The zero fill leaves any unset
    // string empty.
    std::vector<char> buf(size_t(needed) + sizeof(VEXOUSERINFO), '\0');
    VEXOUSERINFO* info = reinterpret_cast<VEXOUSERINFO*>(buf.data());
    // The getter must report exactly one user; any other result ends the record.
    if (VEXOUserGet(0, 1, name, info, int(buf.size()), &needed) != 1) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get user data", fn, __LINE__);
        return -1;
    }
    std::vector<std::string> smb;
    // Fields 2 and 3 of the smbpasswd line are the LM and NT hashes. VEXOImportUserResetPasswd
    // replaces the same two positions.
    if (!AccountLine(fn, SZF_VEXO_SMBPASSWD, name, 7, &smb)) return -1;
    // The item order here is the record format; VEXOSysbkpIGetUserSetting reads it back in exactly
    // this order.
    BlockWriter out(fn, fd);
    out.S(info->szName);
    out.S(info->szPasswd);
    out.S(info->szDesc);
    out.S(smb[2].c_str());
    out.S(smb[3].c_str());
    out.L(info->iExpireDay);
    out.S(info->szMail);
    // The packed user data and the smbpasswd field copies go through Wipe before the writer's
    // status is checked.
    Wipe(buf.data(), buf.size());
    for (auto& f : smb) Wipe(f);
    return out.Ok() ? 0 : -1;
}

// The match ignores case, so "Admin" or "ADMIN" in a backup is skipped by the user import too.
bool IsAdmin(const std::string& name) { return strcasecmp(name.c_str(), "admin") == 0; }

// ---- groups ---------------------------------------------------------------------------

struct GroupRecord {
    std::string name, desc;
    // The type is read but not used by the merge. A record whose gid equals the users group's gid
    // is skipped.
    int32_t type = 0, gid = 0;
    std::vector<std::string> members;
};

// ---- shares ---------------------------------------------------------------------------

struct ShareRecord {
    // The share fields in block order. `right` must be one of the three share access kinds, and
    // `browseable` must be 0 or 1.
    std::string name, path, comment, rw, ro, deny;
    int32_t right = 0, browseable = 0;

    // Builds a C view whose pointers point into this record's own strings. It is valid only while
    // the record lives and its strings are not resized.
    VEXOSHARE View() {
        VEXOSHARE s{};
        s.szName = &name[0];
        s.szPath = &path[0];
        s.szComment = &comment[0];
        s.szRWList = &rw[0];
        s.szROList = &ro[0];
        s.szDenyList = &deny[0];
        s.fType = right;
        s.fBrowseable = browseable;
        return s;
    }
};

// A share record as the share getter packs it, after a size query.
bool ReadShare(const char* name, std::vector<char>* buf, VEXOSHARE** share, int* code) {
    // `code` tells callers which step failed: 0 for the size query and 2 for the fetch. The export
    // and import pick their log text from it.
    int needed = 0;
    if (VEXOShareGet(1, name, nullptr, 0, &needed) < 0 || needed <= 0) {
        *code = 0;
        return false;
    }
    // The buffer is zeroed, sized to the reported need plus one VEXOSHARE, and the struct sits at
    // its start.
    buf->assign(size_t(needed) + sizeof(VEXOSHARE), '\0');
    *share = reinterpret_cast<VEXOSHARE*>(buf->data());
    if (VEXOShareGet(1, name, *share, int(buf->size()), &needed) != 1) {
        *code = 2;
        return false;
    }
    return true;
}

// /volume<N>/<components> on a usable volume, with no ".", ".." or empty
// component and no control character: a path the import may keep.
bool CanonicalSharePath(const std::string& path, const std::set<int>& usable) {
    // Control characters are refused first. The path must then start with the literal "/volume".
    if (HasControl(path) || path.compare(0, 7, "/volume") != 0) return false;
    size_t i = 7;
    int volume = 0;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9' && volume < 1000) volume = volume * 10 + (path[i++] - '0');
    // Refuses a path with no digits, a leading zero such as "/volume01/x", a volume not in
    // `usable`, or digits not followed by '/'. "/volume2" alone fails because i reaches the end.
    if (i == 7 || path[7] == '0' || !usable.count(volume) || i >= path.size() || path[i] != '/') return false;
    // The library's own reading of the volume number must agree with the one parsed above.
    if (VEXOGetVolumeNumFromPath(path.c_str()) != volume) return false;
    size_t start = i + 1;
    // "/volume2/" with nothing after the slash is refused.
    if (start >= path.size()) return false;
    // Walks the parts between slashes. A trailing slash leaves one more empty part, so
    // "/volume2/a/" and "/volume2/a//b" are both refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// A comma list of names (groups as "@name") that the share writer may take.
bool IsUserList(const std::string& list) {
    // The whole list is checked for control characters before it is split at commas.
    if (HasControl(list)) return false;
    size_t start = 0;
    // An empty list passes, and so does "a,,b", because empty items are skipped rather than
    // refused.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string part = list.substr(start, end - start);
        if (!part.empty()) {
            // Only one leading '@' is removed. The rest must pass either the user name or the
            // group name validator.
            if (part[0] == '@') part.erase(0, 1);
            if (!BlVLIBIsUserName(part.c_str()) && !BlVLIBIsGroupName(part.c_str())) return false;
        }
        start = end + 1;
    }
    return true;
}

// ---- quotas ---------------------------------------------------------------------------

// The data arrays' bit mask and count; false when they cannot be listed.
bool RaidArrays(const char* fn, int* mask, int* count) {
    *mask = 0;
    *count = 0;
    // On success the mask and count come straight from the enumerator.
    if (VEXORaidDevEnum(mask, nullptr, count) == 0) return true;
    // Error code 4, which the log calls no RAID volume to back up, counts as success with an empty
    // mask. The export then writes no entries per user.
    if (VEXORaidVolErrGet() == 4) {
        vexo::Log(LOG_ERR, "(%s)%s(%d)(%d):No Raid volume need to be backup", __FILE__, fn, __LINE__, 4);
        *mask = 0;
        *count = 0;
        return true;
    }
    vexo::Log(LOG_ERR, "(%s)%s(%d)(%d):Failed to Enum Raid volume", __FILE__, fn, __LINE__, VEXORaidVolErrGet());
    return false;
}

// Used as the upper bound of the bit scan in the quota export. A result of zero or less falls back
// to 1.
int MaxDisks(const char* fn) {
    const int n = VEXORaidMaxDiskGet();
    if (n > 0) return n;
    vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get Max volume number, give default value 1", __FILE__, fn, __LINE__);
    return 1;
}

int VEXOSysbkpIWriteUserQuota(BlockWriter& out, const char* user, const char* stem, int number) {
    // The device name is the stem followed by the number, so "/dev/hda" and 3 give "/dev/hda3".
    const std::string dev = stem + std::to_string(number);
    VEXOQUOTA q{};
    if (VEXOQuotaGet(user, dev.c_str(), &q) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get user quota,user=[%s]", __func__, __LINE__, user);
        return -1;
    }
    // Stem, number and limit are stored separately. The quota import reads them in this order and
    // rebuilds the device name the same way.
    out.S(stem);
    out.L(number);
    out.L(int32_t(q.limit));  // whole megabytes, truncated toward zero
    return out.Ok() ? 0 : -1;
}

}  // namespace

// Group helpers keep the names other code knows them by.
static int IMSIGroupRead(int fd, GroupRecord* g);
static int IMSIWriteGroup(int fd, const char* name);
static int IMCIGroupGet(int fd, GroupRecord* g);
static int IMCIGroupMerge(int fd, int blOverwrite);
static int VEXOSysbkpIWriteShare(int fd, const char* name);
static int VEXOSysbkpIReadShare(int fd, ShareRecord* s);

extern "C" {

// Returns the number of accounts that may still be created, which can be zero or negative, or -1
// when the count or limit cannot be read.
int IMCIUserGetLimit(void) {
    int free = 0;
    return UserFree(&free) ? free : -1;
}

int IMCIShareGetLimit(void) {
    int free = 0;
    // Exceptions from the vectors and strings in ShareFree become an out-of-memory error.
    try {
        return ShareFree(&free) ? free : -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Validates all four values, refuses system accounts, takes the password lock, then rewrites the
// smbpasswd line before the shadow line. It returns 0 only when both writes succeed.
int VEXOImportUserResetPasswd(const char* szUser, const char* szPasswd, const char* szLM, const char* szNT) {
    const char* fn = __func__;
    if (!szUser || !szPasswd || !szLM || !szNT) {
        vexo::Log(LOG_ERR, "%s(%d): parameter failed", fn, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        // Every hash is checked for form before any file is read or written.
        if (!BlVLIBIsUserName(szUser) || !IsShadowHash(szPasswd) || !IsSmbHash(szLM) || !IsSmbHash(szNT)) {
            vexo::Log(LOG_ERR, "%s(%d): parameter failed", fn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const struct passwd* pw = PpwVLIBGetLocalPwNam(szUser);
        // An unknown user is not refused here. AccountLine below then fails if smbpasswd has no
        // line for the name.
        if (pw && pw->pw_uid < kFirstUserUid) {
            vexo::Log(LOG_ERR, "%s(%d): system account [%s] refused", fn, __LINE__, szUser);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // The lock is non-blocking with a timeout and is taken before either file is read, so both
        // rewrites happen while it is held.
        vexo::FileLock lock(VLIB_LOCK_PW | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s(%d): fail to lock the password files", fn, __LINE__);
            return Fail(VLIB_ERR_LOCK);
        }
        const std::string key = std::string(szUser) + ":";
        std::vector<std::string> f;
        if (!AccountLine(fn, SZF_VEXO_SMBPASSWD, szUser, 7, &f)) return -1;
        // Only the LM and NT fields change; the other five smbpasswd fields are kept as they were.
        f[2] = szLM;
        f[3] = szNT;
        std::string line = Join(f);
        // The line whose first field is the user's name is replaced. A result of zero or less
        // counts as failure.
        const int r = VLIBFileSetLine(SZF_VEXO_SMBPASSWD, key.c_str(), line.c_str(), VLIB_LINE_PREFIX);
        Wipe(line);
        for (auto& s : f) Wipe(s);
        if (r <= 0) {
            vexo::Log(LOG_ERR, "(%d) VLIBFileSetLine %s failed.\n", __LINE__, SZF_VEXO_SMBPASSWD);
            return -1;
        }
        // `f` is reused for the nine shadow fields; field 1 holds the crypt hash.
        if (!AccountLine(fn, kShadow, szUser, 9, &f)) return -1;
        f[1] = szPasswd;
        line = Join(f);
        const int r2 = VLIBFileSetLine(kShadow, key.c_str(), line.c_str(), VLIB_LINE_PREFIX);
        Wipe(line);
        for (auto& s : f) Wipe(s);
        if (r2 <= 0) {
            vexo::Log(LOG_ERR, "(%d) VLIBFileSetLine %s failed.\n", __LINE__, kShadow);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// ---- Users -------------------------------------------------------------------------

int VEXOSysbkpUserExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USER_EXPORT;
    // The block holds the user count, then one record per enumerated user. The count comes from
    // the same list, so they match.
    return Guard(fn, evt, [&] {
        std::vector<std::string> users;
        if (!LocalUsers(&users)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to enumerate users", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        // Begin opens the block with its id and End closes it. The first failed record aborts the
        // whole block.
        if (!out.Begin(SYSBKP_ID_USER)) return Event(evt);
        out.L(int32_t(users.size()));
        if (!out.Ok()) return Event(evt);
        for (const auto& u : users)
            if (VEXOSysbkpIWriteUserData(fd, u.c_str()) != 0) return Event(evt);
        return out.End() ? 0 : Event(evt);
    });
}

// The second parameter is unused. `blOverwrite` decides whether existing accounts are changed.
int VEXOSysbkpUserImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USER_IMPORT;
    return Guard(fn, evt, [&] {
        int free = 0;
        // `free` is read once here and then goes down by one for each account this import creates.
        if (!UserFree(&free)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get capacity limit for user", fn, __LINE__);
            return Event(evt);
        }
        BlockReader in(fn, fd);
        int32_t n = 0;
        if (!in.L("number of user", &n)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read number of user", fn, __LINE__);
            return Event(evt);
        }
        // The global table of names this import creates is replaced on every run. The quota import
        // reads it so new users get their quotas even without overwrite.
        if (gpshSysbkpNewUsers) VLIBSzHashFree(gpshSysbkpNewUsers);
        gpshSysbkpNewUsers = PshVLIBSzHashAlloc(1024);
        if (!gpshSysbkpNewUsers) {
            vexo::Log(LOG_ERR, "%s(%d): fail to alloc hash", fn, __LINE__);
            return Event(evt);
        }
        bool failed = false;
        // A record that cannot be read ends the import at once, so a count larger than the payload
        // is not followed.
        for (int32_t i = 0; i < n; ++i) {
            UserRecord u;
            if (VEXOSysbkpIGetUserSetting(fd, &u) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to get user setting", fn, __LINE__);
                return Event(evt);
            }
            // The whole record is checked before anything is written for it. A refused record is
            // already fully read, so the loop can move on to the next one.
            if (!BlVLIBIsUserName(u.name.c_str()) || !IsShadowHash(u.hash) || !IsSmbHash(u.lm) ||
                !IsSmbHash(u.nt) || HasControl(u.desc) || HasControl(u.mail)) {
                vexo::Log(LOG_ERR, "%s(%d): user record %d refused", fn, __LINE__, int(i));
                failed = true;
                continue;
            }
            if (IsAdmin(u.name)) continue;
            std::string current;  // the live hash: leaves the password as it is
            const struct passwd* pw = PpwVLIBGetLocalPwNam(u.name.c_str());
            const bool exists = pw != nullptr;
            // The spelling the local files hold. It is used for the shadow lookup and as the old
            // name passed to the setter.
            const std::string localName = exists ? pw->pw_name : u.name;  // as the files spell it
            if (exists) {
                if (pw->pw_uid < kFirstUserUid) {
                    vexo::Log(LOG_ERR, "%s(%d): system account [%s] skipped", fn, __LINE__, u.name.c_str());
                    continue;
                }
                // Existing accounts are changed only when `blOverwrite` is exactly 1; otherwise
                // they are left alone.
                if (blOverwrite != 1) continue;
                std::vector<std::string> sh;
                if (!AccountLine(fn, kShadow, localName, 9, &sh)) {
                    failed = true;
                    continue;
                }
                // The setter gets the account's current crypt hash. The imported hashes are then
                // put in place by VEXOImportUserResetPasswd below.
                current = sh[1];
                for (auto& s : sh) Wipe(s);
            } else {
                if (free <= 0) {
                    vexo::Log(LOG_ERR, "%s(%d): encounter the condition that user capacity limit = 0", fn,
                              __LINE__);
                    EventNamed(kEvtUserLimit, u.name.c_str());
                    failed = true;
                    continue;
                }
                // A new account is created with a password nobody knows, and the reset below
                // replaces its hashes with the imported ones.
                current = ThrowawayPassword();
            }
            VEXOUSER rec{};
            rec.type = 1;
            rec.szOldName = exists ? localName.c_str() : nullptr;
            rec.szName = u.name.c_str();
            rec.szPasswd = current.c_str();
            rec.szDesc = u.desc.c_str();
            rec.iExpireDay = u.expire;
            rec.szMail = u.mail.c_str();
            const int r = VEXOUserSet(1, &rec, 1);
            // The password text goes through Wipe right after the setter, whatever the setter
            // returned.
            Wipe(current);
            if (r < 0) {
                vexo::Log(LOG_ERR, "%s(%d): VEXOUserSet() failed", fn, __LINE__);
                failed = true;
                continue;
            }
            // Only accounts created here are recorded. A failed insert marks failure, but the
            // hashes are still reset.
            if (!exists && VLIBSzHashSetValue(&gpshSysbkpNewUsers, u.name.c_str(), "") < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set hash", fn, __LINE__);
                failed = true;
            }
            // The reset runs after the setter because it needs the account's smbpasswd and shadow
            // lines to exist.
            if (VEXOImportUserResetPasswd(u.name.c_str(), u.hash.c_str(), u.lm.c_str(), u.nt.c_str()) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): VEXOImportUserResetPasswd for user [%s] failed", fn, __LINE__,
                          u.name.c_str());
                failed = true;
                continue;
            }
            // `free` drops only for a new account whose every step succeeded.
            if (!exists) --free;
        }
        // Returns 0 only when every record was applied or skipped without error.
        return failed ? Event(evt) : 0;
    });
}

// ---- Groups ------------------------------------------------------------------------

int IMCIGroupSet(const char* szName, const char* szDesc, VLIBSZLIST* pslMembers, int* pFree, int blOverwrite) {
    // Returns 0 for an existing group when overwrite is off, 1 when the group is written, and -1
    // on failure. `*pFree` drops only when a group is created.
    const char* fn = __func__;
    if (!szName || !szDesc || !pslMembers || !pFree) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        const VEXOGROUPENT* ent = PgrpVLIBGetLocalGrName(szName);
        const bool exists = ent != nullptr;
        // The stored name is copied before the group calls that follow.
        const std::string existing = exists ? ent->szName : "";
        if (exists && !blOverwrite) return 0;
        std::vector<char*> arr;
        std::string name = szName;
        // The setter's array is the group name, then each member, then a null pointer.
        arr.push_back(&name[0]);
        std::vector<std::string> members;
        // The members are copied into strings so the array can hold writable char pointers that
        // stay valid through the calls.
        for (int i = 0; i < pslMembers->nItem; ++i) members.emplace_back(SzVLIBSzListGet(pslMembers, i));
        for (auto& m : members) arr.push_back(&m[0]);
        arr.push_back(nullptr);
        if (exists) {
            // An existing group is addressed by its stored spelling.
            if (VEXOGroupSet(VEXO_GROUP_LOCAL, 1, existing.c_str(), arr.data()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail from VEXOGroupSet, setting [%s]", fn, __LINE__, szName);
                return -1;
            }
        } else {
            // With no room left, the group is refused, the limit event is raised, and -1 is
            // returned.
            if (*pFree <= 0) {
                vexo::Log(LOG_ERR, "while group[%s] importing, count exceed [%d]", szName, *pFree);
                EventNamed(kEvtGroupLimit, szName);
                return -1;
            }
            if (VEXOGroupSet(VEXO_GROUP_LOCAL, 1, nullptr, arr.data()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail from VEXOGroupSet, adding [%s]", fn, __LINE__, szName);
                return -1;
            }
            --*pFree;
        }
        // The description is set for both new and updated groups, after the members.
        if (VEXOGroupSetDesc(szName, szDesc) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail from VEXOGroupSetDesc, setting [%s]", fn, __LINE__, szName);
            return -1;
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOSysbkpGroupExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_GROUP_EXPORT;
    return Guard(fn, evt, [&] {
        // A total below one is treated as an error.
        const int total = VEXOGroupTotalNum(VEXO_GROUP_LOCAL);
        if (total < 1) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOGroupTotalNum return err, errno =%d", fn, __LINE__, VLIBErrGet());
            return Event(evt);
        }
        int needed = 0;
        // This size query refuses an empty list before the names are enumerated.
        if (VEXOGroupEnum(VEXO_GROUP_LOCAL, 0, nullptr, 0, &needed) < 0 || needed <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): get no group?  cbAlloc is 0", fn, __LINE__);
            return Event(evt);
        }
        std::vector<std::string> groups;
        if (!EnumNames([](char** b, int cb, int* need) { return VEXOGroupEnum(VEXO_GROUP_LOCAL, 0, b, cb, need); },
                       &groups)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to enumerate groups", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_GROUP)) return Event(evt);
        // The count written is VEXOGroupTotalNum, while the records written are one per enumerated
        // name.
        out.L(total);
        if (!out.Ok()) return Event(evt);
        for (const auto& g : groups) {
            // Each record is type 1, name, gid, description, member count and members, as
            // IMSIGroupRead expects.
            if (IMSIWriteGroup(fd, g.c_str()) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): call IMSIWriteGroup return non 0", fn, __LINE__);
                return Event(evt);
            }
        }
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpGroupImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_GROUP_IMPORT;
    // All parsing and applying happens in IMCIGroupMerge; any non-zero result becomes the import
    // event.
    return Guard(fn, evt, [&] { return IMCIGroupMerge(fd, blOverwrite) == 0 ? 0 : Event(evt); });
}

// ---- Shares ------------------------------------------------------------------------

int VEXOSysbkpShareExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_SHARE_EXPORT;
    // The block holds the count of normal shares, then one record per share from the same list.
    return Guard(fn, evt, [&] {
        std::vector<std::string> shares;
        if (!NormalShares(&shares)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get share enum szie", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_SHARE)) return Event(evt);
        out.L(int32_t(shares.size()));
        if (!out.Ok()) return Event(evt);
        for (const auto& s : shares)
            if (VEXOSysbkpIWriteShare(fd, s.c_str()) != 0) return Event(evt);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpShareImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_SHARE_IMPORT;
    return Guard(fn, evt, [&] {
        // A volume is usable when it is mounted, writable and numbered 1 to 32. `first` is the
        // first usable one in list order and becomes the home for paths that fail the path check.
        std::set<int> usable;
        int first = 0;
        VEXOVOLINFOLIST* list = VEXOVolInfoListGet(0);
        // With no list, `usable` stays empty and every record is then refused with the no-volume
        // event.
        if (!list) vexo::Log(LOG_ERR, "%s(%d): Fail to get volume info", fn, __LINE__);
        for (VEXOVOLINFOLIST* v = list; v; v = v->next) {
            if (!v->mounted || !v->writable || v->volume < 1 || v->volume > 32) continue;
            usable.insert(v->volume);
            if (!first) first = v->volume;
        }
        VEXOVolInfoListFree(list);

        int free = 0;
        if (!ShareFree(&free)) {
            vexo::Log(LOG_ERR, "%s:(%d), ShareGetLimit return -1", fn, __LINE__);
            return Event(evt);
        }
        // Maps the uppercased name of every share, of any kind, to its stored name. Matching
        // ignores case, and updates use the stored spelling.
        vexo::SzHash known(2048);
        if (!known.get()) {
            vexo::Log(LOG_ERR, "%s(%d): fail to alloc hash", fn, __LINE__);
            return Event(evt);
        }
        std::vector<std::string> all;
        if (!EnumNames([](char** b, int cb, int* need) { return VEXOShareEnum(b, cb, need); }, &all)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to enumerate shares", fn, __LINE__);
            return Event(evt);
        }
        for (const auto& s : all) {
            std::string upper;
            if (!vexo::UpperName(s.c_str(), &upper)) {
                vexo::Log(LOG_ERR, "%s(%d): VLIBUnicodeUTF8StrUpper() failed; [sharename] = [%s]\n", fn, __LINE__,
                          s.c_str());
                return Event(evt);
            }
            if (VLIBSzHashSetValue(known.addr(), upper.c_str(), s.c_str()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set hash", fn, __LINE__);
                return Event(evt);
            }
        }

        BlockReader in(fn, fd);
        int32_t n = 0;
        if (!in.L("share count", &n)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read share count", fn, __LINE__);
            return Event(evt);
        }
        bool failed = false, limit = false, noVolume = false;
        for (int32_t i = 0; i < n; ++i) {
            ShareRecord s;
            // Returns 1 for an accepted record, 0 for a refused but complete record, and -1 when
            // the payload is broken.
            const int got = VEXOSysbkpIReadShare(fd, &s);
            if (got < 0) {
                // The payload ended or an item is malformed: nothing after it is a record.
                vexo::Log(LOG_ERR, "%s(%d): fail to read share parameters", fn, __LINE__);
                failed = true;
                break;
            }
            // The refused record was read whole, so the next record still lines up.
            if (got == 0) {
                failed = true;
                continue;
            }
            // With no usable volume nothing is created or updated, and the import ends with -1 and
            // no import event.
            if (usable.empty()) {
                vexo::Log(LOG_ERR, "%s(%d): fail to creat share [%s] because no volume exist", fn, __LINE__,
                          s.name.c_str());
                EventNamed(kEvtShareNoVolume, s.name.c_str());
                noVolume = true;
                continue;
            }
            // A path that fails the check is replaced. With first = 2 and name "Docs" it becomes
            // "/volume2/Docs".
            if (!CanonicalSharePath(s.path, usable)) s.path = "/volume" + std::to_string(first) + "/" + s.name;
            std::string upper;
            if (!vexo::UpperName(s.name.c_str(), &upper)) {
                vexo::Log(LOG_ERR, "%s(%d): VLIBUnicodeUTF8StrUpper() failed; [sharename] = [%s]\n", fn, __LINE__,
                          s.name.c_str());
                // A name that cannot be uppercased is skipped without marking failure.
                continue;
            }
            const char* found = SzVLIBSzHashGetValue(known.get(), upper.c_str());
            if (!found) {
                // New shares need room. Each creation lowers `free`, and shares refused for the
                // limit raise the event once per share.
                if (free < 1) {
                    vexo::Log(LOG_ERR, "encounter share max problem, no adding anymore, mark log");
                    EventNamed(kEvtShareLimit, s.name.c_str());
                    limit = true;
                    continue;
                }
                VEXOSHARE rec = s.View();
                if (VEXOShareSet(1, nullptr, &rec) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): fail to set share [%s]", fn, __LINE__, s.name.c_str());
                    failed = true;
                    continue;
                }
                --free;
                continue;
            }
            // Without overwrite, existing shares are left unchanged.
            if (!blOverwrite) continue;
            const std::string existing = found;
            std::vector<char> buf;
            VEXOSHARE* cur = nullptr;
            int step = 0;
            if (!ReadShare(existing.c_str(), &buf, &cur, &step)) {
                if (step == 0)
                    vexo::Log(LOG_ERR, "%s(%d): fail to get share size : %x", fn, __LINE__, unsigned(VLIBErrGet()));
                else
                    vexo::Log(LOG_ERR, "%s(%d): fail to get original share data [%s]: %x", fn, __LINE__,
                              existing.c_str(), unsigned(VLIBErrGet()));
                continue;
            }
            // An existing share keeps its own path; the imported path is only used for new shares.
            s.path = cur->szPath ? cur->szPath : "";
            VEXOSHARE rec = s.View();
            // The share is addressed by its stored name, while `rec` carries the name as the
            // backup spells it.
            if (VEXOShareSet(1, existing.c_str(), &rec) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set share [%s] : %x", fn, __LINE__, s.name.c_str(),
                          unsigned(VLIBErrGet()));
                failed = true;
            }
        }
        // A failure or a limit refusal raises the import event. A missing volume alone gives -1
        // without it.
        if (failed || limit) return Event(evt);
        return noVolume ? -1 : 0;
    });
}

// ---- User quotas -------------------------------------------------------------------

int VEXOSysbkpUserQuotaExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USER_QUOTA_EXPORT;
    return Guard(fn, evt, [&] {
        // Without quota support the export succeeds and writes no block at all.
        if (!BlVEXOQuotaSupported()) return 0;
        std::vector<std::string> users;
        if (!LocalUsers(&users)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to enumerate users", fn, __LINE__);
            return Event(evt);
        }
        const int raid = BlVEXORaidSupport() ? 1 : 0;
        int mask = 0, k = 0;
        // A RAID listing failure aborts before the block is opened.
        if (raid && !RaidArrays(fn, &mask, &k)) return Event(evt);
        const int maxDisks = raid ? MaxDisks(fn) : 0;
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_USER_QUOTA)) return Event(evt);
        out.L(int32_t(users.size()));
        // The block holds the raid flag and, for RAID, the per-user entry count `k`. Without RAID
        // each user gets one "/dev/hda3" entry, which matches the import's default k of 1.
        out.L(raid);
        if (raid) out.L(k);
        if (!out.Ok()) return Event(evt);
        for (const auto& u : users) {
            out.S(u.c_str());
            if (raid) {
                int written = 0;
                // Scans mask bits 0 to 30, stopping at maxDisks or after `k` entries. Bit j
                // becomes device number j+2, so mask 0b101 with k = 2 gives numbers 2 and 4.
                for (int j = 0; j < maxDisks && written < k && j < 31; ++j) {
                    if (!(mask & (1 << j))) continue;
                    if (VEXOSysbkpIWriteUserQuota(out, u.c_str(), SZ_QUOTA_RAID_DEVICE, j + 2) != 0)
                        return Event(evt);
                    ++written;
                }
            } else if (VEXOSysbkpIWriteUserQuota(out, u.c_str(), "/dev/hda", 3) != 0) {
                return Event(evt);
            }
        }
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpUserQuotaImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USER_QUOTA_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        // `k` stays 1 for a non-RAID block, which has no entry count.
        int32_t n = 0, raid = 0, k = 1;
        if (!in.L("number of user", &n) || !in.L("raid flag", &raid) || (raid && !in.L("entry count", &k)))
            return Event(evt);
        const bool supported = BlVEXOQuotaSupported() != 0;
        // Bounds the RAID device numbers the import accepts.
        const int maxDisks = VEXORaidMaxDiskGet();
        bool setFailed = false;
        for (int32_t i = 0; i < n; ++i) {
            std::string user;
            if (!in.S("user name", &user)) return Event(evt);
            // An invalid name gets no lookup. Its entries are still read below so the reader stays
            // aligned.
            const struct passwd* pw = BlVLIBIsUserName(user.c_str()) ? PpwVLIBGetLocalPwNam(user.c_str()) : nullptr;
            const bool exists = pw != nullptr && pw->pw_uid >= kFirstUserUid;
            if (!pw) vexo::Log(LOG_ERR, "%s(%d)user=%s not exist", fn, __LINE__, user.c_str());
            if (pw && !exists) vexo::Log(LOG_ERR, "%s(%d): system account [%s] skipped", fn, __LINE__, user.c_str());
            // Quotas are wanted when overwrite is on, or for users that the last user import in
            // this process created.
            const bool wanted =
                    blOverwrite ||
                    (gpshSysbkpNewUsers && SzVLIBSzHashGetValue(gpshSysbkpNewUsers, user.c_str()) != nullptr);
            // Each entry is read whole before any skip, so a skipped entry never misaligns the
            // next one.
            for (int32_t e = 0; e < k; ++e) {
                std::string stem;
                int32_t number = 0, limit = 0;
                if (!in.S("quota device", &stem)) {
                    vexo::Log(LOG_ERR, "%s(%d): fail to get quota device", fn, __LINE__);
                    return Event(evt);
                }
                if (!in.L("quota device number", &number)) {
                    vexo::Log(LOG_ERR, "%s(%d): fail to get quota device number", fn, __LINE__);
                    return Event(evt);
                }
                if (!in.L("quota size", &limit)) {
                    vexo::Log(LOG_ERR, "%s(%d): fail to get quota size", fn, __LINE__);
                    return Event(evt);
                }
                // Only the data devices of this system reach the quota call.
                int volume = 0;
                // RAID numbers 2 to maxDisks+1 map to volume number-1, so number 3 gives volume 2.
                // This is the inverse of the export's bit j to j+2.
                if (stem == SZ_QUOTA_RAID_DEVICE && number >= 2 && number <= maxDisks + 1) {
                    volume = number - 1;
                } else if (stem == "/dev/hda" && number == 3) {
                    volume = 1;
                } else {
                    vexo::Log(LOG_ERR, "%s(%d): quota entry of user [%s] skipped: not a data device", fn, __LINE__,
                              user.c_str());
                    continue;
                }
                if (limit < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): negative quota of user [%s] skipped", fn, __LINE__, user.c_str());
                    continue;
                }
                // The node is zeroed, so a failed VEXOVolInfoGet leaves `usable` false.
                VEXOVOLINFOLIST node;
                memset(&node, 0, sizeof node);
                const bool usable = VEXOVolInfoGet(volume, &node) == 0 && node.mounted && node.writable;
                // An entry is applied only when all four conditions hold. Skipped entries do not
                // mark failure.
                if (!exists || !usable || !supported || !wanted) continue;
                const std::string dev = stem + std::to_string(number);
                // The stored whole megabytes are passed to the quota setter as a float.
                const float mb = float(limit);
                if (VEXOQuotaSet(user.c_str(), dev.c_str(), &mb) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): fail to set quota of user [%s] on %s", fn, __LINE__, user.c_str(),
                              dev.c_str());
                    setFailed = true;
                }
            }
        }
        return setFailed ? Event(evt) : 0;
    });
}

}  // extern "C"

// ---- record helpers --------------------------------------------------------------------

// One group record of the block, in file order; -1 when the payload ends or
// an item is malformed.
static int IMSIGroupRead(int fd, GroupRecord* g) {
    // Reads type, name, gid, description and member count, the order IMSIWriteGroup writes. Any
    // failed item gives -1.
    BlockReader in("IMSIGroupRead", fd);
    int32_t m = 0;
    if (!in.L("group type", &g->type) || !in.S("group name", &g->name) || !in.L("group id", &g->gid) ||
        !in.S("description", &g->desc) || !in.L("member count", &m))
        return -1;
    g->members.clear();
    // The member count only bounds the loop; each member read must still succeed, so the payload's
    // end stops it.
    for (int32_t i = 0; i < m; ++i) {
        std::string member;
        if (!in.S("member", &member)) return -1;
        g->members.push_back(member);
    }
    return 0;
}

// Reads one group record, through IMSIGroupRead.
static int IMCIGroupGet(int fd, GroupRecord* g) { return IMSIGroupRead(fd, g); }

static int IMSIWriteGroup(int fd, const char* name) {
    const char* fn = "IMSIWriteGroup";
    const VEXOGROUPENT* ent = PgrpVLIBGetLocalGrName(name);
    if (!ent) {
        vexo::Log(LOG_ERR, "%s(%d): no group [%s]", fn, __LINE__, name);
        return -1;
    }
    // The iterator's entry lives until its next call: copy it first.
    const std::string gname = ent->szName;
    const int gid = ent->gid;
    std::vector<std::string> all;
    for (char** p = ent->pszMembers; p && *p; ++p) all.emplace_back(*p);
    std::vector<std::string> members;
    // The first and last entries of the member array are left out, so ["g","a","b","x"] gives
    // ["a","b"]. Fewer than three entries give no members.
    if (all.size() > 2) members.assign(all.begin() + 1, all.end() - 1);

    // If the description cannot be read, an empty one is written so the record stays whole.
    char desc[492] = "";
    int needed = 0;
    if (VEXOGroupGetDesc(gname.c_str(), desc, sizeof desc, &needed) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOGroupGetDesc failed for [%s].(%X)", fn, __LINE__, gname.c_str(),
                  unsigned(VLIBErrGet()));
        desc[0] = '\0';
    }
    BlockWriter out(fn, fd);
    // Every exported record has group type 1.
    out.L(1);
    out.S(gname.c_str());
    out.L(gid);
    out.S(desc);
    out.L(int32_t(members.size()));
    for (const auto& m : members) out.S(m.c_str());
    return out.Ok() ? 0 : -1;
}

// Reads every group record and applies it; 0, or -1 when any record failed.
static int IMCIGroupMerge(int fd, int blOverwrite) {
    const char* fn = "IMCIGroupMerge";
    const int total = VEXOGroupTotalNum(VEXO_GROUP_LOCAL);
    long max = 0;
    // Without maxgroups, `max` is 0 and `free` becomes 0, so existing groups can still be updated
    // but none can be created.
    if (total < 0 || !DefaultsNumber("maxgroups", 0, &max)) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get limit", fn, __LINE__);
        return -1;
    }
    int free = max > total ? int(max - total) : 0;
    // One list is reused for every record and cleared before each record's members are pushed.
    vexo::SzList members(256);
    if (!members.get()) {
        vexo::Log(LOG_ERR, "%s(%d): fail to malloc list", fn, __LINE__);
        return -1;
    }
    BlockReader in(fn, fd);
    int32_t n = 0;
    if (!in.L("number of group", &n)) {
        vexo::Log(LOG_ERR, "%s(%d): fail to read number of group", fn, __LINE__);
        return -1;
    }
    bool failed = false;
    for (int32_t i = 0; i < n; ++i) {
        GroupRecord g;
        // Reading stops at the first broken record, because nothing after it can be trusted to
        // line up.
        if (IMCIGroupGet(fd, &g) != 0) {
            // The payload ended or an item is malformed: no record follows.
            failed = true;
            break;
        }
        // The users group is never imported.
        if (g.gid == VEXO_GROUP_USERS_GID) continue;
        bool ok = BlVLIBIsGroupName(g.name.c_str()) && !HasControl(g.desc);
        // Every member must pass the user name validator, or the whole record is refused.
        for (const auto& m : g.members) ok = ok && BlVLIBIsUserName(m.c_str());
        if (!ok) {
            vexo::Log(LOG_ERR, "%s(%d): group record %d refused", fn, __LINE__, int(i));
            failed = true;
            continue;
        }
        const VEXOGROUPENT* ent = PgrpVLIBGetLocalGrName(g.name.c_str());
        // Existing groups with a gid up to kLastSystemGid are skipped, and this is not counted as
        // failure.
        if (ent && ent->gid <= kLastSystemGid) {
            vexo::Log(LOG_ERR, "%s(%d): system group [%s] skipped", fn, __LINE__, g.name.c_str());
            continue;
        }
        *members.addr() = VLIBSzListClear(members.get());
        for (const auto& m : g.members) VLIBSzListPush(members.addr(), m.c_str());
        // IMCIGroupSet returns 0 for a skip and 1 for a write, and both count as success here.
        if (IMCIGroupSet(g.name.c_str(), g.desc.c_str(), members.get(), &free, blOverwrite) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail from IMCIGroupSet", fn, __LINE__);
            failed = true;
        }
    }
    return failed ? -1 : 0;
}

static int VEXOSysbkpIWriteShare(int fd, const char* name) {
    const char* fn = "VEXOSysbkpIWriteShare";
    std::vector<char> buf;
    VEXOSHARE* s = nullptr;
    int step = 0;
    if (!ReadShare(name, &buf, &s, &step)) {
        vexo::Log(LOG_ERR, step == 0 ? "%s(%d): fail get size for share [%s]" : "%s(%d): fail get info for share [%s]",
                  fn, __LINE__, name);
        return -1;
    }
    // Writes name, path, comment, the three access lists, right and browseable, the order
    // VEXOSysbkpIReadShare reads.
    BlockWriter out(fn, fd);
    out.S(s->szName);
    out.S(s->szPath);
    out.S(s->szComment);
    out.S(s->szRWList);
    out.S(s->szROList);
    out.S(s->szDenyList);
    out.L(s->fType);
    out.L(s->fBrowseable);
    return out.Ok() ? 0 : -1;
}

// One share record: 1 read and acceptable, 0 read whole but refused, -1
// when the payload ends or an item is malformed.
static int VEXOSysbkpIReadShare(int fd, ShareRecord* s) {
    // Any item that cannot be read gives -1, and the import then stops reading records.
    BlockReader in("VEXOSysbkpIReadShare", fd);
    if (!in.S("share name", &s->name) || !in.S("share path", &s->path) || !in.S("comment", &s->comment) ||
        !in.S("read-write list", &s->rw) || !in.S("read-only list", &s->ro) || !in.S("deny list", &s->deny) ||
        !in.L("right", &s->right) || !in.L("browseable", &s->browseable))
        return -1;
    // Validation runs only after the whole record is read, so a refusal (0) keeps the reader
    // aligned. The path is checked later by the import.
    const bool ok = BlVLIBIsShareName(s->name.c_str()) && !HasControl(s->comment) && IsUserList(s->rw) &&
                    IsUserList(s->ro) && IsUserList(s->deny) &&
                    (s->right == VEXO_SHARE_NA || s->right == VEXO_SHARE_RW || s->right == VEXO_SHARE_RO) &&
                    (s->browseable == 0 || s->browseable == 1);
    if (!ok) vexo::Log(LOG_ERR, "%s(%d): share record refused", "VEXOSysbkpIReadShare", __LINE__);
    return ok ? 1 : 0;
}
