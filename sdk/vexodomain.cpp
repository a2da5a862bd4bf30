// Windows domain membership: AD and NT joins, the return to workgroup mode,
// the domain lists and the domain-or-local name question.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../platform/clock.h"
#include "../platform/host.h"
#include "../platform/platform.h"
#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vexo_service.h"
#include "vexo_time.h"
#include "vexo_user.h"
#include "vexo_win.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_linefile.h"
#include "vlib_lock.h"
#include "vlib_proc.h"
#include "vlib_section.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

const char kVexoInfo[] = "/etc/vexoinfo.conf";
const char kGroupFile[] = "/etc/group";
const char kNet[] = "/usr/vexo/bin/net";
const char kWbinfo[] = "/usr/vexo/bin/wbinfo";
const char kNmblookup[] = "/usr/vexo/bin/nmblookup";
const char kKinit[] = "/usr/vexo/sbin/kinit";
const char kWinbindd[] = "/usr/vexo/sbin/winbindd";
const char kCp[] = "/bin/cp";
const char kMv[] = "/bin/mv";
const char kSectionFormat[] = "\t%s=%s\n";
const char kStateFormat[] = "%s=%s\n";
const char kErrSystem[] = "Error System.";
const char kValidShare[] = "webfm.domain.validshare";
const char kGidIndexToken[] = "_@GID__INDEX@_";
// kLockSmb is held around each rewrite of the global section of smb.conf, kLockSamba around
// WINISetSambaRun.
const unsigned int kLockSmb = VLIB_LOCK_SMB | VLIB_LOCK_EX_NB;                              // 0x46
const unsigned int kLockSamba = VLIB_LOCK_VEXOINFO | VLIB_LOCK_RC | VLIB_LOCK_SMB | VLIB_LOCK_EX_NB;  // 0x886
const int kSmbLockTimeout = 10;
const int kLineMax = 1024;
// Lookup lines longer than this come in pieces from fgets, each piece judged as its own line.
const int kAddrLineMax = 256;

// Writes to the state file since the process started: the join tells
// whether a step left a more precise reason than "Error System.".
int gStateWrites = 0;
// Backs the user and password pointers WINIGetAccount returns, so they stay valid only until its
// next call or until the reset hook zeroes the buffer.
char gAccount[kLineMax];
vexo::ResetHook gReset([] {
    gStateWrites = 0;
    memset(gAccount, 0, sizeof gAccount);
});

struct HashFree {
    void operator()(VLIBSZHASH* h) const { VLIBSzHashFree(h); }
};
using HashPtr = std::unique_ptr<VLIBSZHASH, HashFree>;
using FilePtr = std::unique_ptr<FILE, vexo::FileCloser>;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// stat follows links; like every file access here, the logical name is mapped through vexo::Path
// first.
bool Exists(const char* logical) {
    struct stat st;
    return stat(vexo::Path(logical).c_str(), &st) == 0;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

void StripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// A small file rewritten in place; a new one gets `mode`, and a private file
// is narrowed to it before anything is written.
bool WriteInPlace(const char* logical, const std::string& content, mode_t mode, bool forceMode = false) {
    // O_TRUNC empties an existing file at open, so a failed write leaves it short; mode applies
    // only on creation unless forceMode narrows an existing file too, before the first byte.
    // Success needs every byte written and an fsync.
    vexo::UniqueFd fd(open(vexo::Path(logical).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return false;
    if (forceMode && fchmod(fd.get(), mode) != 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t w = write(fd.get(), content.data() + done, content.size() - done);
        // A zero-byte write counts as failure so the loop cannot spin forever.
        if (w <= 0) return false;
        done += size_t(w);
    }
    return fsync(fd.get()) == 0;
}

// A file holding the join account: a private copy beside it (0600 before
// the first byte), renamed over it. A link planted at the name is replaced,
// never written through.
bool WriteSecret(const char* logical, const std::string& content) {
    vexo::RewriteFile rw(logical, vexo::RewriteFile::kUnique, 0600);
    rw.ForceMode(0600);
    if (!rw.Open()) return false;
    if (!rw.Write(content.data(), content.size())) return false;
    return rw.Commit() == vexo::RewriteFile::kOk;
}

// Copies a secret file in-process into a new file that is 0600 from its
// creation; neither name may be a link.
bool CopySecret(const char* from, const char* to) {
    // O_EXCL makes an existing target a failure, which is why WINIBackupFiles removes the old
    // backup first; a read error ends the loop with n < 0 and returns false.
    vexo::UniqueFd in(open(vexo::Path(from).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return false;
    vexo::UniqueFd out(
        open(vexo::Path(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(in.get(), buf, sizeof buf)) > 0) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.get(), buf + done, size_t(n - done));
            if (w <= 0) return false;
            done += w;
        }
    }
    return n == 0 && fsync(out.get()) == 0;
}

// Reads the whole file into *out; false when it cannot be opened or a read fails, with *out
// holding what was read so far.
bool ReadFile(const char* logical, std::string* out) {
    FilePtr in(fopen(vexo::Path(logical).c_str(), "re"));
    if (!in) return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in.get())) > 0) out->append(buf, n);
    return !ferror(in.get());
}

// Each element keeps its '\n' and the last may lack one: "a\nb" gives {"a\n", "b"}, and empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        else ++end;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// A line without its last two characters (a tool's ".\n" or "\r\n").
std::string CutTwo(const std::string& line) { return line.size() > 2 ? line.substr(0, line.size() - 2) : ""; }

// Runs a tool whose standard error the caller wants as its output: a shell
// line whose words are quoted and whose paths are mapped under the root.
int RunShellCapture(const std::string& line, std::string* out, const std::string* input,
                    const std::vector<std::string>& env) {
    vexo::RunOptions o;
    // /bin/sh runs unmapped, so mapping under the root is up to the caller, done with vexo::Path
    // and ShellWord on each word; the child calls VLIBFileLockCloseAll before the tool starts.
    o.argv = {"/bin/sh", "-c", line};
    o.mapProgram = false;
    o.captureOut = out;
    o.input = input;
    o.env = env;
    o.inChild = [] { VLIBFileLockCloseAll(); };
    return vexo::Run(o);
}

int RunArgv(std::vector<std::string> argv, std::string* out = nullptr, const std::vector<std::string>& env = {}) {
    vexo::RunOptions o;
    o.argv = std::move(argv);
    o.captureOut = out;
    o.env = env;
    o.inChild = [] { VLIBFileLockCloseAll(); };
    return vexo::Run(o);
}

int CopyFile(const char* from, const char* to) {
    // cp runs from argv without a shell; the shell-like text in the log is built only for the
    // message.
    const int r = RunArgv({kCp, "-f", vexo::Path(from), vexo::Path(to)});
    if (r != 0) {
        vexo::Log(LOG_ERR, "run system [%s] failed! return value is [%d]\n",
                  (std::string("/bin/cp -f \"") + from + "\" \"" + to + "\" > /dev/null 2>&1").c_str(), r);
        return Fail(VLIB_ERR_EXEC);
    }
    return 0;
}

bool SetHash(HashPtr& h, const char* key, const std::string& value) {
    // VLIBSzHashSetValue takes the table by address and may replace it, so ownership is released
    // for the call and taken back from whatever pointer it left.
    VLIBSZHASH* raw = h.release();
    const int r = VLIBSzHashSetValue(&raw, key, value.c_str());
    h.reset(raw);
    return r >= 0;
}

