// Group accounts: the /etc/group iterator every group reader uses, creating,
// changing, renaming and deleting groups with their "@group" references in
// smb.conf, the visible group names (local and domain), group descriptions
// and the member list of the mail-submission group "smmsp".
#include <sys/stat.h>
#include <pwd.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_str.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

const char kSrc[] = "sdk/vexogrp";
const char kGroup[] = "/etc/group";
const char kGroupDesc[] = "/etc/group_desc";
const char kSmbConf[] = "/usr/vexo/etc/smb.conf";
const char kDomainGroups[] = "/usr/vexo/etc/private/domain_group";
// Marker of the GID index comment line in /etc/group, written as "#$_@GID__INDEX@_$<next gid>$".
const char kIndexToken[] = "_@GID__INDEX@_";
// Placeholder written at both ends of every member list; SmmspSet strips it when reading.
const char kFiller[] = "nobody";
const char kSmmsp[] = "smmsp";
const int kSmmspGid = 25;

// The setter's lock also covers the password file, which JoinMembers reads through the local user
// lookup.
const unsigned kSetLock = VLIB_LOCK_PW | VLIB_LOCK_GR | VLIB_LOCK_SMB | VLIB_LOCK_EX_NB;  // 0x76
const unsigned kDeleteLock = VLIB_LOCK_GR | VLIB_LOCK_SMB | VLIB_LOCK_EX_NB;              // 0x66
const unsigned kListLock = VLIB_LOCK_PW | VLIB_LOCK_GR | VLIB_LOCK_SH_NB;                 // 0x35
const unsigned kDescRead = VLIB_LOCK_GR | VLIB_LOCK_SH_NB;                                // 0x25
const unsigned kDescWrite = VLIB_LOCK_GR | VLIB_LOCK_EX_NB;                               // 0x26

// Pointer size, used when sizing the pointer arrays that Enum and ParseCreateParam build.
const int kPtr = int(sizeof(char*));

// Sets the VLIB error code and returns -1, so error paths can be written as "return Fail(code)".
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

using List = vexo::SzList;
using Hash = vexo::SzHash;
using vexo::UpperName;

