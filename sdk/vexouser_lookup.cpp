// Account lookups over the root's /etc/passwd, /etc/shadow and /etc/group,
// names matched without regard to case, and the made-up passwd entry of a
// Windows-domain user. The system's account database is never asked: it
// would read the machine's own files.
#include <syslog.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vexo_accounts.h"
#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_list.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_str.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

const char kPasswd[] = "/etc/passwd";
const char kShadow[] = "/etc/shadow";
const char kGroup[] = "/etc/group";

// One passwd entry with fixed storage per string.
struct PwStore {
    struct passwd pw;
    char name[493];
    char passwd[1024];
    char gecos[1024];
    char dir[32];
    char shell[256];
};

PwStore gLocal;   // both local lookups
PwStore gDomain;  // the domain user's entry

template <size_t N>
char* CopyBounded(char (&dst)[N], const char* src) {
    strncpy(dst, src, N - 1);
    dst[N - 1] = '\0';
    return dst;
}

struct ListOwner {
    VLIBSZLIST* p;
    ~ListOwner() { VLIBSzListFree(p); }
};

std::nullptr_t FailNull(int code) {
    VLIBErrSet(code);
    return nullptr;
}

// The ":" of a line, a word at a time: every line of a long list is counted.
size_t Colons(std::string_view s) {
    size_t n = 0, i = 0;
    for (; i + 8 <= s.size(); i += 8)
        n += size_t(((vexo::BytesEqual(vexo::LoadWord(s.data() + i), ':') >> 7) * vexo::kByteOnes) >> 56);
    for (; i < s.size(); ++i) n += s[i] == ':';
    return n;
}

// Whether a name is ASCII without ":", CR or LF, a word at a time.
bool PlainName(std::string_view name) {
    uint64_t bad = 0;
    vexo::ForWordsOf(name.data(), name.size(), [&bad](uint64_t w) {
        bad |= (w & vexo::kByteHigh) | vexo::BytesEqual(w, ':') | vexo::BytesEqual(w, '\r') | vexo::BytesEqual(w, '\n');
    });
    return bad == 0;
}

// A name that could reach past its own field of a colon-separated line.
bool BreaksFields(const char* name) { return strpbrk(name, ":\r\n") != nullptr; }

// Longest account line read, with its end.
constexpr size_t kLineMax = size_t(1) << 24;

// The first line of path beginning with name + ":" (letter case ignored),
// without its newline, from the file or from its index when the caller has
// one. 1 found, 0 none (0x1D00 set), -1 with the code of the failure. Long
// lines (member lists) are read whole.
int ReadAccountLine(const char* path, const char* name, std::string* line,
                    const vexo::PrefixLineIndex* index) {
    if (index) {
        const int r = index->Find(name, kLineMax, line);
        if (r == 0) VLIBErrSet(VLIB_ERR_ACCOUNT_LINE);
        return r;
    }
    const std::string key = std::string(name) + ":";
    std::vector<char> buf(1024);
    for (;;) {
        const int r = VLIBFileGetLine(path, key.c_str(), buf.data(), int(buf.size()),
                                      VLIB_LINE_PREFIX | VLIB_LINE_NOCASE);
        if (r > 0) {
            line->assign(buf.data());
            return 1;
        }
        if (r == 0) {
            VLIBErrSet(VLIB_ERR_ACCOUNT_LINE);
            return 0;
        }
        if (VLIBErrGet() != VLIB_ERR_BUFFER_TOO_SMALL || buf.size() >= kLineMax) return -1;
        buf.resize(buf.size() * 4);
    }
}

// Fields of a line cut at ":", empty ones kept; -1 when the list fails.
int SplitFields(const std::string& line, ListOwner& fields) {
    fields.p = PslVLIBSzListAlloc(1024);
    if (!fields.p) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return VLIBStrSep(line.c_str(), ":", &fields.p);
}

// Character count above the limit (or not countable).
bool TooLong(const char* name, int limit) {
    // A short ASCII name counts a character a byte: no need to decode it.
    size_t i = 0;
    while (i <= size_t(limit) && name[i] && static_cast<unsigned char>(name[i]) < 0x80) ++i;
    if (i <= size_t(limit) && !name[i]) return false;
    const int n = VLIBUnicodeUTF8StrCountChar(name);
    return n < 0 || n > limit;
}