HashPtr ReadGlobal() {
    // Null when the table cannot be made or the global section cannot be read, so callers test the
    // pointer before use.
    HashPtr section(PshVLIBSzHashAlloc(1024));
    if (!section) return nullptr;
    VLIBSZHASH* raw = section.release();
    const int r = VLIBFileGetSection(SZF_SMB_CONF, "global", &raw);
    section.reset(raw);
    if (r < 0) return nullptr;
    return section;
}

// The smb.ads file the domain tools read; values with a line break are
// refused, they would add lines of their own.
int WriteSmbAds(const std::string& security, const std::string* workgroup, const std::string& realm) {
    if ((workgroup && HasLineBreak(*workgroup)) || HasLineBreak(realm)) return Fail(VLIB_ERR_BAD_PARAM);
    // Example: security "domain", workgroup "SALES" and realm "*" give
    // "[global]\nsecurity=domain\nworkgroup=SALES\nrealm=*\n"; an empty security or a null
    // workgroup leaves its line out.
    std::string text = "[global]\n";
    if (!security.empty()) text += "security=" + security + "\n";
    if (workgroup) text += "workgroup=" + *workgroup + "\n";
    text += "realm=" + realm + "\n";
    if (!WriteInPlace(SZF_SMB_ADS, text, 0644)) return Fail(VLIB_ERR_WRITE);
    return 0;
}

// Errors are ignored, as the file may already be gone.
void RemoveSmbAds() { unlink(vexo::Path(SZF_SMB_ADS).c_str()); }

// Addresses of a lookup file as a comma list: the text before the first ":"
// of each line that is a dotted IPv4 address.
int ReadAddressList(const char* file, char* buf, int cbBuf, const char* func, const char* openFmt,
                    const char* noneFmt) {
    if (!buf || cbBuf <= 0) return Fail(VLIB_ERR_BAD_PARAM);
    FilePtr in(fopen(vexo::Path(file).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, openFmt, func, __LINE__, file);
        return Fail(VLIB_ERR_OPEN);
    }
    std::string list;
    char line[kAddrLineMax];
    while (fgets(line, sizeof line, in.get())) {
        line[strcspn(line, ":\r\n")] = '\0';
        VLIBStrTrimSpace(line, nullptr);
        if (!line[0] || !BlVLIBIsHostIP(line)) continue;
        list += list.empty() ? line : std::string(",") + line;
    }
    if (list.empty()) {
        vexo::Log(LOG_ERR, noneFmt, func, __LINE__, file);
        return Fail(VLIB_ERR_NOT_FOUND);
    }
    if (list.size() >= size_t(cbBuf)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    memcpy(buf, list.c_str(), list.size() + 1);
    return 1;
}

int LookupTool(const char* what, const char* domain, const char* outFile) {
    // The tool's output is saved to outFile even when it fails, for ReadAddressList to parse; 1
    // needs both a zero exit and a good write, and an empty or null domain gives 0 without running
    // anything.
    if (!domain || !*domain) return 0;
    std::string out;
    const int r = RunArgv({kNet, "lookup", what, domain}, &out);
    if (!WriteInPlace(outFile, out, 0644)) return 0;
    return r == 0 ? 1 : 0;
}

// "key: value" or "key = value" of a tool's output file.
bool ReadToolKey(const char* file, const char* key, std::string* value) {
    std::string text;
    if (!ReadFile(file, &text)) return false;
    const size_t keyLen = strlen(key);
    // The first line whose key is followed by ':' or '=' wins: "  Realm: "EXAMPLE.COM"" gives
    // EXAMPLE.COM, while "Realms: X" does not match Realm.
    for (std::string line : Lines(text)) {
        StripLineEnd(line);
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, keyLen, key) != 0) continue;
        p += keyLen;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (p >= line.size() || (line[p] != ':' && line[p] != '=')) continue;
        ++p;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '"')) ++p;
        std::string v = line.substr(p);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '"')) v.pop_back();
        *value = v;
        return true;
    }
    return false;
}

std::string UpperName(const char* name) {
    // Empty on error or when the upper-cased name would not fit with its terminator.
    std::vector<char> out(VEXO_WIN_NAME_MAX, '\0');
    const int r = VLIBUnicodeUTF8StrUpper(name, out.data(), VEXO_WIN_NAME_MAX);
    if (r < 0 || r >= VEXO_WIN_NAME_MAX) return std::string();
    return out.data();
}

// A name cut to its first `n` code points.
std::string CutChars(const std::string& s, int n) {
    // A null from the library keeps the whole string.
    const char* end = SzVLIBUnicodeUTF8StrNthChar(s.c_str(), n);
    return end ? s.substr(0, size_t(end - s.c_str())) : s;
}

}  // namespace