// Fields of a text cut at one delimiter, empty ones kept.
std::vector<std::string> Split(const std::string& text, char delim) {
    // Empty fields are kept: "a,,b" gives {"a","","b"}, "a," gives {"a",""} and "" gives {""}.
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(delim, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Works in two passes: the first vsnprintf only measures. The va_copy is needed because that pass
// uses up ap. A formatting error (n < 0) gives an empty string.
std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(&s[0], size_t(n) + 1, fmt, ap2);
    va_end(ap2);
    return s;
}

bool Exists(const char* logical) { return access(vexo::Path(logical).c_str(), F_OK) == 0; }

// Runs a C entry point's body: no exception leaves the library, memory
// exhaustion becomes 0x0200.
template <class R, class F>
R Guard(R failed, F body) {
    try {
        return body();
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return failed;
    }
}

// ---- Group iterator ------------------------------------------------------------------

const size_t kLineStart = 256;
const size_t kLineMax = 262144;
const size_t kMemberStep = 64;

// One stream, line buffer, member array and entry per process.
struct Iterator {
    // The entry's string and member pointers point into line and members, so they stay valid only
    // until the next read from the iterator or a reset.
    FILE* stream = nullptr;
    std::vector<char> line;
    std::vector<char*> members;
    VEXOGROUPENT ent{nullptr, nullptr, 0, nullptr, 1, nullptr, 0};
};
// This iterator is shared by enumeration, lookups and GID allocation. A lookup closes the stream
// afterwards, so an enumeration interrupted by one starts again from the top on its next call.
Iterator gIt;

// Assigning fresh vectors, unlike clear(), gives back their memory.
void ResetIterator() {
    if (gIt.stream) fclose(gIt.stream);
    gIt.stream = nullptr;
    gIt.line = std::vector<char>();
    gIt.members = std::vector<char*>();
    gIt.ent = VEXOGROUPENT{nullptr, nullptr, 0, nullptr, 1, nullptr, 0};
}
vexo::ResetHook gReset(&ResetIterator);

// The next line, "\n"-ended, into the line buffer. false at the end of the
// file, on a read failure or past the line limit. An unterminated last line
// is ended here: a hand-edited file must not hide its last group.
bool ReadLine() {
    std::vector<char>& b = gIt.line;
    if (b.size() < kLineStart) b.resize(kLineStart);
    size_t len = 0;
    for (;;) {
        // fgets continues where the last part ended, into the space still free in the buffer.
        if (!fgets(b.data() + len, int(b.size() - len), gIt.stream)) {
            if (len == 0) return false;
            break;
        }
        len += strlen(b.data() + len);
        if (len > 0 && b[len - 1] == '\n') return true;
        if (feof(gIt.stream)) break;
        // The buffer doubles when full: 256, 512, 1024, and so on up to kLineMax. A line still
        // unfinished at that size ends the iteration as if the file had ended.
        if (len + 1 >= b.size()) {
            if (b.size() >= kLineMax) return false;
            b.resize(std::min(b.size() * 2, kLineMax));
        }
    }
    // Room for the added newline and the NUL.
    if (len + 2 > b.size()) b.resize(len + 2);
    b[len] = '\n';
    b[len + 1] = '\0';
    return true;
}

// Type of a line without the mapped fields.
int PlainType(const char* name, int gid) {
    // For example, "wheel:x:0:" gives 0, "root:x:0:" gives 1, and GID 70000 gives 1.
    return gid == VEXO_GROUP_USERS_GID || gid == 31 || gid >= 65535 || (gid == 0 && strcmp(name, "wheel") != 0)
               ? 1
               : 0;
}

// Next entry of the open stream, optionally the first with a name (letter
// case ignored) or a GID. Any failure reads as the end of the file.
VEXOGROUPENT* NextEntry(const char* wantName, const int* wantGid) {
    // The collator is opened for each call, and the guard closes it on every return.
    if (VLIBUnicodeOpenCollator() <= 0) return nullptr;
    struct CollatorCloser {
        ~CollatorCloser() { VLIBUnicodeCloseCollator(); }
    } closer;
    VEXOGROUPENT& e = gIt.ent;
    // Fields that only extended lines set are reset, so a plain line never shows the previous
    // entry's mapping.
    e.type = 1;
    e.szBaseName = nullptr;
    e.ulNumber = 0;
    if (gIt.members.capacity() < kMemberStep) gIt.members.reserve(kMemberStep);
    while (ReadLine()) {
        char* line = gIt.line.data();
        const char* first = line + strspn(line, " \t");
        // Skips blank lines, lines whose first non-blank character is "#" (the GID index line
        // among them) and lines that start with "+".
        if (*first == '\n' || *first == '\0' || *first == '#' || line[0] == '+') continue;
        char* bp = line;
        char* name = strsep(&bp, ":\n");
        // The name filter runs before the rest is split. It is case-insensitive through the
        // Unicode collator.
        if (wantName && VLIBUnicodeUTF8StrCaseCmp(name, wantName) != 0) continue;
        char* passwd = strsep(&bp, ":\n");
        char* gidText = strsep(&bp, ":\n");
        // Lines with fewer than three fields are skipped. A GID with no digits reads as 0.
        if (!gidText) continue;
        const int gid = int(strtol(gidText, nullptr, 10));
        if (wantGid && gid != *wantGid) continue;
        // A line that ends before its member field names no group; the
        // groups after it are still read.
        if (!bp) continue;
        const size_t memberLen = strcspn(bp, ":\n");
        // Whatever follows the member field's ":" holds the extended fields: type, base name and
        // number.
        char* rest = bp[memberLen] == ':' ? bp + memberLen + 1 : nullptr;
        bp[memberLen] = '\0';
        gIt.members.clear();
        for (char* cursor = bp; cursor;) {
            char* m = strsep(&cursor, ",");
            // Empty members are dropped: "a,,b" gives a and b, and an empty field gives no
            // members.
            if (*m) gIt.members.push_back(m);
        }
        // The null pointer ends the array that pszMembers points to.
        gIt.members.push_back(nullptr);
        e.szName = name;
        e.szPasswd = passwd;
        e.gid = gid;
        e.pszMembers = gIt.members.data();
        if (!rest) {
            e.type = PlainType(name, gid);
            return &e;
        }
        const long type = strtol(strsep(&rest, ":\n"), nullptr, 10);
        // A type outside 0-3 skips the line, as does a missing field.
        if (type < 0 || type > 3) continue;
        // The base name and the number must both be there.
        char* base = strsep(&rest, ":\n");
        // For example, ":1:base:" has no number and is skipped, while ":1:base:0x10" gives base
        // "base" and number 16, because strtoul with base 0 also reads hex.
        if (!base || !rest || !*rest) continue;
        char* number = strsep(&rest, ":\n");
        e.type = int(type);
        e.szBaseName = base;
        e.ulNumber = strtoul(number, nullptr, 0);
        return &e;
    }
    return nullptr;
}

// Returns 0 for a null path or a failed open. Any stream already open is replaced. The "e" mode
// marks the stream close-on-exec.
int OpenIterator(const char* path) {
    if (!path) return 0;
    if (gIt.stream) fclose(gIt.stream);
    gIt.stream = fopen(vexo::Path(path).c_str(), "re");
    if (!gIt.stream) return 0;
    if (gIt.line.size() < kLineStart) gIt.line.resize(kLineStart);
    if (gIt.members.capacity() < kMemberStep) gIt.members.reserve(kMemberStep);
    return 1;
}

// Returns 0 when nothing is open, and otherwise fclose's result.
int CloseIterator() {
    if (!gIt.stream) return 0;
    const int r = fclose(gIt.stream);
    gIt.stream = nullptr;
    return r;
}

// The stream is closed on return, but the entry's text stays in the shared buffers until the
// iterator is next used.
VEXOGROUPENT* LookUp(const char* name, const int* gid) {
    if (!OpenIterator(kGroup)) return nullptr;
    VEXOGROUPENT* e = NextEntry(name, gid);
    CloseIterator();
    return e;
}

// A copy of the fields a writer needs from an iterator entry.
struct GroupCopy {
    std::string name;
    int gid = 0;
    int type = 1;
    std::string baseName;
    unsigned long number = 0;
    std::vector<std::string> members;
};

GroupCopy CopyOf(const VEXOGROUPENT& e) {
    GroupCopy c;
    c.name = e.szName;
    c.gid = e.gid;
    c.type = e.type;
    if (e.szBaseName) c.baseName = e.szBaseName;
    c.number = e.ulNumber;
    for (char** m = e.pszMembers; m && *m; ++m) c.members.push_back(*m);
    return c;
}

// ---- GID allocation ----------------------------------------------------------------------

bool InGidRange(long gid) { return gid >= VEXO_GID_FIRST && gid <= VEXO_GID_LAST; }
// Wraps around: VEXO_GID_LAST is followed by VEXO_GID_FIRST.
int NextGid(int gid) { return gid >= VEXO_GID_LAST ? VEXO_GID_FIRST : gid + 1; }

// The GID index line of /etc/group. 1 found (text without its newline and
// the stored GID), 0 none, -1 the file cannot be read.
int ReadGidIndex(std::string* text, long* stored) {
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kGroup).c_str(), "re"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    size_t len;
    while (const char* raw = fgetln(in.get(), &len)) {
        std::string line(raw, len);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.find('#') == std::string::npos) continue;
        std::string copy = line;
        char* save = nullptr;
        // "#$_@GID__INDEX@_$1234$" splits at "#" and "$" into the token and "1234". A missing
        // value reads as 0, and FreeGid replaces it because it is out of range.
        const char* token = strtok_r(&copy[0], "#$", &save);
        if (!token || strcmp(token, kIndexToken) != 0) continue;
        const char* value = strtok_r(nullptr, "$", &save);
        *text = line;
        *stored = value ? strtol(value, nullptr, 10) : 0;
        return 1;
    }
    // Reaching the end without an index line returns 0, unless a read error ended the loop.
    return ferror(in.get()) ? Fail(VLIB_ERR_READ) : 0;
}

// Starts at the stored index and walks forward, wrapping around, to the first GID in the range
// that no group uses. The index is then rewritten to the GID after it. For example, if the index
// is F+2 and F+2 and F+3 are taken, it returns F+4 and stores F+5. If every GID is taken, it
// returns -1 without writing.
int FreeGid() {
    std::string indexLine;
    long stored = VEXO_GID_FIRST;
    const int found = ReadGidIndex(&indexLine, &stored);
    if (found < 0) return -1;
    // A damaged index never hands out a GID outside the range of made groups.
    if (!InGidRange(stored)) stored = VEXO_GID_FIRST;

    // GIDs in use, as the iterator reads them: one pass over the file.
    std::vector<bool> used(VEXO_GID_LAST - VEXO_GID_FIRST + 1);
    // Reopening the shared iterator ends any enumeration that is in progress.
    if (!OpenIterator(kGroup)) return Fail(VLIB_ERR_OPEN);
    while (VEXOGROUPENT* e = NextEntry(nullptr, nullptr))
        if (InGidRange(e->gid)) used[size_t(e->gid - VEXO_GID_FIRST)] = true;
    CloseIterator();

    const int start = int(stored);
    int gid = start;
    while (used[size_t(gid - VEXO_GID_FIRST)]) {
        gid = NextGid(gid);
        if (gid == start) return -1;
    }

    const std::string next = Format("#$%s$%d$", kIndexToken, NextGid(gid));
    // The old index line is replaced as a whole, or a new one is appended. The index moves on even
    // if the caller later fails to add its group line.
    const int r = found ? VLIBFileReplaceSubStr(kGroup, indexLine.c_str(), next.c_str())
                        : VLIBFileAddLine(kGroup, nullptr, next.c_str(), 0);
    return r <= 0 ? -1 : gid;
}

// ---- Members -------------------------------------------------------------------------------