struct passwd* LocalPwNam(const char* szName, const vexo::PrefixLineIndex* index = nullptr) {
    if (!szName || !*szName) return FailNull(VLIB_ERR_BAD_PARAM);
    if (TooLong(szName, VLIB_USERNAME_MAX)) return nullptr;
    if (BreaksFields(szName)) return FailNull(VLIB_ERR_ACCOUNT_LINE);
    std::string line;
    if (ReadAccountLine(kPasswd, szName, &line, index) <= 0) return nullptr;
    ListOwner f{nullptr};
    const int n = SplitFields(line, f);
    if (n < 0) return nullptr;
    if (n != 7) return FailNull(VLIB_ERR_ACCOUNT_FORMAT);
    memset(&gLocal, 0, sizeof gLocal);
    gLocal.pw.pw_name = CopyBounded(gLocal.name, SzVLIBSzListGet(f.p, 0));
    gLocal.pw.pw_passwd = CopyBounded(gLocal.passwd, SzVLIBSzListGet(f.p, 1));
    gLocal.pw.pw_uid = uid_t(strtol(SzVLIBSzListGet(f.p, 2), nullptr, 10));
    gLocal.pw.pw_gid = gid_t(strtol(SzVLIBSzListGet(f.p, 3), nullptr, 10));
    gLocal.pw.pw_gecos = CopyBounded(gLocal.gecos, SzVLIBSzListGet(f.p, 4));
    gLocal.pw.pw_dir = CopyBounded(gLocal.dir, SzVLIBSzListGet(f.p, 5));
    gLocal.pw.pw_shell = CopyBounded(gLocal.shell, SzVLIBSzListGet(f.p, 6));
    return &gLocal.pw;
}

struct passwd* LocalPwNamShadow(const char* szName) {
    if (!szName) return FailNull(VLIB_ERR_BAD_PARAM);
    if (!LocalPwNam(szName)) return FailNull(VLIB_ERR_ACCOUNT_LINE);
    std::string line;
    if (ReadAccountLine(kShadow, szName, &line, nullptr) <= 0) {
        vexo::Log(LOG_ERR, "(%d) cant get line by %s(%X)\n", __LINE__, szName, unsigned(VLIBErrGet()));
        return nullptr;
    }
    ListOwner f{nullptr};
    const int n = SplitFields(line, f);
    if (n < 0) return nullptr;
    if (n != 9) {
        // The line holds the password hash: only the name reaches the log.
        vexo::Log(LOG_ERR, "(%d) shadow line of [%s] has %d entries format error\n", __LINE__, gLocal.pw.pw_name, n);
        return FailNull(VLIB_ERR_ACCOUNT_FORMAT);
    }
    CopyBounded(gLocal.passwd, SzVLIBSzListGet(f.p, 1));
    return &gLocal.pw;
}