extern "C" {

// ---- State file --------------------------------------------------------------------------------

int ErrWINIState1Set(const char* szKey, const char* szValue) {
    if (!szKey || !szValue) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // Counted before any check, even when the write then fails, so VEXOWinJoin1 can tell that
        // a step tried to leave its own reason.
        ++gStateWrites;
        // Emptying the file first means it only ever holds the last key written, which
        // ErrWINIState1Get reads as its first line.
        if (!WriteInPlace(SZF_WINLOCK_STATE, "", 0644)) {
            vexo::Log(LOG_ERR, "%s(%d) open %s failed", __FUNCTION__, __LINE__, SZF_WINLOCK_STATE);
            return Fail(VLIB_ERR_OPEN);
        }
        // A tool's message is one line of the state file.
        std::string value = szValue;
        // ErrWINIState1Get reads a single line, so line breaks in a tool's message become spaces.
        for (char& c : value)
            if (c == '\n' || c == '\r') c = ' ';
        return VLIBFileSetKeyValue(SZF_WINLOCK_STATE, szKey, value.c_str(), kStateFormat) < 0 ? -1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int ErrWINIState1Get(char* szKey, int cbKey, char* szValue, int cbValue) {
    if (!szKey || !szValue || cbKey <= 0 || cbValue <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    FilePtr in(fopen(vexo::Path(SZF_WINLOCK_STATE).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, "%s(%d) open %s failed", __FUNCTION__, __LINE__, SZF_WINLOCK_STATE);
        return Fail(VLIB_ERR_OPEN);
    }
    char line[kLineMax];
    // Only the first line is read and split at its first '=': "WINIWorkgroup=Can't get domain
    // workgroup." gives that key and value; a line without '=' is an ACCOUNT_FORMAT error.
    if (!fgets(line, sizeof line, in.get())) {
        vexo::Log(LOG_ERR, "%s(%d) read %s failed", __FUNCTION__, __LINE__, SZF_WINLOCK_STATE);
        return Fail(VLIB_ERR_READ);
    }
    line[strcspn(line, "\r\n")] = '\0';
    char* eq = strchr(line, '=');
    if (!eq) {
        vexo::Log(LOG_ERR, "%s(%d) %s type error", __FUNCTION__, __LINE__, SZF_WINLOCK_STATE);
        return Fail(VLIB_ERR_ACCOUNT_FORMAT);
    }
    *eq = '\0';
    if (strlen(line) >= size_t(cbKey) || strlen(eq + 1) >= size_t(cbValue)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    strcpy(szKey, line);
    strcpy(szValue, eq + 1);
    return 0;
}

// ---- Settings ------------------------------------------------------------------------------------

int VEXOWinSetDomainJoined(const void* pJoined) {
    // Only whether the pointer is null matters; what it points to is never read.
    return VEXOINFOSetKeyValue(SZK_DOMAIN_JOINED, pJoined ? "yes" : "no");
}

int VEXOWinConfKDCSet(const char* szIP) {
    if (!szIP) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        // Stored cut to 14 characters, which the 16-byte buffer of VEXOWinConfKDCGet always holds.
        return VEXOINFOSetKeyValue(SZK_KDC_IP, std::string(szIP).substr(0, 14).c_str());
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOWinConfKDCGet(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    char value[16] = "";
    if (VLIBFileGetKeyValue(kVexoInfo, SZK_KDC_IP, value, sizeof value, 0) < 0) return -1;
    // A value longer than the caller's buffer is cut to cbBuf - 1 characters without error; the
    // copied length is returned.
    const int len = std::min(int(strlen(value)), cbBuf - 1);
    memcpy(szBuf, value, size_t(len));
    szBuf[len] = '\0';
    return len;
}

int VEXOWinTestJoin(const void* pAds) {
    char joined[16] = "";
    // Joined means the stored key is exactly "yes"; then a non-null pAds tests with "net ads", a
    // null one with "net rpc", and only a zero exit gives 0.
    if (VLIBFileGetKeyValue(kVexoInfo, SZK_DOMAIN_JOINED, joined, sizeof joined, 0) <= 0 ||
        strcmp(joined, "yes") != 0)
        return -1;
    try {
        return RunArgv({kNet, pAds ? "ads" : "rpc", "testjoin"}) == 0 ? 0 : -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOWinDelMachineAcc(const VEXOWINJOIN* pReq, const char* szConf) {
    if (!szConf) return Fail(VLIB_ERR_BAD_PARAM);
    char security[16] = "";
    if (VLIBFileGetKeyValue(szConf, "security", security, sizeof security, 0) < 0) return -1;
    // Only ADS membership is left here: "domain" returns 1 with nothing run, and any other
    // security, an absent key included, returns 0.
    if (strcmp(security, "ads") != 0) return strcmp(security, "domain") == 0 ? 1 : 0;
    if (!pReq || !pReq->szUser || !pReq->szPassword) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        // The password reaches the tool in its environment, never its argv.
        if (RunArgv({kNet, "ads", "leave", "-U", pReq->szUser, "-s", vexo::Path(szConf)}, nullptr,
                    {std::string("PASSWD=") + pReq->szPassword}) == 0)
            return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    vexo::Log(LOG_ERR, "%s(%d) ads leave fail", __FUNCTION__, __LINE__);
    return Fail(VLIB_ERR_EXEC);
}

// ---- Mode and names ------------------------------------------------------------------------------

int WINIQuery1(char* szBuf, int cbBuf, int* pDomainMode) {
    if (!szBuf || cbBuf <= 0 || !pDomainMode) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        HashPtr global = ReadGlobal();
        if (!global) {
            vexo::Log(LOG_ERR, "VLIBFileGetSection failed [%X]!!", VLIBErrGet());
            return -1;
        }
        const char* security = SzVLIBSzHashGetValue(global.get(), "security");
        if (!security) {
            vexo::Log(LOG_ERR, "key [security] not found or error!!");
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        // ADS reports the realm and any other security the workgroup; domain mode is 1 for "ads"
        // and "domain" and 0 otherwise, such as for "user".
        const bool ads = strcmp(security, "ads") == 0;
        const char* key = ads ? "realm" : "workgroup";
        const char* value = SzVLIBSzHashGetValue(global.get(), key);
        if (!value) {
            vexo::Log(LOG_ERR, "key [%s] not found or error!!", key);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        if (strlen(value) >= size_t(cbBuf)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        strcpy(szBuf, value);
        *pDomainMode = ads || strcmp(security, "domain") == 0 ? 1 : 0;
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int IsDomainUG(const char* szName) {
    char name[VEXO_WIN_NAME_MAX];
    int domainMode = 0;
    if (WINIQuery1(name, sizeof name, &domainMode) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) WINIQuery1 fail\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // 2 marks a name that is not a local account while in domain mode; a null name, workgroup mode
    // or a local account give 1.
    return domainMode == 1 && szName && !PpwVLIBGetLocalPwNam(szName) ? 2 : 1;
}

int BlWINISecurityIsADS(void) {
    try {
        HashPtr global = ReadGlobal();
        // Any failure, an exception included, reads as not ADS.
        const char* security = global ? SzVLIBSzHashGetValue(global.get(), "security") : nullptr;
        return security && strcmp(security, "ads") == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int WINICheckName(const char* szName) {
    if (!szName) return Fail(VLIB_ERR_BAD_PARAM);
    // -1 when the name holds any of these characters; no VLIBErr code is set then.
    return strpbrk(szName, ";=\"><*+:\\|?,") ? -1 : 0;
}

char* WINIMapNameList(const char* szList, VLIBSZHASH* pshUsers, VLIBSZHASH* pshGroups) {
    if (!szList) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    try {
        std::string out;
        const std::string list = szList;
        size_t pos = 0;
        bool first = true;
        // Items are mapped one by one and empty items kept, so "alice,,@staff" keeps its two
        // commas; pos may equal the size, so a trailing comma keeps a trailing empty item. Group
        // lookups keep the leading '@' in the key, and an unmapped item or a null table leaves the
        // item as it is.
        while (!list.empty() && pos <= list.size()) {
            size_t end = list.find(',', pos);
            if (end == std::string::npos) end = list.size();
            const std::string item = list.substr(pos, end - pos);
            VLIBSZHASH* table = !item.empty() && item[0] == '@' ? pshGroups : pshUsers;
            const char* mapped = table ? SzVLIBSzHashGetValue(table, item.c_str()) : nullptr;
            if (!first) out += ',';
            out += mapped ? mapped : item;
            first = false;
            pos = end + 1;
        }
        // The caller owns the strdup copy and must release it with free().
        char* result = strdup(out.c_str());
        if (!result) VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return result;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}

// ---- Domain data ---------------------------------------------------------------------------------

int VEXOWinGetDomainUG(int kind) {
    // kind 0 refreshes the user list and 1 the group list; anything else is BAD_PARAM.
    if (kind < 0 || kind > 1) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter\n", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        const char* list = kind == 0 ? SZF_DOMAIN_USER : SZF_DOMAIN_GROUP;
        // wbinfo output goes to a .tmp file that is moved over the list only on success, so a
        // failed query keeps the previous list.
        const std::string tmp = std::string(list) + ".tmp";
        std::string out;
        if (RunArgv({kWbinfo, kind == 0 ? "-u" : "-g"}, &out) != 0 || !WriteInPlace(tmp.c_str(), out, 0644)) {
            unlink(vexo::Path(tmp).c_str());
            vexo::Log(LOG_ERR, "%s(%d) get domain user or group fail\n", __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_EXEC);
        }
        if (RunArgv({kMv, vexo::Path(tmp), vexo::Path(list)}) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) mv domain user/group file fail\n", __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_RENAME);
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Refreshes the domain user and group list files from wbinfo; for ADS (blAds nonzero) szName must
// hold the realm.
int WINIGetNTData(const VEXOWINJOIN* pReq, int blAds) {
    if (!pReq || (blAds && !pReq->szName)) return Fail(VLIB_ERR_BAD_PARAM);
    int result = 0;
    try {
        // The ADS realm goes into smb.ads before the lists are fetched; the file is removed again
        // at the end.
        if (blAds && WriteSmbAds("ads", nullptr, pReq->szName) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) can't open smb.ads\n", __FUNCTION__, __LINE__);
            RemoveSmbAds();
            return -1;
        }
        const struct { const char* flag; const char* file; int code2; const char* what; } lists[] = {
            {"-u", SZF_DOMAIN_USER, VLIB_ERR_NO_FREE_UID, "user"},
            {"-g", SZF_DOMAIN_GROUP, VLIB_ERR_NO_FREE_GID, "group"},
        };
        for (const auto& l : lists) {
            std::string out;
            const int r = RunArgv({kWbinfo, l.flag}, &out);
            // Each list file is rewritten with the output even when the tool fails; users come
            // first, and a failure stops before the group list.
            const bool written = WriteInPlace(l.file, out, 0644);
            if (r == 0 && written) continue;
            if (blAds) {
                vexo::Log(LOG_ERR, "%s(%d) %s failed\n", __FUNCTION__, __LINE__,
                          (std::string(kWbinfo) + " " + l.flag).c_str());
                VLIBErrSet(VLIB_ERR_UNICODE);
            } else {
                // The status as the shell reports it: exit code times 256.
                const int status = r < 0 ? r : r * 256;
                vexo::Log(LOG_ERR, "%s(%d) net rpc %s failed (%d)\n", __FUNCTION__, __LINE__, l.what, status);
                VLIBErrSet(status == 256 ? VLIB_ERR_PDC_ADDRESS : status == 512 ? l.code2 : VLIB_ERR_UNICODE);
            }
            result = -1;
            break;
        }
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        result = -1;
    }
    RemoveSmbAds();
    return result;
}

int VEXOWinISearchLDAP(const char* szDomain) {
    try {
        vexo::Log(LOG_INFO, "%s(%d) %s lookup ldap %s", __FUNCTION__, __LINE__, kNet, szDomain ? szDomain : "");
        // Success leaves the lookup output in SZF_DOMAIN_KDC_IP, which VEXOWinIGetKDCIP parses.
        if (LookupTool("ldap", szDomain, SZF_DOMAIN_KDC_IP) == 1) {
            vexo::Log(LOG_INFO, "%s(%d) net lookup ldap success.", __FUNCTION__, __LINE__);
            return 1;
        }
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    }
    vexo::Log(LOG_ERR, "%s(%d) net lookup ldap fail.", __FUNCTION__, __LINE__);
    return 0;
}

int VEXOWinISearchDC(const char* szDomain) {
    try {
        // 1 when the dc lookup ran cleanly and its output reached SZF_DOMAIN_PDC_IP, read back by
        // VEXOWinIGetPDCIP.
        return LookupTool("dc", szDomain, SZF_DOMAIN_PDC_IP);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

int VEXOWinIGetKDCIP(char* szBuf, int cbBuf) {
    try {
        return ReadAddressList(SZF_DOMAIN_KDC_IP, szBuf, cbBuf, __FUNCTION__, "%s(%d) open %s failed",
                               "%s(%d) got file %s but missing kdc ip");
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOWinIGetPDCIP(char* szBuf, int cbBuf) {
    try {
        return ReadAddressList(SZF_DOMAIN_PDC_IP, szBuf, cbBuf, __FUNCTION__, "%s(%d) open %s fail",
                               "%s(%d) get pdc ip fail (%s)");
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int WINIReadADSWorkgroup(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf <= 0) return Fail(VLIB_ERR_BAD_PARAM);
    FilePtr in(fopen(vexo::Path(SZF_DOMAIN_WORKGROUP).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, "can't open workgroup file (2)\n");
        return Fail(VLIB_ERR_UNICODE);
    }
    char line[kLineMax];
    if (!fgets(line, sizeof line, in.get())) {
        vexo::Log(LOG_ERR, "%s(%d) can't get workgroup information\n", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_READ);
    }
    line[strcspn(line, "\r\n")] = '\0';
    // WINIWorkgroup writes the file as "Workgroup: NAME"; the text after the first blank, "NAME",
    // is the result.
    const char* blank = strchr(line, ' ');
    if (!blank) {
        vexo::Log(LOG_ERR, "%s(%d) get workgroup fail\n", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_ACCOUNT_FORMAT);
    }
    const char* name = blank + 1;
    if (!*name) {
        vexo::Log(LOG_ERR, "can't get workgroup name from file (1)\n");
        return Fail(VLIB_ERR_UNICODE);
    }
    if (strlen(name) >= size_t(cbBuf)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    strcpy(szBuf, name);
    return 0;
}

// ---- Join steps ----------------------------------------------------------------------------------

int WINIBackupFiles(void) {
    static const char* const kOld[] = {SZF_SMB_CONF_BAK, SZD_WIN_PRIVATE "/workgroup.bak",
                                       SZD_WIN_PRIVATE "/domain_user.bak", SZD_WIN_PRIVATE "/domain_group.bak",
                                       SZD_WIN_PRIVATE "/domain_group_member.bak", SZF_DOMAIN_ACCOUNT_BAK};
    try {
        // Old backups go first: CopySecret refuses an existing target, and WINIRestoreFiles takes
        // a missing backup to mean the file did not exist.
        for (const char* f : kOld) unlink(vexo::Path(f).c_str());
        // smb.conf must be copied; the domain files are copied only if present, and the account
        // file through CopySecret so its copy is never readable by others.
        if (CopyFile(SZF_SMB_CONF, SZF_SMB_CONF_BAK) < 0) return -1;
        static const char* const kOptional[] = {SZF_DOMAIN_WORKGROUP, SZF_DOMAIN_USER, SZF_DOMAIN_GROUP,
                                                SZF_DOMAIN_GROUP_MEMBER};
        for (const char* f : kOptional)
            if (Exists(f) && CopyFile(f, (std::string(f) + ".bak").c_str()) < 0) return -1;
        if (Exists(SZF_DOMAIN_ACCOUNT) && !CopySecret(SZF_DOMAIN_ACCOUNT, SZF_DOMAIN_ACCOUNT_BAK)) {
            vexo::Log(LOG_ERR, "%s(%d) backup of %s failed", __FUNCTION__, __LINE__, SZF_DOMAIN_ACCOUNT);
            return Fail(VLIB_ERR_WRITE);
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Undoes a failed join from the .bak files WINIBackupFiles left.
int WINIRestoreFiles(void) {
    int result = 0;
    try {
        // Each restore is a rename, so the backups are used up; a failed rename marks the result
        // -1 but the other files are still handled.
        if (Exists(SZF_SMB_CONF_BAK) && VLIBSysRename(SZF_SMB_CONF_BAK, SZF_SMB_CONF) < 0) result = -1;
        const struct { std::string file, bak; } pairs[] = {
            {SZF_DOMAIN_WORKGROUP, SZF_DOMAIN_WORKGROUP ".bak"},
            {SZF_DOMAIN_USER, SZF_DOMAIN_USER ".bak"},
            {SZF_DOMAIN_GROUP, SZF_DOMAIN_GROUP ".bak"},
            {SZF_DOMAIN_GROUP_MEMBER, SZF_DOMAIN_GROUP_MEMBER ".bak"},
            {SZF_DOMAIN_ACCOUNT, SZF_DOMAIN_ACCOUNT_BAK},
        };
        for (const auto& p : pairs) {
            if (Exists(p.bak.c_str())) {
                if (VLIBSysRename(p.bak.c_str(), p.file.c_str()) < 0) result = -1;
            } else {
                // No backup: the file did not exist before the join.
                unlink(vexo::Path(p.file).c_str());
            }
        }
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    return result;
}

// Finds the domain workgroup among the names registered at szAddress, saves it for
// WINIReadADSWorkgroup and copies it to szOut.
int WINIWorkgroup(char* szOut, int cbOut, const char* szAddress) {
    if (!szOut || cbOut <= 0 || !szAddress) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::string out;
        // Only a negative run result fails here; a tool that exits nonzero still has its output
        // searched.
        if (RunArgv({kNmblookup, "-A", szAddress}, &out) < 0) {
            ErrWINIState1Set("WINIWorkgroup", kErrSystem);
            return Fail(VLIB_ERR_EXEC);
        }
        std::string name;
        for (const std::string& line : Lines(out)) {
            // The name is the first word after the line's first character, so "\tSALES  #1c$ -
            // #GROUP$" gives "SALES"; the INet~Services entry is passed over.
            if (line.find("#1c$ - #GROUP$") == std::string::npos || line.size() < 2) continue;
            const std::string cand = line.substr(1, line.find_first_of(" \t\r\n", 1) - 1);
            if (cand.empty() || cand == "INet~Services") continue;
            name = cand;
            break;
        }
        if (name.empty()) {
            ErrWINIState1Set("WINIWorkgroup", "Can't get domain workgroup.");
            vexo::Log(LOG_ERR, "didn't find real workgroup!! cmd:%s -A %s 2>/dev/null", kNmblookup, szAddress);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        // The file is written before the size check, so a too-small buffer still leaves the
        // workgroup saved for WINIReadADSWorkgroup.
        if (!WriteInPlace(SZF_DOMAIN_WORKGROUP, "Workgroup: " + name + "\n", 0644)) {
            vexo::Log(LOG_ERR, "%s(%d) failed to write %s", __FUNCTION__, __LINE__, SZF_DOMAIN_WORKGROUP);
            ErrWINIState1Set("WINIWorkgroup", kErrSystem);
            return Fail(VLIB_ERR_WRITE);
        }
        vexo::Log(LOG_INFO, "get domain workgroup:%s", name.c_str());
        if (name.size() >= size_t(cbOut)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        strcpy(szOut, name.c_str());
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Asks the domain for its ADS info and may replace pReq->szName with the realm the domain reports.
int WINIGetRealm(VEXOWINJOIN* pReq) {
    if (!pReq || !pReq->szName) return Fail(VLIB_ERR_BAD_PARAM);
    int result = 0;
    try {
        std::vector<std::string> argv;
        // With an explicit KDC the workgroup found from it names the domain (-w); otherwise the
        // domain name is passed as the server (-S).
        if (pReq->szKDC && *pReq->szKDC) {
            char wg[kLineMax];
            if (WINIReadADSWorkgroup(wg, sizeof wg) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) Failed to read workgroup", __FUNCTION__, __LINE__);
                ErrWINIState1Set("WINIGetRealm", kErrSystem);
                return -1;
            }
            argv = {kNet, "ads", "info", "-w", wg};
        } else {
            argv = {kNet, "ads", "info", "-S", pReq->szName};
        }
        std::string out;
        const int r = RunArgv(argv, &out);
        // The output is saved whatever the exit status, for WinIAdjustTime to read its Server_time
        // later.
        WriteInPlace(SZF_DOMAIN_ADSINFO, out, 0644);
        std::string realm;
        if (r != 0) {
            vexo::Log(LOG_ERR, "%s(%d) can't get ads info, error is [%d]", __FUNCTION__, __LINE__, r);
            result = Fail(VLIB_ERR_EXEC);
        } else if (!Exists(SZF_DOMAIN_ADSINFO)) {
            vexo::Log(LOG_ERR, "%s(%d) can't open file adsinfo, error is [%d]", __FUNCTION__, __LINE__, errno);
            result = Fail(VLIB_ERR_OPEN);
        } else if (ReadToolKey(SZF_DOMAIN_ADSINFO, "Realm", &realm) && !realm.empty() &&
                   strcasecmp(realm.c_str(), pReq->szName) != 0 && realm.size() < VEXO_WIN_NAME_MAX &&
                   !HasLineBreak(realm)) {
            vexo::Log(LOG_INFO, "write realm = %s", realm.c_str());
            strcpy(pReq->szName, realm.c_str());
        }
    } catch (...) {
        result = Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    RemoveSmbAds();
    return result;
}

// Writes krb5.conf for the realm in pReq->szName with the given KDC list or, without one, the
// addresses VEXOWinISearchLDAP saved; success returns 1.
int VEXOWinICreateKrb5Conf(const VEXOWINJOIN* pReq) {
    if (!pReq || !pReq->szName || HasLineBreak(pReq->szName)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::string list;
        if (pReq->szKDC && *pReq->szKDC) {
            list = pReq->szKDC;
        } else {
            char buf[kLineMax];
            if (VEXOWinIGetKDCIP(buf, sizeof buf) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) can't get kdc ip %s\n", __FUNCTION__, __LINE__, pReq->szName);
                return -1;
            }
            list = buf;
        }
        if (HasLineBreak(list)) return Fail(VLIB_ERR_BAD_PARAM);
        const std::string realm = pReq->szName;
        std::string text = "[libdefaults]\n\tdefault_realm = " + realm + "\n\n[realms]\n\t" + realm + " = {\n";
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t end = list.find(',', pos);
            if (end == std::string::npos) end = list.size();
            if (end > pos) text += "\tkdc = " + list.substr(pos, end - pos) + "\n";
            pos = end + 1;
        }
        text += "\t}\n";
        if (!WriteInPlace(SZF_KRB5_CONF, text, 0644)) return Fail(VLIB_ERR_OPEN);
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int WinIAdjustTime(void) {
    try {
        std::string value;
        // Server_time comes from the adsinfo file WINIGetRealm saved; it must be a positive
        // decimal count of seconds shorter than 32 characters.
        if (!ReadToolKey(SZF_DOMAIN_ADSINFO, "Server_time", &value) || value.empty() || value.size() >= 32) {
            vexo::Log(LOG_ERR, "%s(%d) get Server_time fail\n", __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        char* end = nullptr;
        const long long seconds = strtoll(value.c_str(), &end, 10);
        // The system clock is set first and the RTC after it; both must succeed.
        if (end == value.c_str() || seconds <= 0 || vexo::plat::SetSystemTime(time_t(seconds)) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) set time fail\n", __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_SYSCALL);
        }
        if (VEXOTimeSetRTC(time_t(seconds)) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) set rtc time fail\n", __FUNCTION__, __LINE__);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Prepares and runs a Kerberos login: krb5.conf, then the clock, then kinit; each failure leaves a
// state message.
int WINIDoKrb5Login(const VEXOWINJOIN* pReq) {
    if (!pReq || !pReq->szName || !pReq->szUser || !pReq->szPassword) return Fail(VLIB_ERR_BAD_PARAM);
    if (VEXOWinICreateKrb5Conf(pReq) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) can't create krb5 conf", __FUNCTION__, __LINE__);
        ErrWINIState1Set(__FUNCTION__, kErrSystem);
        return -1;
    }
    // kinit runs only after the local clock is taken from the server, since Kerberos refuses
    // tickets across a large clock difference.
    if (WinIAdjustTime() < 0) {
        vexo::Log(LOG_ERR, "%s(%d) can't adjust system time\n", __FUNCTION__, __LINE__);
        ErrWINIState1Set(__FUNCTION__, kErrSystem);
        return -1;
    }
    try {
        // The password on the tool's standard input; its error output is
        // what the caller judges.
        const std::string line = "exec " + vexo::ShellWord(vexo::Path(kKinit)) + " " +
                                 vexo::ShellWord(std::string(pReq->szUser) + "@" + pReq->szName) +
                                 " 2>&1 1>/dev/null";
        // In "2>&1 1>/dev/null" the order matters: standard error first joins the captured pipe,
        // then standard output alone goes to /dev/null, so only kinit's messages come back.
        const std::string input = std::string(pReq->szPassword) + "\n";
        std::string err;
        if (RunShellCapture(line, &err, &input, {}) < 0) {
            ErrWINIState1Set(__FUNCTION__, kErrSystem);
            return Fail(VLIB_ERR_EXEC);
        }
        const std::vector<std::string> lines = Lines(err);
        // Any error output at all counts as failure; its first line, less its last two characters,
        // becomes the state message.
        if (!lines.empty()) {
            const std::string msg = CutTwo(lines.front());
            vexo::Log(LOG_ERR, "%s(%d) kinit failed %s", __FUNCTION__, __LINE__, msg.c_str());
            ErrWINIState1Set(__FUNCTION__, msg.c_str());
            return Fail(VLIB_ERR_EXEC);
        }
        vexo::Log(LOG_INFO, "kinit success");
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Joins with net ads join (blAds nonzero) or net rpc join; 0 only when the tool's output shows the
// expected success text.
int WINICheckAndJoinDomain(const VEXOWINJOIN* pReq, int blAds) {
    if (!pReq || !pReq->szName || (!blAds && (!pReq->szUser || !pReq->szPassword))) return Fail(VLIB_ERR_BAD_PARAM);
    const char* const func = __FUNCTION__;
    int result = -1;
    try {
        const std::string name = pReq->szName;
        std::string out;
        bool joined = false;
        if (blAds) {
            char wg[kLineMax];
            if (WINIReadADSWorkgroup(wg, sizeof wg) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) Failed to read workgroup", func, __LINE__);
                ErrWINIState1Set(func, kErrSystem);
                RemoveSmbAds();
                return -1;
            }
            const std::string workgroup = wg;
            if (WriteSmbAds("ads", &workgroup, name) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) write smb.ads fail", func, __LINE__);
                ErrWINIState1Set(func, kErrSystem);
                RemoveSmbAds();
                return -1;
            }
            char host[256] = "";
            if (vexo::plat::GetHostname(host, sizeof host - 1) != 0) {
                vexo::Log(LOG_ERR, "%s(%d) get host name fail", func, __LINE__);
                ErrWINIState1Set(func, kErrSystem);
                RemoveSmbAds();
                return Fail(VLIB_ERR_SYSCALL);
            }
            const std::string upper = UpperName(host);
            // An empty result from a non-empty host name means the upper-casing failed.
            if (upper.empty() && host[0]) {
                vexo::Log(LOG_ERR, "%s(%d) string upper hostname fail", func, __LINE__);
                ErrWINIState1Set(func, kErrSystem);
                RemoveSmbAds();
                return -1;
            }
            // Example: host nas1 and realm EXAMPLE.COM expect "Joined 'NAS1' to realm
            // 'EXAMPLE.COM'".
            const std::string expected = "Joined '" + upper + "' to realm '" + name + "'";
            // A negative run result fails at once; otherwise the exit status is not checked and
            // the output decides.
            if (RunArgv({kNet, "ads", "join", "-s", vexo::Path(SZF_SMB_ADS)}, &out) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) :%s fail", func, __LINE__, "net ads join");
                ErrWINIState1Set(func, kErrSystem);
            } else {
                joined = true;  // the end of the output without another line
                // "Using short domain name" lines are skipped; the first other line must hold the
                // expected text, else it becomes the state message and the join fails.
                for (const std::string& line : Lines(out)) {
                    if (line.find("Using short domain name") != std::string::npos) continue;
                    if (line.find(expected) != std::string::npos) break;
                    std::string msg = line;
                    StripLineEnd(msg);
                    ErrWINIState1Set(func, msg.c_str());
                    joined = false;
                    break;
                }
                if (joined) vexo::Log(LOG_INFO, "joined domain");
            }
        } else {
            // NT join: smb.ads gets security=domain, the domain name as workgroup and the realm
            // "*".
            if (WriteSmbAds("domain", &name, "*") < 0) {
                vexo::Log(LOG_ERR, "%s(%d) can't open smb.ads\n", func, __LINE__);
                ErrWINIState1Set(func, kErrSystem);
                RemoveSmbAds();
                return -1;
            }
            // The password goes through the tool's environment, not its
            // account argument where ps would show it.
            const std::string line = "exec " + vexo::ShellWord(vexo::Path(kNet)) + " rpc join -U " +
                                     vexo::ShellWord(pReq->szUser) + " -s " +
                                     vexo::ShellWord(vexo::Path(SZF_SMB_ADS)) + " 2>&1";
            if (RunShellCapture(line, &out, nullptr, {std::string("PASSWD=") + pReq->szPassword}) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) %s failed", func, __LINE__, "net rpc join");
                ErrWINIState1Set(func, kErrSystem);
            } else {
                const std::string expected = "Joined domain " + name;
                std::string msg;
                for (const std::string& l : Lines(out)) {
                    if (l.find(expected) != std::string::npos) {
                        joined = true;
                        break;
                    }
                    // Lines before the success line are joined, each less its last two characters
                    // and followed by ".", into the message saved when the join fails.
                    msg += CutTwo(l) + ".";
                }
                if (!joined) {
                    vexo::Log(LOG_ERR, "%s(%d) rpc join failed", func, __LINE__);
                    ErrWINIState1Set(func, msg.c_str());
                }
            }
        }
        result = joined ? 0 : -1;
        if (!joined) VLIBErrSet(VLIB_ERR_EXEC);
    } catch (...) {
        result = Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    RemoveSmbAds();
    return result;
}

int WINISetSambaRun(int blOn) {
    vexo::FileLock lock(kLockSamba, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    if (VEXOINFOSetKeyValue(SZK_RUNSAMBA, blOn ? "yes" : "no") < 0) return -1;
    // 2 asks the service call to start SMB and 1 to stop it; the result must be non-negative and
    // include the SMB bit, else EXEC. Success returns 1.
    const int done = VEXONetService(VEXO_SRV_RES_SMB, blOn ? 2 : 1);
    if (done < 0 || !(done & VEXO_SRV_RES_SMB)) return Fail(VLIB_ERR_EXEC);
    return 1;
}

int VEXOWinWinbindd(int blStart) {
    if (blStart) {
        // Starting runs winbindd -D and stopping kills it by name; either way the matching
        // nsswitch file is then copied over SZF_NSSWITCH.
        if (VLIBSysExec(kWinbindd, "-D", nullptr, nullptr, nullptr) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) %s fail\n", __FUNCTION__, __LINE__, kWinbindd);
            return Fail(VLIB_ERR_EXEC);
        }
    } else if (VLIBPsKillByName("winbindd", 0) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) stop winbindd fail\n", __FUNCTION__, __LINE__);
        return -1;
    }
    try {
        RunArgv({kCp, vexo::Path(blStart ? SZF_NSSWITCH_DOMAIN : SZF_NSSWITCH_WORKGROUP), vexo::Path(SZF_NSSWITCH)});
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    return 0;
}

// Rewrites the global section of smb.conf for the mode in pReq->nMode while holding the smb lock;
// 0 on success.
int ErrWINISmbConfModify1(const VEXOWINJOIN* pReq, int blAds) {
    if (!pReq || !pReq->szName) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(kLockSmb, kSmbLockTimeout);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d) lock file failed\n", __FUNCTION__, __LINE__);
        return -1;
    }
    try {
        char current[VEXO_WIN_NAME_MAX];
        int wasDomain = 0;
        // The current mode decides the workgroup-mode case below: leaving domain mode sets
        // security to user, and clears the realm only if it was ADS.
        if (WINIQuery1(current, sizeof current, &wasDomain) < 0) return -1;
        const bool wasAds = BlWINISecurityIsADS() == 1;
        HashPtr global = ReadGlobal();
        if (!global || WINIRemoveCommentKeys(global.get()) < 0) return -1;
        std::string workgroup = pReq->szName;
        bool ok = true;
        // nMode 1 means domain: realm is the name for ADS and empty for NT, and an ADS workgroup
        // comes from the workgroup file rather than from the realm.
        if (pReq->nMode == 1) {
            ok = SetHash(global, "realm", blAds ? pReq->szName : "") &&
                 SetHash(global, "security", blAds ? "ads" : "domain");
            if (blAds) {
                char wg[kLineMax];
                if (WINIReadADSWorkgroup(wg, sizeof wg) < 0) return -1;
                workgroup = wg;
            }
        } else if (wasDomain) {
            if (wasAds) ok = SetHash(global, "realm", "");
            ok = ok && SetHash(global, "security", "user");
        }
        // A failed hash update reports OUT_OF_MEMORY and a workgroup with a line break BAD_PARAM;
        // the workgroup key is set in every mode.
        if (!ok || HasLineBreak(workgroup)) return Fail(ok ? VLIB_ERR_BAD_PARAM : VLIB_ERR_OUT_OF_MEMORY);
        vexo::Log(LOG_INFO, "%s(%d) set hash workgroup to %s", __FUNCTION__, __LINE__, workgroup.c_str());
        if (!SetHash(global, "workgroup", workgroup)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        if (ErrVLIBFileSetSection(SZF_SMB_CONF, "global", nullptr, global.get(), kSectionFormat) < 0) {
            if (VLIBErrGet() == VLIB_ERR_NOT_FOUND)
                vexo::Log(LOG_ERR, "(%d) ErrVLIBFileSetSection error [no glbal section]!!", __LINE__);
            else
                vexo::Log(LOG_ERR, "(%d) ErrVLIBFileSetSection failed [%X]!!", __LINE__, VLIBErrGet());
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int WINISetAccount(const VEXOWINJOIN* pReq) {
    if (!pReq || !pReq->szUser || !pReq->szPassword) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        // Stored as one line "user%password"; WINIGetAccount splits at the first '%', so any later
        // '%' stays in the password.
        if (!WriteSecret(SZF_DOMAIN_ACCOUNT, std::string(pReq->szUser) + "%" + pReq->szPassword)) {
            vexo::Log(LOG_ERR, "%s(%d) write account to %s fail", __FUNCTION__, __LINE__, SZF_DOMAIN_ACCOUNT);
            return Fail(VLIB_ERR_WRITE);
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int WINIGetAccount(VEXOWINJOIN* pReq) {
    if (!pReq) return Fail(VLIB_ERR_BAD_PARAM);
    FilePtr in(fopen(vexo::Path(SZF_DOMAIN_ACCOUNT).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, "%s(%d) open %s fail", __FUNCTION__, __LINE__, SZF_DOMAIN_ACCOUNT);
        return Fail(VLIB_ERR_OPEN);
    }
    // Cleared before reading so nothing of an earlier account is left behind the new one.
    memset(gAccount, 0, sizeof gAccount);
    char* sep = nullptr;
    if (fgets(gAccount, sizeof gAccount, in.get())) {
        gAccount[strcspn(gAccount, "\r\n")] = '\0';
        sep = strchr(gAccount, '%');
    }
    if (!sep) {
        vexo::Log(LOG_ERR, "%s(%d) get account fail", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_ACCOUNT_FORMAT);
    }
    *sep = '\0';
    // Both pointers point into gAccount, so the next call or the reset hook changes what they
    // show.
    pReq->szUser = gAccount;
    pReq->szPassword = sep + 1;
    return 0;
}

// Writes security, realm and workgroup from pRecord into the global section of smb.conf after
// WINIRemoveCommentKeys runs on it.
int WINISetGlobalAuth(const void* pEnable, const VEXOWINGLOBALAUTH* pRecord) {
    // A null pEnable is a no-op returning 0; success returns 1.
    if (!pEnable) return 0;
    if (!pRecord) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::FileLock lock(kLockSmb, kSmbLockTimeout);
    if (!lock.Held()) return -1;
    try {
        HashPtr global = ReadGlobal();
        // The record's arrays may be full with no terminator, so each length is bounded by its
        // array size.
        const std::string security(pRecord->szSecurity, strnlen(pRecord->szSecurity, sizeof pRecord->szSecurity));
        const std::string realm(pRecord->szRealm, strnlen(pRecord->szRealm, sizeof pRecord->szRealm));
        const std::string wg(pRecord->szWorkgroup, strnlen(pRecord->szWorkgroup, sizeof pRecord->szWorkgroup));
        int r = -1;
        // A line break in any value or a failed step leaves r at -1, which is logged and returned
        // as -1.
        if (global && !HasLineBreak(security + realm + wg) && WINIRemoveCommentKeys(global.get()) >= 0 &&
            SetHash(global, "security", security) && SetHash(global, "realm", realm) &&
            SetHash(global, "workgroup", wg))
            r = ErrVLIBFileSetSection(SZF_SMB_CONF, "global", nullptr, global.get(), kSectionFormat);
        if (r < 0) {
            vexo::Log(LOG_ERR, "(%d) ErrVLIBFileSetSection() failed! (returned value = %d) [%X]!!", __LINE__, r,
                      VLIBErrGet());
            return -1;
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// ---- Other ---------------------------------------------------------------------------------------

int WINIClearValidShareCache(void) {
    try {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(vexo::Path(SZF_WEBFM_DIR).c_str()), closedir);
        if (!dir) return Fail(VLIB_ERR_OPEN);
        std::vector<std::string> doomed;
        // Names are gathered first and removed after the scan, so the directory is not changed
        // while readdir walks it; any entry whose name contains kValidShare goes.
        while (struct dirent* e = readdir(dir.get()))
            if (strstr(e->d_name, kValidShare)) doomed.push_back(std::string(SZF_WEBFM_DIR) + "/" + e->d_name);
        for (const std::string& path : doomed) unlink(vexo::Path(path).c_str());
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int WINISetGidIndex(int gid) {
    vexo::FileLock lock(VLIB_LOCK_GR | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return 0;
    try {
        std::string text;
        if (!ReadFile(kGroupFile, &text)) {
            VLIBErrSet(VLIB_ERR_OPEN);
            return 0;
        }
        // Example: gid 1005 turns the first line starting "#$_@GID__INDEX@_$" into
        // "#$_@GID__INDEX@_$1005$". A busy lock, an unreadable file, no such line or a failed
        // replace returns 0.
        const std::string marker = std::string("#$") + kGidIndexToken + "$";
        for (std::string line : Lines(text)) {
            StripLineEnd(line);
            if (line.compare(0, marker.size(), marker) != 0) continue;
            const std::string next = marker + std::to_string(gid) + "$";
            return VLIBFileReplaceSubStr(kGroupFile, line.c_str(), next.c_str()) > 0 ? 1 : 0;
        }
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

// ---- The join ------------------------------------------------------------------------------------

int VEXOWinJoin1(const VEXOWINJOIN* pReq) {
    static const char kKey[] = "VEXOWinJoin1";
    // The start marker is written before the count is taken, so writesAtStart only counts messages
    // left by later steps.
    ErrWINIState1Set(kKey, "start");
    const int writesAtStart = gStateWrites;
    if (!pReq || !pReq->szName || !pReq->szUser || !pReq->szPassword) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameters", kKey, __LINE__);
        ErrWINIState1Set(kKey, kErrSystem);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        if (pReq->szKDC && *pReq->szKDC) {
            std::string kdc = pReq->szKDC;
            // The copy gives BlVLIBIsHostIP the writable string it takes; the caller's KDC stays
            // unchanged.
            if (!BlVLIBIsHostIP(&kdc[0])) {
                vexo::Log(LOG_ERR, "%s(%d) bad kdc ip", kKey, __LINE__);
                ErrWINIState1Set(kKey, "Invalid KDC ip.");
                return Fail(VLIB_ERR_BAD_PARAM);
            }
        }
        std::vector<char> name(VEXO_WIN_NAME_MAX, '\0');
        // The name is upper-cased into a VEXO_WIN_NAME_MAX buffer that req.szName then points to;
        // WINIGetRealm and the short-name step below rewrite it in place.
        const int up = VLIBUnicodeUTF8StrUpper(pReq->szName, name.data(), VEXO_WIN_NAME_MAX);
        if (up < 0 || up >= VEXO_WIN_NAME_MAX || HasLineBreak(name.data())) {
            vexo::Log(LOG_ERR, "%s(%d) VLIBUnicodeUTF8StrUpper error:%x\n", kKey, __LINE__, VLIBErrGet());
            ErrWINIState1Set(kKey, kErrSystem);
            return -1;
        }
        VEXOWINJOIN req = *pReq;
        req.szName = name.data();
        // An empty KDC becomes null, so every later test of req.szKDC only needs the pointer.
        if (req.szKDC && !*req.szKDC) req.szKDC = nullptr;

        // Backups are taken before anything changes; every failure after this point ends in
        // WINIRestoreFiles.
        if (WINIBackupFiles() < 0) {
            vexo::Log(LOG_ERR, "%s(%d) backup files failed\n", kKey, __LINE__);
            ErrWINIState1Set(kKey, kErrSystem);
            return -1;
        }

        bool sambaStopped = false, restartWinbind = false, failed = false;
        const bool domain = req.nMode == 1;
        // Workgroup mode stops samba and winbindd and rewrites smb.conf with the name as
        // workgroup; winbindd is marked for a restart should anything fail.
        if (!domain) {
            if (WINICheckName(req.szName) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) bad parameters\n", kKey, __LINE__);
                ErrWINIState1Set(kKey, "Invalid workgroup name.");
                failed = true;
            } else if (WINISetSambaRun(0) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) win network error:%x", kKey, __LINE__, VLIBErrGet());
                failed = true;
            } else {
                sambaStopped = true;
                VEXOWinWinbindd(0);
                restartWinbind = true;
                if (ErrWINISmbConfModify1(&req, 0) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d) modify smb failed:%x", kKey, __LINE__, VLIBErrGet());
                    failed = true;
                }
            }
        } else {
            bool ads = false;
            std::string kdc;
            // ADS is chosen when a KDC is given or the LDAP lookup succeeds; otherwise the NT path
            // below is used.
            if (req.szKDC) {
                ads = true;
                kdc = req.szKDC;
            } else if (VEXOWinISearchLDAP(req.szName) == 1) {
                ads = true;
                char list[kLineMax];
                if (VEXOWinIGetKDCIP(list, sizeof list) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d) can't get kdc ip %s", kKey, __LINE__, req.szName);
                    failed = true;
                } else {
                    kdc.assign(list, strcspn(list, ","));
                }
            }
            std::string workgroup;
            if (!failed && ads) {
                char wg[kLineMax];
                if (WINIWorkgroup(wg, sizeof wg, kdc.c_str()) < 0) {
                    failed = true;
                } else {
                    workgroup = wg;
                    if (WINIGetRealm(&req) < 0) {
                        // A failed realm lookup falls back to the NT join, while a failed kinit
                        // ends the join.
                        vexo::Log(LOG_ERR, "%s(%d) change to rpc join", kKey, __LINE__);
                        ads = false;
                    } else if (WINIDoKrb5Login(&req) < 0) {
                        failed = true;
                    }
                }
            }
            if (!failed && !ads) {
                vexo::Log(LOG_INFO, "%s(%d) use domain mode", kKey, __LINE__);
                std::string shortName;
                // The NT join needs a short name: the workgroup ADS found if any, else, for a name
                // with a dot, the text before it cut to 15 code points (SALES.EXAMPLE.COM gives
                // SALES); it is copied into the buffer req.szName points to.
                if (!workgroup.empty()) {
                    shortName = workgroup;
                    vexo::Log(LOG_INFO, "%s(%d) use domain workgroup %s to join", kKey, __LINE__, shortName.c_str());
                } else {
                    shortName = req.szName;
                    if (shortName.find('.') != std::string::npos) {
                        shortName = CutChars(shortName.substr(0, shortName.find('.')), 15);
                        vexo::Log(LOG_INFO, "%s(%d) use short name %s to join", kKey, __LINE__, shortName.c_str());
                    }
                }
                if (shortName.size() >= VEXO_WIN_NAME_MAX) shortName.resize(VEXO_WIN_NAME_MAX - 1);
                strcpy(name.data(), shortName.c_str());
                // The DC lookup uses the short name just written through req.szName.
                if (VEXOWinISearchDC(req.szName) != 1) {
                    vexo::Log(LOG_ERR, "%s(%d) search pdc fail", kKey, __LINE__);
                    ErrWINIState1Set(kKey, "Neither LDAP server nor PDC can be found.");
                    failed = true;
                }
            }
            if (!failed) {
                const int r = WINICheckAndJoinDomain(&req, ads);
                if (r < 0) {
                    vexo::Log(LOG_ERR, "%s(%d) check and join failed (%d)\n", kKey, __LINE__, r);
                    failed = true;
                }
            }
            // After a good join samba and winbindd are stopped, a one-second pause passes,
            // smb.conf is rewritten for the new mode and winbindd is started again.
            if (!failed) {
                if (WINISetSambaRun(0) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d) stop samba service failed\n", kKey, __LINE__);
                    failed = true;
                } else {
                    sambaStopped = true;
                    if (VEXOWinWinbindd(0) < 0) restartWinbind = true;
                    vexo::plat::SleepMs(1000);
                    if (ErrWINISmbConfModify1(&req, ads) < 0) {
                        vexo::Log(LOG_ERR, "%s(%d) modify configuration failed\n", kKey, __LINE__);
                        failed = true;
                    } else if (VEXOWinWinbindd(1) < 0) {
                        vexo::Log(LOG_ERR, "%s(%d) start winbindd failed\n", kKey, __LINE__);
                        restartWinbind = true;
                        failed = true;
                    }
                }
            }
        }

        // Both modes end by starting samba again, saving the join account and, in domain mode,
        // fetching the user and group lists.
        if (!failed) {
            if (WINISetSambaRun(1) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) VexoWinNetwork fail", kKey, __LINE__);
                failed = true;
            } else {
                sambaStopped = false;
                if (WINISetAccount(&req) < 0) {
                    failed = true;
                } else if (domain && (VEXOWinGetDomainUG(0) < 0 || VEXOWinGetDomainUG(1) < 0)) {
                    ErrWINIState1Set(kKey, "Wbinfo fail. It might be domain name error.");
                    failed = true;
                }
            }
        }
        if (!failed) {
            ErrWINIState1Set(kKey, "success");
            return 0;
        }

        // A generic reason is written only when no step since the start left its own; then the
        // files are restored and the services stopped here restarted.
        if (gStateWrites == writesAtStart) ErrWINIState1Set(kKey, kErrSystem);
        vexo::Log(LOG_ERR, "%s(%d), Restore", kKey, __LINE__);
        WINIRestoreFiles();
        if (sambaStopped) WINISetSambaRun(1);
        if (restartWinbind) VEXOWinWinbindd(1);
        return -1;
    } catch (...) {
        ErrWINIState1Set(kKey, kErrSystem);
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