int JoinMembers(char** members, char* buf, int cbBuf) {
    // A null buffer with a size of 0 is a size query. A null buffer with a positive size is
    // refused.
    if (!buf && cbBuf > 0) return Fail(VLIB_ERR_BAD_PARAM);
    if (buf && cbBuf > 0) buf[0] = '\0';
    long long total = 0;
    size_t used = 0;
    std::vector<std::string> taken;  // each user once
    for (char** m = members; m && *m; ++m) {
        const struct passwd* pw = PpwVLIBGetLocalPwNamShadow(*m);
        if (!pw) continue;
        // The name as /etc/passwd writes it: readers of /etc/group compare
        // member names with the user's exactly.
        const std::string name = pw->pw_name;
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
        taken.push_back(name);
        const size_t len = name.size();
        total += static_cast<long long>(len) + 1;
        // The name and its comma (or the terminator, for the last one).
        if (buf && used + len + 1 <= size_t(std::max(cbBuf, 0))) {
            if (used > 0) buf[used - 1] = ',';
            memcpy(buf + used, name.c_str(), len);
            buf[used + len] = '\0';
            used += len + 1;
        }
    }
    // A total above INT_MAX cannot be returned as an int, so the call fails.
    if (total > 0x7FFFFFFF) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    return total <= cbBuf ? int(total) : -int(total);
}

// The joined member list of group[1..], grown until it fits. false on failure.
bool MemberText(char** group, std::string* text, const char* fn) {
    int count = 0;
    while (group[count + 1]) ++count;
    // The first size is only a guess that grows with the member count; the loop below corrects it.
    std::vector<char> buf(size_t(492 + 493 * (count + 1)));
    for (;;) {
        const int r = JoinMembers(group + 1, buf.data(), int(buf.size()));
        if (r >= 0) {
            *text = buf.data();
            return true;
        }
        // If the size needed is no larger than the buffer already is, retrying cannot help, so the
        // call gives up.
        if (size_t(-r) <= buf.size()) return false;
        try {
            buf.resize(size_t(-r));
        } catch (const std::bad_alloc&) {
            vexo::Log(LOG_ERR, "vexogrp: %s(): reallocf() failed", fn);
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return false;
        }
    }
}

// "nobody,<members>,nobody", or "nobody,nobody" without members.
std::string Bracketed(const std::string& members) {
    return members.empty() ? std::string("nobody,nobody") : "nobody," + members + ",nobody";
}

// Commit of a rewrite: 0, or -1 with 0x0B00 for a failed write or sync and
// renameCode for a failed rename.
int Commit(vexo::RewriteFile& out, int renameCode) {
    switch (out.Commit()) {
    case vexo::RewriteFile::kOk:
        return 0;
    case vexo::RewriteFile::kWriteFailed:
        return Fail(VLIB_ERR_WRITE);
    default:
        return Fail(renameCode);
    }
}

// ---- "@group" references in smb.conf ------------------------------------------------------------

// A share's user-list line: "write list", "read list", "valid users" or
// "invalid users" (letter case and blanks around the key ignored), then "=".
// *eq is the position of the "=".
bool IsListLine(const std::string& line, size_t* eq) {
    const size_t a = line.find_first_not_of(" \t");
    const size_t e = a == std::string::npos ? std::string::npos : line.find('=', a);
    if (e == std::string::npos) return false;
    size_t b = e;
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t')) --b;
    const std::string key = line.substr(a, b - a);
    for (const char* k : {"write list", "read list", "valid users", "invalid users"})
        if (strcasecmp(key.c_str(), k) == 0) {
            *eq = e;
            return true;
        }
    return false;
}

// Copies smb.conf with every entry "@<old>" (letter case ignored, a whole
// entry only: "@older" is another group) of the four user lists turned into
// "@<newName>"; comments and other keys stay as they are. 0 done (an
// unchanged file is left alone), -1 with the code set.
int RenameGroupRefs(const char* oldName, const char* newName) {
    std::string oldKey;
    // Names are compared by their UpperName key, which ignores letter case.
    if (!UpperName(oldName, &oldKey)) return -1;
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kSmbConf).c_str(), "re"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    vexo::RewriteFile out(kSmbConf);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    bool changed = false;
    size_t len;
    std::string line, key;
    while (const char* raw = fgetln(in.get(), &len)) {
        line.assign(raw, len);
        size_t eq = 0;
        if (IsListLine(line, &eq)) {
            // The line ending ("\n" or "\r\n") is kept aside, so the last entry is compared
            // without it and the ending is added back later.
            const size_t bodyEnd = line.find_last_not_of("\r\n") + 1;
            const std::string ending = line.substr(bodyEnd);
            const std::vector<std::string> entries = Split(line.substr(eq + 1, bodyEnd - eq - 1), ',');
            std::string rebuilt = line.substr(0, eq + 1);
            for (size_t i = 0; i < entries.size(); ++i) {
                std::string e = entries[i];
                const size_t a = e.find_first_not_of(" \t");
                const size_t b = e.find_last_not_of(" \t");
                // Only the name after "@" is replaced, and the blanks around the entry stay: "
                // @Old " becomes " @new ".
                if (a != std::string::npos && e[a] == '@' && b > a) {
                    const std::string name = e.substr(a + 1, b - a);
                    if (UpperName(name.c_str(), &key) && key == oldKey) {
                        e.replace(a + 1, b - a, newName);
                        // Only a real text change counts. "staff" renamed to "Staff" rewrites the
                        // file, while identical text leaves it alone.
                        changed = changed || name != newName;
                    }
                }
                if (i) rebuilt += ',';
                rebuilt += e;
            }
            line = rebuilt + ending;
        }
        if (!out.Write(line.data(), line.size())) return Fail(VLIB_ERR_WRITE);
    }
    if (ferror(in.get())) return Fail(VLIB_ERR_READ);
    return changed ? Commit(out, VLIB_ERR_WRITE) : 0;
}

// ---- Create and change ---------------------------------------------------------------------------

#define SETLOG(...) vexo::Log(LOG_ERR, "vexogrp: VEXOGroupSet(): " __VA_ARGS__)