int GrNameR(const char* szName, struct group* pGroup, int cbGroup, int* pcbNeeded,
            const vexo::PrefixLineIndex* index = nullptr) {
    if (!szName || !*szName || !pcbNeeded || (!pGroup && cbGroup != 0)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (TooLong(szName, VLIB_GROUPNAME_MAX)) return -1;
    if (BreaksFields(szName)) {
        VLIBErrSet(VLIB_ERR_ACCOUNT_LINE);
        return -1;
    }
    std::string line;
    if (ReadAccountLine(kGroup, szName, &line, index) <= 0) return -1;
    ListOwner f{nullptr};
    const int n = SplitFields(line, f);
    if (n < 0) return -1;
    // Mapped groups carry three more fields and are not plain groups.
    if (n != 4) {
        VLIBErrSet(VLIB_ERR_ACCOUNT_FORMAT);
        return -1;
    }
    ListOwner m{PslVLIBSzListAlloc(1024)};
    if (!m.p) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (VLIBStrSep(SzVLIBSzListGet(f.p, 3), ",", &m.p) < 0) return -1;
    const char* name = SzVLIBSzListGet(f.p, 0);
    const char* pass = SzVLIBSzListGet(f.p, 1);
    // The record, the member pointers (aligned right after it), then the strings.
    size_t needed = sizeof(struct group) + sizeof(char*) * (size_t(m.p->nItem) + 1) + strlen(name) + 1 +
                    strlen(pass) + 1;
    for (int i = 0; i < m.p->nItem; ++i) needed += strlen(SzVLIBSzListGet(m.p, i)) + 1;
    if (needed > size_t(INT32_MAX)) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    *pcbNeeded = int(needed);
    if (!pGroup && cbGroup == 0) return 0;
    if (cbGroup < *pcbNeeded) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memset(pGroup, 0, size_t(cbGroup));
    char** mem = reinterpret_cast<char**>(pGroup + 1);
    char* str = reinterpret_cast<char*>(mem + m.p->nItem + 1);
    auto place = [&str](const char* s) {
        char* at = str;
        const size_t len = strlen(s) + 1;
        memcpy(at, s, len);
        str += len;
        return at;
    };
    pGroup->gr_name = place(name);
    pGroup->gr_passwd = place(pass);
    pGroup->gr_gid = gid_t(strtol(SzVLIBSzListGet(f.p, 2), nullptr, 10));
    for (int i = 0; i < m.p->nItem; ++i) mem[i] = place(SzVLIBSzListGet(m.p, i));
    mem[m.p->nItem] = nullptr;
    pGroup->gr_mem = mem;
    return m.p->nItem;
}

struct passwd* DomainPwNam(const char* szName) {
    if (!szName || !*szName) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", "PpwGetDomainPwNam", __LINE__);
        return nullptr;
    }
    if (TooLong(szName, VLIB_USERNAME_MAX)) {
        vexo::Log(LOG_ERR, "%s(%d) VLIBUnicodeUTF8StrCountChar fail", "PpwGetDomainPwNam", __LINE__);
        return nullptr;
    }
    // An entry with unknown ids would hand out uid -1.
    const int uid = VEXOGetDUserUid(szName);
    if (uid < 0) return nullptr;
    const int gid = VEXOGetDUserGid(szName);
    if (gid < 0) return nullptr;
    memset(&gDomain, 0, sizeof gDomain);
    gDomain.pw.pw_name = CopyBounded(gDomain.name, szName);
    gDomain.pw.pw_passwd = nullptr;
    gDomain.pw.pw_uid = uid_t(uid);
    gDomain.pw.pw_gid = gid_t(gid);
    gDomain.pw.pw_gecos = CopyBounded(gDomain.gecos, gDomain.name);
    gDomain.pw.pw_dir = CopyBounded(gDomain.dir, "/");
    gDomain.pw.pw_shell = CopyBounded(gDomain.shell, "/bin/csh");
    return &gDomain.pw;
}

// No exception leaves a C entry point: memory exhaustion becomes 0x0200.
template <class R, class F>
R Guard(R failed, F body) {
    try {
        return body();
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return failed;
    }
}

}  // namespace

// The open transaction's reads.
struct vexo::AccountCall::CallReads {
    bool passwdRead = false, passwdOpened = false, passwdError = false;
    std::string passwd;
    std::unordered_map<std::string, std::string> upper;
};
namespace {

using CallReads = vexo::AccountCall::CallReads;
CallReads* gCall = nullptr;  // owned by the outermost AccountCall

bool ReadWhole(const char* logical, std::string* text, bool* readError) {
    text->clear();
    bool opened = false;
    *readError = !vexo::AppendFile(logical, text, &opened) && opened;
    return opened;
}

}  // namespace

vexo::AccountCall::AccountCall() {
    if (gCall) return;  // an inner scope reads through the outer one
    reads_.reset(new CallReads);
    gCall = reads_.get();
}

vexo::AccountCall::~AccountCall() {
    if (reads_) gCall = nullptr;
}

bool vexo::PasswdText(std::string* text, bool* readError) {
    if (!gCall) return ReadWhole(kPasswd, text, readError);
    if (!gCall->passwdRead) {
        gCall->passwdOpened = ReadWhole(kPasswd, &gCall->passwd, &gCall->passwdError);
        gCall->passwdRead = true;
    }
    *text = gCall->passwd;
    *readError = gCall->passwdError;
    return gCall->passwdOpened;
}