// Creates a group (null szOldName) or changes one. group[0] is the new name and group[1..] are the
// members. Only kindMask 0-3 and type 1 are accepted. Returns 1 on success and -1 with a code on
// failure.
int GroupSet(int kindMask, int type, const char* szOldName, char** group) {
    if (kindMask < 0 || kindMask > 3 || type != 1 || !group || !group[0]) return Fail(VLIB_ERR_BAD_PARAM);
    if (VLIBUnicodeOpenCollator() <= 0) {
        SETLOG("VLIBUnicodeOpenCollator() failed");
        return -1;
    }
    struct CollatorCloser {
        ~CollatorCloser() { VLIBUnicodeCloseCollator(); }
    } closer;
    const std::string newName = group[0];
    // The lock is taken before the name checks, so no other writer can add the name between the
    // check and the write.
    vexo::FileLock lock(kSetLock, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        SETLOG("ErrVLIBFileLock() failed");
        return Fail(VLIB_ERR_LOCK);
    }
    if (!BlVLIBIsGroupName(newName.c_str())) {
        SETLOG("BlVLIBIsGroupName(szNewName) failed\t\t\t   szNewName=%s", newName.c_str());
        return Fail(VLIB_ERR_GROUP_NAME);
    }
    bool sameName = false;
    if (szOldName) {
        const int cmp = VLIBUnicodeUTF8StrCaseCmp(szOldName, newName.c_str());
        // -2 is the comparison's own failure, not an ordering.
        if (cmp == -2) {
            SETLOG("VLIBUnicodeUTF8StrCaseCmp(szName, szNewName) failed\t\t\t    szName=%s, szNewName=%s",
                   szOldName, newName.c_str());
            return -1;
        }
        sameName = cmp == 0;
    }
    // When the old and new names differ only in letter case, the exists check is skipped, so a
    // group can keep its name or change its case.
    if (!sameName && PgrpVLIBGetLocalGrName(newName.c_str())) {
        SETLOG("group exists!! or\t\t\t    PgrpVLIBGetLocalGrName(szName) failed, szName=%s", newName.c_str());
        return Fail(VLIB_ERR_GROUP_EXISTS);
    }
    std::string members;
    // Members are resolved before anything is written. A failure here leaves every file unchanged.
    if (!MemberText(group, &members, "VEXOGroupSet")) return -1;

    if (!szOldName) {
        const int gid = GROUPIGetFreeGid();
        if (gid < 0) {
            SETLOG("GROUPIGetFreeGid() failed");
            return Fail(VLIB_ERR_NO_FREE_GID);
        }
        // For example, "staff:x:<gid>:nobody,ann,bob,nobody", appended after the last line.
        const std::string line = Format("%s:x:%d:%s", newName.c_str(), gid, Bracketed(members).c_str());
        if (VLIBFileAddLine(kGroup, nullptr, line.c_str(), VLIB_LINE_AFTER) <= 0) {
            SETLOG("VLIBFileAddLine() failed \t\t\t\t   szFullStr=%s", line.c_str());
            return Fail(VLIB_ERR_WRITE);
        }
    } else {
        VEXOGROUPENT* found = PgrpVLIBGetLocalGrName(szOldName);
        if (!found) {
            SETLOG("no such group!!");
            return Fail(VLIB_ERR_NO_SUCH_GROUP);
        }
        const GroupCopy old = CopyOf(*found);
        // The users group is never rewritten. The call still reports success once the lock is
        // released.
        if (old.gid == VEXO_GROUP_USERS_GID) return lock.Release() == 0 ? 1 : Fail(VLIB_ERR_UNLOCK);
        const bool mapped = (old.type & VEXO_GROUP_TYPE_MAPPED) != 0;
        std::string line;
        // A mapped group keeps its mapping fields only when its name stays the same, and it gets
        // the in-use bit.
        if (mapped && sameName)
            line = Format("%s:x:%d:%s:%d:%s:%lu", newName.c_str(), old.gid, Bracketed(members).c_str(),
                          old.type | VEXO_GROUP_TYPE_USED, old.baseName.c_str(), old.number);
        else
            line = Format("%s:x:%d:%s", newName.c_str(), old.gid, Bracketed(members).c_str());
        // The old line is found by "name:x:gid:" with letter case ignored.
        const std::string key = Format("%s:x:%d:", szOldName, old.gid);
        if (VLIBFileSetLine(kGroup, key.c_str(), line.c_str(), VLIB_LINE_NOCASE) <= 0) {
            SETLOG("VLIBFileSetLine() failed!! \t\t\t\t\t   szKeyword=%s, szFullStr=%s", key.c_str(),
                   line.c_str());
            return Fail(VLIB_ERR_WRITE);
        }
        // A mapped group taking another name leaves its mapping on a line of
        // its own, under the base name.
        if (mapped && !sameName) {
            const int gid = GROUPIGetFreeGid();
            if (gid < 0) {
                SETLOG("GROUPIGetFreeGid() failed");
                return Fail(VLIB_ERR_NO_FREE_GID);
            }
            // The kept mapping line gets a new GID, no members and the in-use bit cleared.
            const std::string keep = Format("%s:x:%d:nobody,nobody:%d:%s:%lu", old.baseName.c_str(), gid,
                                            old.type & ~VEXO_GROUP_TYPE_USED, old.baseName.c_str(), old.number);
            if (VLIBFileAddLine(kGroup, nullptr, keep.c_str(), VLIB_LINE_AFTER) <= 0) {
                SETLOG("VLIBFileAddLine() failed!! \t\t\t\t\t   szFullStr=%s", keep.c_str());
                return Fail(VLIB_ERR_WRITE);
            }
        }
        // The old name's share entries are renamed in smb.conf as well. RenameGroupRefs leaves the
        // file alone when no entry actually changes.
        if (RenameGroupRefs(szOldName, newName.c_str()) < 0) {
            SETLOG("VLIBFileReplaceSubStr() failed!! \t\t\t\t\t   szOldGroup=%s, szNewGroup=%s", szOldName,
                   newName.c_str());
            return -1;
        }
    }
    if (lock.Release() != 0) {
        SETLOG("VLIBErrVLIBFileUnlock() failed!!");
        return Fail(VLIB_ERR_UNLOCK);
    }
    return 1;
}

#undef SETLOG

// ---- Delete --------------------------------------------------------------------------------------

// A deletion runs four steps: SDKIModifyGroupFile and SDKIDelGrpInSmbConf
// write the copies, SDKIDelRenameTmpFile moves them into place,
// SDKIRemoveTmpFiles removes what is left. They stay in this file: the user
// writer's public SDKIRemoveTmpFiles is another function over its own set.
const char kDelPrefix[] = "vexogroup: VEXOGroupDelete(): ";

// The copy of a rewrite flushed and synced before any rename of the set.
bool SyncCopy(vexo::RewriteFile& out, const char* step) {
    if (fflush(out.Stream()) != 0) {
        vexo::Log(LOG_ERR, "vexogroup: %s(): fflush(pfStreamOut) failed!\n", step);
        return false;
    }
    if (fsync(fileno(out.Stream())) != 0) {
        vexo::Log(LOG_ERR, "vexogroup: %s(): fsync(fileno(pfStreamOut)) failed!\n", step);
        return false;
    }
    return true;
}