bool vexo::PasswdView(std::string* own, std::string_view* text, bool* readError) {
    if (!gCall) {
        const bool opened = ReadWhole(kPasswd, own, readError);
        *text = *own;
        return opened;
    }
    if (!gCall->passwdRead) {
        gCall->passwdOpened = ReadWhole(kPasswd, &gCall->passwd, &gCall->passwdError);
        gCall->passwdRead = true;
    }
    *text = gCall->passwd;
    *readError = gCall->passwdError;
    return gCall->passwdOpened;
}

bool vexo::CallUpper(const char* name, std::string* out) {
    if (!gCall) return vexo::UpperName(name, out);
    auto at = gCall->upper.find(name);
    if (at != gCall->upper.end()) {
        *out = at->second;
        return true;
    }
    if (!vexo::UpperName(name, out)) return false;
    gCall->upper.emplace(name, *out);
    return true;
}

struct passwd* vexo::LocalAccounts::PwNam(const char* szName) {
    return Guard<struct passwd*>(nullptr, [&] {
        // The checks of the name come before the file, as in the single lookup.
        if (!szName || !*szName || TooLong(szName, VLIB_USERNAME_MAX) || BreaksFields(szName))
            return LocalPwNam(szName);
        if (!passwdRead_) {
            passwd_.Load(kPasswd);
            passwdRead_ = true;
        }
        return LocalPwNam(szName, &passwd_);
    });
}

bool vexo::LocalAccounts::IsUser(std::string_view name) {
    return Guard(false, [&] {
        // Most names are short ASCII without a field break: one pass shows it.
        const bool plain = !name.empty() && name.size() <= size_t(VLIB_USERNAME_MAX) && PlainName(name);
        const bool quick = plain && vexo::AsciiCasesPlainly();
        // The checks and lookups of other names take C strings.
        const std::string copy = quick ? std::string() : std::string(name);
        if (!plain && (copy.empty() || TooLong(copy.c_str(), VLIB_USERNAME_MAX) || BreaksFields(copy.c_str())))
            return LocalPwNam(copy.c_str()) != nullptr;
        if (!passwdRead_) {
            passwd_.Load(kPasswd);
            passwdRead_ = true;
        }
        std::string_view line;
        const int r =
            quick ? passwd_.FindPlainName(name, kLineMax, &line) : passwd_.Find(copy.c_str(), kLineMax, &line);
        if (r == 0) VLIBErrSet(VLIB_ERR_ACCOUNT_LINE);
        if (r <= 0) return false;
        // The entry takes exactly the lines of seven fields.
        if (Colons(line) != 6) {
            VLIBErrSet(VLIB_ERR_ACCOUNT_FORMAT);
            return false;
        }
        return true;
    });
}

int vexo::LocalAccounts::GrNameR(const char* szName, struct group* pGroup, int cbGroup, int* pcbNeeded) {
    return Guard(-1, [&] {
        if (!szName || !*szName || !pcbNeeded || (!pGroup && cbGroup != 0) ||
            TooLong(szName, VLIB_GROUPNAME_MAX) || BreaksFields(szName))
            return ::GrNameR(szName, pGroup, cbGroup, pcbNeeded);
        if (!groupRead_) {
            group_.Load(kGroup);
            groupRead_ = true;
        }
        return ::GrNameR(szName, pGroup, cbGroup, pcbNeeded, &group_);
    });
}

extern "C" {

struct passwd* PpwVLIBGetLocalPwNam(const char* szName) {
    return Guard<struct passwd*>(nullptr, [&] { return LocalPwNam(szName); });
}

struct passwd* PpwVLIBGetLocalPwNamShadow(const char* szName) {
    return Guard<struct passwd*>(nullptr, [&] { return LocalPwNamShadow(szName); });
}

int VLIBGetLocalGrNameR(const char* szName, struct group* pGroup, int cbGroup, int* pcbNeeded) {
    return Guard(-1, [&] { return GrNameR(szName, pGroup, cbGroup, pcbNeeded); });
}

struct passwd* PpwGetDomainPwNam(const char* szName) {
    return Guard<struct passwd*>(nullptr, [&] { return DomainPwNam(szName); });
}

struct passwd* PpwGetPwNam(const char* szName) {
    if (!szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    switch (IsDomainUG(szName)) {
    case 1:
        return PpwVLIBGetLocalPwNamShadow(szName);
    case 2:
        return PpwGetDomainPwNam(szName);
    default:
        return nullptr;
    }
}

}  // extern "C"