// /etc/group into its copy without the deleted groups. The number of lines
// changed, -1 with the code set. Malformed lines are logged and kept.
int SDKIModifyGroupFile(VLIBSZHASH** names, vexo::RewriteFile& out) {
    const char* const fn = "SDKIModifyGroupFile";
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kGroup).c_str(), "re"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    int count = 0;
    size_t len;
    std::string line, key;
    while (const char* raw = fgetln(in.get(), &len)) {
        line.assign(raw, len);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Each kept line is written back with a single "\n".
        auto copy = [&] { return out.Puts(line.c_str()) && out.Puts("\n"); };
        bool ok = true;
        if (line.empty() || line[0] == '+' || line[0] == '#' || line.find(':') == std::string::npos) {
            ok = copy();
        } else {
            const std::vector<std::string> f = Split(line, ':');
            // A line with more than four fields is an extended, mapped line.
            const bool extended = f.size() > 4;
            const int type = extended ? int(strtol(f[4].c_str(), nullptr, 10)) : 0;
            // A line with fewer than four fields, or an extended line without the mapped bit,
            // without six fields or with an empty base name, is logged as malformed and copied
            // unchanged.
            if (f.size() < 4 || (extended && (!(type & VEXO_GROUP_TYPE_MAPPED) || f.size() < 6 || f[5].empty()))) {
                vexo::Log(LOG_ERR, "vexogroup: %s(): format error; [szBuf] == [%s]\n", fn, line.c_str());
                ok = copy();
            } else {
                if (!UpperName(f[0].c_str(), &key)) return -1;
                // The hash is keyed by UpperName. Groups not asked for are copied unchanged.
                if (!SzVLIBSzHashGetValue(*names, key.c_str())) {
                    ok = copy();
                } else if (!extended) {
                    // A plain group is removed only when its GID is above 65535, and it is marked
                    // "L". For example, GID 70000 is removed, while GID 1000 is logged and kept.
                    if (strtol(f[2].c_str(), nullptr, 10) > 65535) {
                        if (VLIBSzHashSetValue(names, key.c_str(), "L") < 0) return Fail(VLIB_ERR_OUT_OF_MEMORY);
                        ++count;
                    } else {
                        vexo::Log(LOG_ERR, "vexogroup: %s(): Can't delete domain group; [szName] == [%s]\n", fn,
                                  f[0].c_str());
                        ok = copy();
                    }
                } else {
                    // Every extended group asked for is marked "N". An in-use one is rewritten
                    // under its base name, keeping its GID and members. One not in use is copied
                    // unchanged and not counted.
                    if (VLIBSzHashSetValue(names, key.c_str(), "N") < 0) return Fail(VLIB_ERR_OUT_OF_MEMORY);
                    if (type & VEXO_GROUP_TYPE_USED) {
                        // The mapping stays, under its base name and no longer in use.
                        ok = out.Printf("%s:x:%s:%s:%d:%s:%s\n", f[5].c_str(), f[2].c_str(), f[3].c_str(),
                                        type & ~VEXO_GROUP_TYPE_USED, f[5].c_str(),
                                        f.size() > 6 ? f[6].c_str() : "");
                        ++count;
                    } else {
                        ok = copy();
                    }
                }
            }
        }
        if (!ok) return Fail(VLIB_ERR_WRITE);
    }
    if (ferror(in.get())) return Fail(VLIB_ERR_READ);
    // The count of lines removed or rewritten. 0 means no group asked for was found or removable.
    return count;
}

// smb.conf into its copy without the "@group" entries of the deleted
// groups in the four user-list keys. The last entry of a list is kept (the
// share writer ends its lists with "nobody"; an emptied "valid users" would
// admit everyone). 1 something left out, 0 nothing, -1 with the code set.
int SDKIDelGrpInSmbConf(const VLIBSZHASH* names, vexo::RewriteFile& out) {
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kSmbConf).c_str(), "re"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    bool changed = false;
    size_t len;
    std::string line, key;
    while (const char* raw = fgetln(in.get(), &len)) {
        line.assign(raw, len);
        size_t eq = 0;
        if (IsListLine(line, &eq)) {
            // The last entry keeps the line ending, and it is never removed, so the ending
            // survives.
            const std::vector<std::string> entries = Split(line.substr(eq + 1), ',');
            std::string rebuilt = line.substr(0, eq + 1);
            bool first = true;
            for (size_t i = 0; i < entries.size(); ++i) {
                const std::string& e = entries[i];
                // An entry is dropped only when it is not the last one and "@" is its very first
                // character. Entries with blanks before the "@" stay as written.
                if (i + 1 < entries.size() && e.size() > 1 && e[0] == '@') {
                    if (!UpperName(e.c_str() + 1, &key)) return -1;
                    const char* mark = SzVLIBSzHashGetValue(names, key.c_str());
                    // Only names that the group pass marked "L" or "N" are removed. Groups that
                    // were asked for but kept, still valued "", keep their references.
                    if (mark && (strcmp(mark, "L") == 0 || strcmp(mark, "N") == 0)) {
                        changed = true;
                        continue;
                    }
                }
                // Commas go only between the entries that are kept.
                if (!first) rebuilt += ',';
                rebuilt += e;
                first = false;
            }
            line = rebuilt;
        }
        if (!out.Write(line.data(), line.size())) return Fail(VLIB_ERR_WRITE);
    }
    if (ferror(in.get())) return Fail(VLIB_ERR_READ);
    return changed ? 1 : 0;
}

// Moves the written copies over /etc/group and, when given, smb.conf. 0, or
// -1 (0x8100 for a failed rename).
int SDKIDelRenameTmpFile(vexo::RewriteFile& group, vexo::RewriteFile* smb) {
    if (!SyncCopy(group, "SDKIModifyGroupFile") || (smb && !SyncCopy(*smb, "SDKIDelGrpInSmbConf")))
        return Fail(VLIB_ERR_WRITE);
    // The group file is renamed first. If the smb.conf rename then fails, the new group file is
    // already in place.
    if (Commit(group, VLIB_ERR_SYSCALL) < 0 || (smb && Commit(*smb, VLIB_ERR_SYSCALL) < 0)) return -1;
    return 0;
}

// Removes whichever copy of the deletion is still there (none after a
// success). 0, or -1 with 0x0B00.
int SDKIRemoveTmpFiles() {
    int r = 0;
    const struct {
        const char* file;
        const char* message;
    } copies[] = {{kSmbConf, "vexogroup: SDKIRemoveTmpFiles(): remove(SZF_SMBCONF_TMP) failed\n"},
                  {kGroup, "vexogroup: SDKIRemoveTempFiles(): remove(SZF_GROUP_TMP) failed\n"}};
    for (const auto& c : copies) {
        if (unlink(vexo::Path(std::string(c.file) + ".tmp").c_str()) == 0 || errno == ENOENT) continue;
        vexo::Log(LOG_ERR, "%s", c.message);
        r = Fail(VLIB_ERR_WRITE);
    }
    return r;
}

int GroupDelete(char** names, int count) {
    if (!names || count <= 0) {
        vexo::Log(LOG_ERR, "%sBad arguments; nItem = [%d], pszList = [%p]\n", kDelPrefix, count,
                  static_cast<void*>(names));
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    vexo::FileLock lock(kDeleteLock, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    // The hash is sized from the number of names, but never below VLIB_SZHASH_MIN_DATA.
    Hash del(std::max(count * 131, VLIB_SZHASH_MIN_DATA));
    if (!del.get()) {
        vexo::Log(LOG_ERR, "%s[pslhashDel] PshVLIBSzHashAlloc() failed\n", kDelPrefix);
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    std::string key;
    for (int i = 0; i < count; ++i) {
        // Null names are skipped. A name given twice, with letter case ignored, is logged and
        // listed once.
        if (!names[i]) continue;
        if (!UpperName(names[i], &key)) return -1;
        if (SzVLIBSzHashGetValue(del.get(), key.c_str())) {
            vexo::Log(LOG_ERR, "%s[%s] is given twice\n", kDelPrefix, names[i]);
            continue;
        }
        if (VLIBSzHashSetValue(del.addr(), key.c_str(), "") < 0) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }

    // Both copies are written and synced before either file is replaced.
    vexo::RewriteFile groupCopy(kGroup, vexo::RewriteFile::kDotTmp);
    vexo::RewriteFile smbCopy(kSmbConf, vexo::RewriteFile::kDotTmp);
    const int changed = SDKIModifyGroupFile(del.addr(), groupCopy);
    int refs = 0;
    // smb.conf is rewritten only when the group file changed. Otherwise its copy is never opened.
    if (changed > 0) refs = SDKIDelGrpInSmbConf(del.get(), smbCopy);
    if (changed < 0 || refs < 0 || (changed > 0 && SDKIDelRenameTmpFile(groupCopy, refs > 0 ? &smbCopy : nullptr) < 0)) {
        // The error code is saved because SDKIRemoveTmpFiles may overwrite it.
        const int code = VLIBErrGet();
        SDKIRemoveTmpFiles();
        VLIBErrSet(code);
        return -1;
    }
    SDKIRemoveTmpFiles();
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    // Returns the number of group lines removed or rewritten. 0 is a success in which nothing
    // matched.
    return changed;
}

// ---- Visible group names -------------------------------------------------------------------------

int PushDGroup(VLIBSZHASH** hash) {
    // A null hash only counts the names. A hash pointer that points to null is refused.
    if (hash && !*hash) return Fail(VLIB_ERR_BAD_PARAM);
    // If the domain group file is missing, it is fetched first.
    if (!Exists(kDomainGroups) && VEXOWinGetDomainUG(1) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) get domain user list fail\n", "VEXOPushDGroup", __LINE__);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kDomainGroups).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, "%s(%d): open %s fail", "VEXOPushDGroup", __LINE__, kDomainGroups);
        return Fail(VLIB_ERR_OPEN);
    }
    int count = 0;
    size_t len;
    std::string name, key;
    while (const char* raw = fgetln(in.get(), &len)) {
        name.assign(raw, len);
        // Machine accounts end in "$"; names come without their line end.
        if (name.find('$') != std::string::npos) continue;
        while (!name.empty() && strchr("\r\n \t", name.back())) name.pop_back();
        if (name.empty()) continue;
        ++count;
        if (!hash) continue;
        if (!UpperName(name.c_str(), &key)) return -1;
        // The key is UpperName and the value is the name as listed. Names differing only in case
        // share one hash slot, while the returned count still counts each line.
        if (VLIBSzHashSetValue(hash, key.c_str(), name.c_str()) < 0) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    return count;
}

int NameHash(VLIBSZHASH** hash, unsigned kindMask) {
    // A bad mask returns 0, not -1, with VLIB_ERR_BAD_PARAM set.
    if (kindMask != 0 && !(kindMask & (VEXO_GROUP_LOCAL | VEXO_GROUP_DOMAIN))) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    if (hash && !*hash) return Fail(VLIB_ERR_BAD_PARAM);
    int count = 0;
    if (kindMask & VEXO_GROUP_LOCAL) {
        if (!OpenIterator(kGroup)) return Fail(VLIB_ERR_OPEN);
        std::string key;
        while (VEXOGROUPENT* e = NextEntry(nullptr, nullptr)) {
            // Without a hash, every local entry is counted. With a hash, only groups with a GID
            // above 65535, plus "users", are added.
            if (!hash) {
                ++count;
                continue;
            }
            if (e->gid <= 65535 && strcmp(e->szName, "users") != 0) continue;
            if (!UpperName(e->szName, &key) || VLIBSzHashSetValue(hash, key.c_str(), e->szName) < 0) {
                CloseIterator();
                return -1;
            }
        }
        CloseIterator();
    }
    if (kindMask & VEXO_GROUP_DOMAIN) {
        const int n = PushDGroup(hash);
        if (n < 0) return -1;
        count += n;
    }
    // With a hash, the result is the hash's total, including any entries it held before the call.
    return hash ? VLIBSzHashGetCount(*hash) : count;
}

// Bad kind masks of the counting and listing operations.
bool BadKindMask(unsigned kindMask) { return kindMask > (VEXO_GROUP_LOCAL | VEXO_GROUP_DOMAIN); }

int TotalNum(unsigned kindMask) {
    if (BadKindMask(kindMask)) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(kListLock, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    // The names go through the hash, so the total has the GID filter and case-merged duplicates
    // applied.
    Hash names(4096);
    if (!names.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    // A failure is not a count of 0: callers would take it for no groups.
    if (GROUPIGetNameHash(names.addr(), kindMask) < 0) return -1;
    const int n = VLIBSzHashGetCount(names.get());
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return n;
}

int Enum(unsigned kindMask, char** buf, int cbBuf, int* needed) {
    if (BadKindMask(kindMask) || !needed || (!buf && cbBuf != 0) || (buf && cbBuf <= 0))
        return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(kListLock, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    Hash names(4096);
    if (!names.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    if (GROUPIGetNameHash(names.addr(), kindMask) < 0) return -1;
    List keys(1024);
    if (!keys.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    if (VLIBSzHashEnumKey(names.get(), keys.addr()) < 0) return -1;
    // Space for a pointer array and its null end, plus each name and its NUL. For example, "a" and
    // "bc" with 8-byte pointers need 8 + (2+8) + (3+8) = 29.
    long long need = kPtr;
    for (int i = 0; i < keys.size(); ++i)
        need += static_cast<long long>(strlen(SzVLIBSzHashGetValue(names.get(), keys.at(i)))) + 1 + kPtr;
    if (need > 0x7FFFFFFF) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    *needed = int(need);
    int result = 0;
    if (buf) {
        // With a null buffer and cbBuf 0, only *needed is set, and the call returns 0.
        if (cbBuf < *needed) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        // Pointers fill the buffer from the front and names are packed from the end backward, so
        // the two parts meet only when the buffer is exactly the size needed.
        char* end = reinterpret_cast<char*>(buf) + cbBuf;
        for (int i = 0; i < keys.size(); ++i) {
            const char* name = SzVLIBSzHashGetValue(names.get(), keys.at(i));
            const size_t len = strlen(name) + 1;
            end -= len;
            memcpy(end, name, len);
            buf[i] = end;
        }
        // Returns the number of names, in the hash's key order.
        buf[keys.size()] = nullptr;
        result = keys.size();
    }
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return result;
}

// ---- Descriptions ----------------------------------------------------------------------------------

int GetDesc(const char* name, char* buf, int cbBuf, int* needed) {
    if (!name || !needed || (!buf && cbBuf != 0)) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(kDescRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    // Lines are "name:encoded text", found by prefix with letter case ignored.
    const std::string key = std::string(name) + ":";
    std::vector<char> line(1024);
    for (;;) {
        const int r = VLIBFileGetLine(kGroupDesc, key.c_str(), line.data(), int(line.size()),
                                      VLIB_LINE_PREFIX | VLIB_LINE_NOCASE);
        if (r > 0) break;
        if (r == 0) return Fail(VLIB_ERR_NOT_FOUND);
        // Only a too-small buffer is retried, four times larger each time (1024, 4096, ...), and
        // it stops once the buffer reaches 16 MiB.
        if (VLIBErrGet() != VLIB_ERR_BUFFER_TOO_SMALL || line.size() >= (1u << 24)) return -1;
        line.resize(line.size() * 4);
    }
    List fields(1024);
    if (!fields.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    // More than one ":" after the name is a format error. Colons inside the text are stored
    // encoded, so exactly two fields are expected.
    if (VLIBStrSep(line.data(), ":", fields.addr()) != 2) return Fail(VLIB_ERR_ACCOUNT_FORMAT);
    const char* stored = fields.at(1);
    *needed = int(strlen(stored)) + 1;
    if (buf) {
        if (cbBuf < *needed) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        // Decoding never lengthens the text.
        std::vector<char> plain(std::max<size_t>(1024, size_t(*needed)));
        // If decoding fails, the stored, still encoded text is returned as it is.
        if (VLIBStrDecodeColon(stored, plain.data(), int(plain.size())) < 0) {
            vexo::Log(LOG_ERR, "%d: VLIBStrDecodeColon failed.(%X)", __LINE__, unsigned(VLIBErrGet()));
            memcpy(buf, stored, size_t(*needed));
        } else {
            memcpy(buf, plain.data(), strlen(plain.data()) + 1);
        }
    }
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return buf ? 1 : 0;
}

// A control character (CR, LF, ESC, ...) would break or forge a line.
bool HasControl(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F) return true;
    return false;
}

int SetDesc(const char* name, const char* desc) {
    if (!name) return Fail(VLIB_ERR_BAD_PARAM);
    // A ":" in the name would move the field boundary of its line.
    if (HasControl(name) || strchr(name, ':') || (desc && HasControl(desc))) {
        vexo::Log(LOG_ERR, "%s %s(%d): control character in the name or description", kSrc, "VEXOGroupSetDesc",
                  __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    vexo::FileLock lock(kDescWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    const std::string key = std::string(name) + ":";
    if (desc) {
        // Each ":" and ";" becomes two characters: room for all of them.
        std::vector<char> encoded(std::max<size_t>(1024, 2 * strlen(desc) + 1));
        std::string line = key;
        if (VLIBStrEncodeColon(desc, encoded.data(), int(encoded.size())) < 0) {
            vexo::Log(LOG_ERR, "(%d) VLIBStrEncodeColon failed\n", __LINE__);
            return -1;
        }
        line += encoded.data();
        // Replaces the name's existing line. If there is none (result 0), the line is appended.
        int r = VLIBFileSetLine(kGroupDesc, key.c_str(), line.c_str(), VLIB_LINE_PREFIX);
        if (r == 0) r = VLIBFileAddLine(kGroupDesc, nullptr, line.c_str(), 0);
        if (r <= 0) {
            vexo::Log(LOG_ERR, "%d: %s can not add line (szLine=%s)(%X)", __LINE__, kGroupDesc, line.c_str(),
                      unsigned(VLIBErrGet()));
            return -1;
        }
    } else {
        // Deleting a description that is not there is a failure, also when
        // the file itself is missing (the setter would create it empty).
        int r = 0;
        if (Exists(kGroupDesc))
            r = VLIBFileSetLine(kGroupDesc, key.c_str(), nullptr, VLIB_LINE_PREFIX);
        else
            VLIBErrSet(VLIB_ERR_NOT_FOUND);
        if (r <= 0) {
            vexo::Log(LOG_ERR, "%d: %s can not delete line (szNameKey=%s) (%X)", __LINE__, kGroupDesc, key.c_str(),
                      unsigned(VLIBErrGet()));
            return -1;
        }
    }
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return 0;
}

// ---- smmsp -------------------------------------------------------------------------------------------

int SmmspSet(const char* oldUser, const char* newUser, int op) {
    // Add needs newUser, rename needs both names and remove needs oldUser. Any other op passes
    // through and only normalises the line.
    if ((op == VEXO_SMMSP_ADD && !newUser) || (op == VEXO_SMMSP_RENAME && (!oldUser || !newUser)) ||
        (op == VEXO_SMMSP_REMOVE && !oldUser)) {
        vexo::Log(LOG_ERR, "%s %s(%d) : bad parameters", kSrc, "VEXOSmmspGroupSet", __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // A name with a comma or colon would reach past its list entry.
    for (const char* user : {oldUser, newUser})
        if (user && strpbrk(user, ",:\r\n")) {
            vexo::Log(LOG_ERR, "%s %s(%d) : bad parameters", kSrc, "VEXOSmmspGroupSet", __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
    // Takes the exclusive lock on the group files for the read, change and write of the line.
    vexo::FileLock lock(kDescWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
    const std::string key = Format("%s:x:%d:", kSmmsp, kSmmspGid);
    std::vector<char> line(1024);
    for (;;) {
        const int r = VLIBFileGetLine(kGroup, key.c_str(), line.data(), int(line.size()), 0);
        if (r > 0) break;
        // The line is found by the exact text "smmsp:x:25:". A missing line or any error other
        // than a too-small buffer ends the call. The buffer doubles up to 16 MiB.
        if (r == 0 || VLIBErrGet() != VLIB_ERR_BUFFER_TOO_SMALL || line.size() >= (1u << 24)) {
            vexo::Log(LOG_ERR, "%s %s(%d) : no %s line in %s", kSrc, "VEXOSmmspGroupSet", __LINE__, kSmmsp,
                      kGroup);
            return -1;
        }
        line.resize(line.size() * 2);
    }
    // The member field is read without its "nobody" fillers and written back
    // bracketed by them, as every member list is kept: a bare "smmsp:x:25:"
    // or a list without fillers gets them, so its first member can later be
    // renamed or removed like any other.
    std::string text = line.data();
    text.erase(text.find_last_not_of("\r\n") + 1);
    const size_t at = text.find(key);
    if (at == std::string::npos) return Fail(VLIB_ERR_ACCOUNT_FORMAT);
    const size_t field = at + key.size();
    // The member field ends at the next ":" or at the end of the line. Anything after it is kept.
    const size_t fieldEnd = std::min(text.find(':', field), text.size());
    std::vector<std::string> members;
    // For example, "smmsp:x:25:nobody,ann,bob,nobody" gives {ann, bob}. Renaming bob to carl
    // writes "smmsp:x:25:nobody,ann,carl,nobody".
    for (const std::string& m : Split(text.substr(field, fieldEnd - field), ','))
        if (!m.empty() && m != kFiller) members.push_back(m);
    const char* find = op == VEXO_SMMSP_ADD ? newUser : oldUser;
    auto index = members.end();
    // The match ignores letter case. For ops other than add, rename and remove, find is whatever
    // oldUser is, and the line is only rewritten.
    for (auto it = members.begin(); find && it != members.end(); ++it)
        if (strcasecmp(it->c_str(), find) == 0) {
            index = it;
            break;
        }
    switch (op) {
    case VEXO_SMMSP_ADD:
        // Listed once: a second entry would survive the user's removal.
        if (index == members.end()) members.push_back(newUser);
        break;
    case VEXO_SMMSP_RENAME:
        // A rename or removal of a user who is not listed is logged. The line is still rewritten
        // and the call returns 0.
        if (index != members.end())
            *index = newUser;
        else
            vexo::Log(LOG_ERR, "%s %s(%d) : %s is not in %s", kSrc, "VEXOSmmspGroupSet", __LINE__, oldUser,
                      kSmmsp);
        break;
    case VEXO_SMMSP_REMOVE:
        if (index != members.end())
            members.erase(index);
        else
            vexo::Log(LOG_ERR, "%s %s(%d) : remove %s failed", kSrc, "VEXOSmmspGroupSet", __LINE__, oldUser);
        break;
    default:
        break;
    }
    std::string joined;
    for (const std::string& m : members) joined += (joined.empty() ? "" : ",") + m;
    // The text before the field and the fields after it are kept unchanged.
    joined = text.substr(0, field) + Bracketed(joined) + text.substr(fieldEnd);
    if (VLIBFileSetLine(kGroup, key.c_str(), joined.c_str(), VLIB_LINE_NOCASE) <= 0) return -1;
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return 0;
}

// ---- Group text ----------------------------------------------------------------------------------------

int ParseCreateParam(const char* text, char** buf, int cbBuf) {
    // Parses "name:m1,m2,..." into a pointer array in the style of Enum: buf[0] is the name,
    // buf[1..] are the members, and the strings are packed from the end of the buffer.
    if (!text || !strchr(text, ':') || cbBuf < 0 || (!buf && cbBuf != 0)) return Fail(VLIB_ERR_BAD_PARAM);
    // Zeroing the buffer first leaves the slot after the last member zero, and that slot ends the
    // array.
    if (buf) memset(buf, 0, size_t(cbBuf));
    const char* colon = strchr(text, ':');
    const std::string name(text, size_t(colon - text));
    List members(1024);
    if (!members.get()) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    if (VLIBStrSep(colon + 1, ",", members.addr()) < 0) return -1;
    // Space for the name and its NUL, the name pointer and the end pointer, plus each member and
    // its pointer. For example, "g:a,b" with 8-byte pointers needs 2 + 16 + 2 × (2 + 8) = 38.
    long long need = static_cast<long long>(name.size()) + 1 + 2 * kPtr;
    for (int i = 0; i < members.size(); ++i) need += static_cast<long long>(strlen(members.at(i))) + 1 + kPtr;
    if (need > 0x7FFFFFFF) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    // A size query (cbBuf 0) returns -need without an error code. A buffer that is too small also
    // sets VLIB_ERR_BUFFER_TOO_SMALL.
    if (cbBuf < need) {
        if (cbBuf > 0) {
            vexo::Log(LOG_ERR, "vexogrp: GROUPParseCreateParam(): not enough memory!");
            VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        }
        return -int(need);
    }
    char* end = reinterpret_cast<char*>(buf) + cbBuf;
    auto place = [&end](const char* s) {
        const size_t len = strlen(s) + 1;
        end -= len;
        memcpy(end, s, len);
        return end;
    };
    buf[0] = place(name.c_str());
    for (int i = 0; i < members.size(); ++i) buf[i + 1] = place(members.at(i));
    return 1;
}

}  // namespace

extern "C" {

// Points the shared iterator at another file. Later PgrpVLIBGetLocalGrEnt calls read it until it
// is closed, while lookups always reopen /etc/group.
int VLIBSetLocalGrFile(const char* szPath) {
    return Guard(0, [&] { return OpenIterator(szPath); });
}

// Opens /etc/group on the first call and returns one entry per call, with null at the end. The
// stream stays open until VLIBEndLocalGrEnt.
VEXOGROUPENT* PgrpVLIBGetLocalGrEnt(void) {
    return Guard<VEXOGROUPENT*>(nullptr, [] {
        if (!gIt.stream && !OpenIterator(kGroup)) return static_cast<VEXOGROUPENT*>(nullptr);
        return NextEntry(nullptr, nullptr);
    });
}

// Not guarded: it throws nothing, and it returns 0 when no stream is open.
int VLIBEndLocalGrEnt(void) { return CloseIterator(); }

// A null name returns null without setting an error code.
VEXOGROUPENT* PgrpVLIBGetLocalGrName(const char* szName) {
    if (!szName) return nullptr;
    return Guard<VEXOGROUPENT*>(nullptr, [&] { return LookUp(szName, nullptr); });
}

VEXOGROUPENT* PgrpVLIBGetLocalGrGid(int gid) {
    return Guard<VEXOGROUPENT*>(nullptr, [&] { return LookUp(nullptr, &gid); });
}

int GROUPIGetFreeGid(void) { return Guard(-1, [] { return FreeGid(); }); }

int GROUPIJoinMembers(char** pszMembers, char* szBuf, int cbBuf) {
    return Guard(-1, [&] { return JoinMembers(pszMembers, szBuf, cbBuf); });
}

int VEXOGroupSet(int kindMask, int type, const char* szOldName, VEXOGROUPINFO* pGroup) {
    return Guard(-1, [&] { return GroupSet(kindMask, type, szOldName, pGroup); });
}

int VEXOGroupDelete(char** pszNames, int count) {
    return Guard(-1, [&] { return GroupDelete(pszNames, count); });
}

int GROUPIGetNameHash(VLIBSZHASH** ppshHash, unsigned int kindMask) {
    return Guard(-1, [&] { return NameHash(ppshHash, kindMask); });
}

int VEXOPushDGroup(VLIBSZHASH** ppshHash) {
    return Guard(-1, [&] { return PushDGroup(ppshHash); });
}

int VEXOGroupTotalNum(unsigned int kindMask) {
    return Guard(-1, [&] { return TotalNum(kindMask); });
}

// The second argument is ignored.
int VEXOGroupEnum(unsigned int kindMask, int, char** pBuf, int cbBuf, int* pcbNeeded) {
    return Guard(-1, [&] { return Enum(kindMask, pBuf, cbBuf, pcbNeeded); });
}

int VEXOGroupGetDesc(const char* szName, char* szBuf, int cbBuf, int* pcbNeeded) {
    return Guard(-1, [&] { return GetDesc(szName, szBuf, cbBuf, pcbNeeded); });
}

int VEXOGroupSetDesc(const char* szName, const char* szDesc) {
    return Guard(-1, [&] { return SetDesc(szName, szDesc); });
}

int VEXOSmmspGroupSet(const char* szOldUser, const char* szNewUser, int op) {
    return Guard(-1, [&] { return SmmspSet(szOldUser, szNewUser, op); });
}

int GROUPParseCreateParam(const char* szText, char** pBuf, int cbBuf) {
    return Guard(-1, [&] { return ParseCreateParam(szText, pBuf, cbBuf); });
}

}  // extern "C"
