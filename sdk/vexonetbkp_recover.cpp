// Network backup: task status for the user interface, result codes, texts,
// events and mails, login tests, and the recovery from an rsync server.
//
// rsync always runs from an argument vector with "--" before the remote
// and local paths; every user, address, module, folder and password-file
// path is checked before anything is written or run. Passwords reach rsync
// only through a private password file, never its argument vector or a log.
#include "vexo_netbkp.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_mail.h"
#include "vexo_net.h"
#include "vexo_service.h"
#include "vexo_share.h"
#include "vexo_sysbackup.h"
#include "vexo_vol.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_owners.h"
#include "vlib_proc.h"
#include "vlib_section.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

const char kSrc[] = "vexonetbkp_recover.cpp";
const int kReachTimeout = 10;
const int kTextMax = 1023;
const size_t kNameMax = 493;
const int kUpperMax = 492;
const size_t kListPathMax = 127;
const char kChkFormat[] = "%s=\"%s\"\n";

// One row of the result-code table: an rsync or backup result code and the key of its
// user-interface text.
struct ErrRow {
    // Looked up by a linear scan in VEXONetBkpGetErrKey; the first row with a matching code wins.
    int code;
    // Never null; an empty key marks a partial transfer, which CodeText turns into an empty text
    // and VEXONetBkpGetLogLevel rates as level 2.
    const char* key;
};
// Result code -> user-interface text key; "" for the partial transfers.
const ErrRow kErrTable[] = {
    {1, "error_unknown_desc"},     {2, "error_unknown_desc"},
    {3, "error_unknown_desc"},     {4, "netbkp_e_unsupported"},
    {5, "error_unknown_desc"},     {11, "error_unknown_desc"},
    {12, "netbkp_e_streamio"},     {13, "error_unknown_desc"},
    {23, ""},                      {10, "netbkp_e_network_unstable"},
    {14, "error_unknown_desc"},    {21, "error_unknown_desc"},
    {22, "netbkp_e_malloc"},       {25, "netbkp_e_del_limit"},
    {124, "error_unknown_desc"},   {125, "error_unknown_desc"},
    {126, "netbkp_e_cmd_run"},     {127, "netbkp_e_cmd_notfound"},
    {24, ""},                      {47, "netbkp_e_rsync_bad_module"},
    {41, "netbkp_e_diskfull"},     {30, "netbkp_e_disconnect"},
    {42, "netbkp_e_disconnect"},   {43, "netbkp_e_disconnect"},
    {44, "netbkp_e_pass"},         {20, "usbbkp_err_cancel"},
    {45, "netbkp_e_name2long"},    {49, "netbkp_e_no_service2"},
    {46, ""},                      {48, "netbkp_e_rsync_bad_option"},
};

using vexo::HashPtr;
using vexo::ListPtr;

// Sets the library error code and returns -1, so callers can report a failure with a single
// `return Fail(...)`.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// True for any byte below 0x20 or DEL; bytes at or above 0x80 pass, so UTF-8 names are kept.
bool HasControl(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
    return false;
}

// Values that become rsync arguments: none may read as an option, climb out
// of a module or carry a control character.
bool ValidUser(const char* s) {
    // A leading '-' would read as an rsync option, and '@' or ':' would shift the split that
    // Remote makes in "user@address::path". The length must stay below 256.
    return s && *s && s[0] != '-' && strlen(s) < 256 && !strpbrk(s, "@:") && !HasControl(s);
}

bool ValidAddress(const char* s) {
    static const char kOk[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
    return s && *s && s[0] != '-' && strlen(s) < 256 && strspn(s, kOk) == strlen(s);
}

bool ValidRemote(const char* s) {
    // Any ".." substring is refused, even inside a name such as "a..b", and so is a leading '-' or
    // a control character; the length must stay below 1024.
    return s && *s && s[0] != '-' && strlen(s) < 1024 && !strstr(s, "..") && !HasControl(s);
}

// The ssh variant hands the path inside the text of "-e", which rsync splits
// at blanks: absolute, without "..", from a plain set of characters.
bool ValidPassFile(const std::string& s) {
    // Needs at least two characters, a leading '/' and no trailing '/': "/tmp/p.pw" passes, while
    // "/" alone and "/tmp/" fail.
    static const char kOk[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-";
    return s.size() > 1 && s.size() < 1024 && s[0] == '/' && s.back() != '/' && s.find("..") == std::string::npos &&
           strspn(s.c_str(), kOk) == s.size();
}

// A CR or LF would end the single line the password file holds, so the rest of the password would
// be lost or read as a second line.
bool ValidPassword(const char* s) { return s && strlen(s) < 1024 && !strpbrk(s, "\r\n"); }

// A remote name for a log line: control characters shown as "?".
std::string Printable(const std::string& s) {
    // Cut to 128 bytes before the control characters are masked, so long or hostile names cannot
    // flood a log line.
    std::string out = s.substr(0, 128);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Joins the arguments with single blanks and no quoting, only for log lines. The password never
// appears here, because it reaches rsync through the password file.
std::string Joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Runs rsync; its result code as the backup program reports it: the exit
// code, 40 when it was killed or not waited for, 127 when it could not be
// started (the runner's 255).
int RunRsync(const std::vector<std::string>& argv, std::string* out = nullptr) {
    vexo::RunOptions run;
    run.argv = argv;
    run.captureOut = out;
    // The exit code of the child, a negative value when no exit code was obtained, or 255 from the
    // runner when the program could not be started.
    const int r = vexo::Run(run);
    if (r < 0) return NETBKP_CODE_SYSTEM;
    // The runner's 255 becomes the not-found code, so a real rsync exit code of 255 cannot be told
    // apart from it.
    if (r == 255) return NETBKP_CODE_NOT_FOUND;
    return r;
}

// Turns a logical path into a physical one with vexo::Path before handing it to rsync.
std::string PassOption(const char* logical) { return std::string("--password-file=") + vexo::Path(logical); }

std::string Remote(const char* user, const char* address, const std::string& path) {
    return std::string(user) + "@" + address + "::" + path;
}

// The text of a result code for logs and mails.
std::string CodeText(int code) {
    char key[64];
    // A code missing from the table gives "Unknown error code"; an empty key (23, 24, 46) gives
    // ""; a key missing from the strings file gives "Unknown error".
    if (VEXONetBkpGetErrKey(code, key, sizeof key) < 0) return "Unknown error code";
    if (!*key) return "";
    char text[kTextMax + 1];
    if (NetBkpGetErrString(key, text, sizeof text) < 0) return "Unknown error";
    return text;
}

// Keeps mail placeholder values within kTextMax bytes, the same bound the error texts have.
std::string Cut(const char* s) { return std::string(s).substr(0, kTextMax); }

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool SetChk(const char* key, const char* value) {
    // Writes or replaces one key="value" line in the recovery status file that the user interface
    // polls.
    if (VLIBFileSetKeyValue(SZF_NETBKP_RECOVER_CHK, key, value, kChkFormat) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): set %s in %s failed.(%X)", kSrc, __LINE__, key, SZF_NETBKP_RECOVER_CHK,
                  unsigned(VLIBErrGet()));
        return false;
    }
    return true;
}

bool Exists(const char* logical) {
    struct stat st;
    // lstat does not follow links, so a dangling link at the path still counts as existing.
    return lstat(vexo::Path(logical).c_str(), &st) == 0;
}

// The host name for the mail placeholders.
bool Hostname(const char* fn, std::string* out) {
    // The host name is filled into a 256-byte buffer; `fn` only names the caller in the log line.
    char name[256] = "";
    if (VEXOLnxGetHostname(name) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) VEXOLnxGetHostname failed.(%X)", fn, __LINE__, unsigned(VLIBErrGet()));
        return false;
    }
    *out = name;
    return true;
}

// Three octal digits at s[i..i+2]: their byte value, or -1.
int Octal(const std::string& s, size_t i) {
    // Needs three digits in range; "101" gives 1*64 + 0*8 + 1 = 65. The largest value, "777", is
    // 511, which the caller rejects as above 0xff.
    if (i + 3 > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 3; ++k) {
        if (s[k] < '0' || s[k] > '7') return -1;
        v = v * 8 + (s[k] - '0');
    }
    return v;
}

// rsync writes unprintable bytes as "\#ooo" (older builds "\ooo").
std::string DecodeName(const std::string& raw) {
    // "a\#101b" decodes as follows: at i=1 the '#' sets at=3, Octal gives 65 ('A'), i jumps to 5,
    // and the loop moves on to 'b', giving "aAb". A backslash without valid digits is kept as it
    // is.
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\') {
            // `compare` on a position one past the end compares an empty string and does not
            // throw, so a trailing backslash falls through to the literal copy.
            const size_t at = raw.compare(i + 1, 1, "#") == 0 ? i + 2 : i + 1;
            const int v = Octal(raw, at);
            if (v >= 0 && v <= 0xff) {
                out += char(v);
                i = at + 2;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

// Directory names of an rsync listing onto *list. Only names that may name
// a share go on: they become hash keys, status-file lines and rsync paths.
int ParseListing(const std::string& text, VLIBSZLIST** list) {
    // Lines can end without a final newline: `nl` then becomes the text size and the loop ends
    // after that line.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        // Trims blanks, tabs and CRs at both ends, so listings with CRLF line ends parse the same
        // way.
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // Only directory entries, whose mode column starts with 'd', are kept; files, links and
        // other output lines are skipped.
        if (line[0] != 'd') continue;
        const size_t colon = line.find(':');
        // The name begins after the first blank that follows the first colon, which lies in the
        // time column. Everything after that blank is the name, so names with blanks stay whole.
        const size_t blank = colon == std::string::npos ? colon : line.find(' ', colon);
        if (blank == std::string::npos) {
            vexo::Log(LOG_ERR, "%s(%d): format error!! [%s]", kSrc, __LINE__, Printable(line).c_str());
            continue;
        }
        const std::string raw = line.substr(blank + 1);
        // The directory itself, its parent and the "@eaDir" entry are never offered as shares.
        if (raw == "." || raw == ".." || raw == "@eaDir") continue;
        const std::string name = raw.find('\\') == std::string::npos ? raw : DecodeName(raw);
        // A decoded "\#000" would put a NUL into the name and cut it short as a C string, so such
        // names are refused together with overlong names and non-share names.
        if (name.size() > kNameMax || name.find('\0') != std::string::npos || !BlVLIBIsShareName(name.c_str())) {
            vexo::Log(LOG_ERR, "%s(%d): folder [%s] is no share name, skipped", kSrc, __LINE__,
                      Printable(raw).c_str());
            continue;
        }
        // On a failed push, names pushed before it stay on the list and the function returns -1.
        if (VLIBSzListPush(list, name.c_str()) < 0) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    return 0;
}

bool SupportsSsh() {
    char value[16] = "";
    // Only the value "yes" in any letter case enables ssh; a missing key or any other value means
    // no ssh.
    return VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORTSSH, value, sizeof value, 0) > 0 &&
           strcasecmp(value, "yes") == 0;
}

// The address to reach a server by: a dotted address as it is, a name
// looked up; a leading "*" is skipped.
bool ServerAddress(const char* server, std::string* ip) {
    // Null is refused. An empty name after the "*" goes to the lookup, whose nonzero result makes
    // this false.
    if (!server) return false;
    if (*server == '*') ++server;
    if (BlVLIBIsDottedIPv4(server)) {
        *ip = server;
        return true;
    }
    char buf[64] = "";
    // Any nonzero result from the lookup means no address, and *ip is left untouched.
    if (VEXONetBkpLookupIP(server, buf, sizeof buf) != 0) return false;
    *ip = buf;
    return true;
}

// Names of all local shares, upper-cased.
bool LocalSharesUpper(std::vector<std::string>* out) {
    // Two calls: the first only reports the byte size needed, the second fills the buffer.
    int needed = 0;
    if (VEXOShareEnum1(nullptr, 0, &needed, VEXO_SHARE_KIND_ALL) < 0) return false;
    // The byte size is rounded into pointer slots with two spare ones; with 8-byte pointers, 100
    // bytes give 12 + 2 = 14 slots.
    std::vector<char*> store(size_t(needed) / sizeof(char*) + 2);
    const int n = VEXOShareEnum1(store.data(), int(store.size() * sizeof(char*)), &needed, VEXO_SHARE_KIND_ALL);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) {
        char upper[kUpperMax + 1];
        // Each name is upper-cased into a 493-byte buffer. On failure, the names already added
        // stay in *out and false is returned.
        if (VLIBUnicodeUTF8StrUpper(store[size_t(i)], upper, sizeof upper) < 0) return false;
        out->push_back(upper);
    }
    return true;
}

// Makes a share for a folder that has none: its path, or "" on failure.
std::string CreateShare(const std::string& name, int volume) {
    // For "Photos" on volume 1 the line reads "Photos::/volume1/Photos::admin::SHARE_RW:1".
    const std::string line = name + "::/volume" + std::to_string(volume) + "/" + name + "::admin::SHARE_RW:1";
    // 512 64-bit words give 4096 bytes, aligned for VEXOSHARE; the size is passed in bytes.
    std::vector<uint64_t> store(512);
    VEXOSHARE* share = reinterpret_cast<VEXOSHARE*>(store.data());
    if (SHAREParseCreateParam(line.c_str(), share, int(store.size() * sizeof(uint64_t))) != 1) {
        vexo::Log(LOG_ERR, "%s(%d): ParseShareParam() failed!!", kSrc, __LINE__);
        return "";
    }
    if (VEXOShareSet(1, nullptr, share) != 1) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOShareSet() failed!! share name=[%s]", kSrc, __LINE__, name.c_str());
        return "";
    }
    // The path is copied into the returned string while `store` still owns the record it points
    // into.
    return share->szPath;
}

}  // namespace

extern "C" {

// Returns 1 only when the connect test to the rsync port returns exactly 1. Every other outcome,
// an exception included, gives 0 without setting an error code.
int VEXONetBkpIsServerReachable(const char* server) {
    try {
        std::string ip;
        if (!ServerAddress(server, &ip)) return 0;
        return VLIBNetTestConnect(ip.c_str(), NETBKP_RSYNC_PORT, kReachTimeout) == 1 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Reachability is checked first, so a task that is queued or running is still reported unreachable
// when its server does not answer the connect test.
int VEXONetBkpGetUiStatus(const char* share) {
    try {
        if (!share) {
            vexo::Log(LOG_ERR, "%s(%d): %s: wrong parameter!", kSrc, __LINE__, __func__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        int needed = 0;
        std::vector<uint64_t> store;
        VEXONETBKPTASK* task = nullptr;
        // The first call with no buffer only reports the size needed; the second must return 1 for
        // the task record to be used.
        if (VEXONetBackupGet(share, nullptr, 0, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr) == 0 && needed > 0) {
            // Rounds up to whole 64-bit words plus one, for alignment and at least `needed` bytes:
            // needed=20 gives 2+1 = 3 words, which is 24 bytes.
            store.resize(size_t(needed) / sizeof(uint64_t) + 1);
            task = reinterpret_cast<VEXONETBKPTASK*>(store.data());
            if (VEXONetBackupGet(share, task, needed, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr) != 1) task = nullptr;
        }
        if (!task) {
            vexo::Log(LOG_ERR,
                      "%s(%d): %s: VEXONetBackupGet(szShare=[%s], pMyData, pcbMyNeed=[%d], &pcbMyNeed) failed!", kSrc,
                      __LINE__, __func__, share, needed);
            return -1;
        }
        if (!VEXONetBkpIsServerReachable(task->szServer)) return NETBKP_UI_UNREACHABLE;
        const int line = Exists(SZF_NETBKP_QUEUE_TMP) ? VLIBFileGetLineNo(SZF_NETBKP_QUEUE_TMP, share) : 0;
        if (line == 1) return NETBKP_UI_RUNNING;
        if (line > 1) return NETBKP_UI_WAITING;
        // Without a place in the temporary queue, any line in the main queue still means waiting.
        if (Exists(SZF_NETBKP_QUEUE) && VLIBFileGetLineNo(SZF_NETBKP_QUEUE, share) > 0) return NETBKP_UI_WAITING;
        return NETBKP_UI_IDLE;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpGetErrKey(int code, char* key, int size) {
    // Returns the key's length, so 0 stands for an empty key. "netbkp_e_pass" has 13 characters
    // and needs a size of at least 14.
    if (!key || size <= 0) return Fail(VLIB_ERR_BAD_PARAM);
    for (const ErrRow& row : kErrTable) {
        if (row.code != code) continue;
        const size_t len = strlen(row.key);
        if (len >= size_t(size)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        memcpy(key, row.key, len + 1);
        return int(len);
    }
    return Fail(VLIB_ERR_NOT_FOUND);
}

int VEXONetBkpGetLogLevel(int code) {
    // 0 gives level 1, the partial transfers 23, 24 and 46 give level 2, and every other code,
    // including codes not in the table, gives level 3, which VEXONetBkpMailandLog answers with a
    // mail.
    if (code == 0) return 1;
    if (code == 23 || code == 24 || code == 46) return 2;
    return 3;
}

int NetBkpGetErrString(const char* key, char* text, int size) {
    try {
        // The key is looked up in a key=value file, so an '=' or a control character in it could
        // address a different line.
        if (!key || !*key || strchr(key, '=') || HasControl(key) || !text || size <= 0)
            return Fail(VLIB_ERR_BAD_PARAM);
        // The language names a directory: three small letters or English.
        char lang[16] = "";
        // A missing, short or non-lowercase language value falls back to "enu", so the value can
        // never lead out of the strings directory.
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, "maillang", lang, sizeof lang, 0) <= 0 || strlen(lang) != 3 ||
            strspn(lang, "abcdefghijklmnopqrstuvwxyz") != 3)
            strcpy(lang, "enu");
        const std::string file = std::string(SZD_NETBKP_STRINGS) + "/" + lang + "/strings";
        char value[kTextMax + 1];
        // A missing key or an empty value both count as not found.
        if (VLIBFileGetKeyValue(file.c_str(), key, value, sizeof value, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): get key [%s] from [%s] failed!", kSrc, __LINE__, key, file.c_str());
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        const size_t len = strlen(value);
        // The text and its terminator must fit into `size`; nothing is copied otherwise.
        if (len >= size_t(size)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        memcpy(text, value, len + 1);
        return int(len);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpMailandLog(const char* share, const char* server, const char* time, int status) {
    try {
        if (!share || !server || !time) {
            vexo::Log(LOG_ERR, "%s(%d): %s: wrong parameter!", kSrc, __LINE__, __func__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        std::string host;
        if (!Hostname(__func__, &host)) return -1;
        // A wait status: above 255 an exit code; at or below, a killed or
        // never-waited rsync. 0 is a success, logged without a mail.
        int code, shown;
        std::string text;
        if (status > 255) {
            // The exit code sits in the high byte: status 11264 gives 44, key "netbkp_e_pass",
            // level 3 and a mail; status 5888 gives 23, an empty text, level 2 and no mail.
            code = shown = status / 256;
            text = CodeText(code);
        } else if (status == 0) {
            code = shown = 0;
        } else {
            // A status from 1 to 255 has no exit code. It is logged by its own number but rated
            // with the system code, so it always gets level 3 and a mail.
            code = NETBKP_CODE_SYSTEM;
            shown = status;
            text = "System error";
        }
        // The log line keeps any "<BR>" markers; only the mail text gets real line breaks.
        const std::string logText = "[" + std::to_string(shown) + "] " + text;
        ReplaceAll(text, "<BR>", "\n");
        ReplaceAll(text, "<br>", "\n");
        const int level = VEXONetBkpGetLogLevel(code);
        VEXOLogSet(VEXO_LOG_CLASS_NETBKP, level, NETBKP_EVENT_RESULT, share, server, logText.c_str(), "");
        // Levels 1 and 2 end here, after the event log, with no mail.
        if (level < 3) return 0;
        HashPtr hash(PshVLIBSzHashAlloc(1024));
        if (!hash) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // Setting a value may reallocate the hash through &h, so ownership is handed to `h` and
        // taken back afterwards. This way the final block is the one freed.
        VLIBSZHASH* h = hash.release();
        // %ERR_STRING% is not cut, because CodeText already limits it to kTextMax bytes.
        const bool ok = VLIBSzHashSetValue(&h, "%HOSTNAME%", Cut(host.c_str()).c_str()) >= 0 &&
                        VLIBSzHashSetValue(&h, "%BKP_SHARE%", Cut(share).c_str()) >= 0 &&
                        VLIBSzHashSetValue(&h, "%BKP_SERVER%", Cut(server).c_str()) >= 0 &&
                        VLIBSzHashSetValue(&h, "%BKP_TIME%", Cut(time).c_str()) >= 0 &&
                        VLIBSzHashSetValue(&h, "%ERR_STRING%", text.c_str()) >= 0;
        hash.reset(h);
        if (!ok) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // A failed mail is only logged; the result stays 0 because the event was already recorded.
        if (VEXOMailSendEvent("NetBkpError", hash.get()) != 0)
            vexo::Log(LOG_ERR, "%s(%d): send NetBkpError mail failed.(%X)", kSrc, __LINE__, unsigned(VLIBErrGet()));
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// `tag` names the mail event to send; the finished and error mails of VEXONetBkpRecovery use this
// path.
int VEXONetRecoveryMail(const char* folder, const char* server, const char* tag) {
    try {
        if (!folder || !server || !tag || !*tag) {
            vexo::Log(LOG_ERR, "%s(%d): %s: wrong parameter!", kSrc, __LINE__, __func__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        std::string host;
        if (!Hostname(__func__, &host)) return -1;
        VLIBSZHASH* h = PshVLIBSzHashAlloc(512);
        if (!h) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // Values are set through &h before HashPtr takes ownership, so a reallocated block is the
        // one the pointer frees.
        const bool ok = VLIBSzHashSetValue(&h, "%HOSTNAME%", Cut(host.c_str()).c_str()) >= 0 &&
                        VLIBSzHashSetValue(&h, "%SRC_FOLDER%", Cut(folder).c_str()) >= 0 &&
                        VLIBSzHashSetValue(&h, "%SRC_SERVER%", Cut(server).c_str()) >= 0;
        HashPtr hash(h);
        if (!ok) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // A failed mail is only logged, and the call still returns 0.
        if (VEXOMailSendEvent(tag, hash.get()) != 0)
            vexo::Log(LOG_ERR, "%s(%d): send %s mail failed.(%X)", kSrc, __LINE__, tag, unsigned(VLIBErrGet()));
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpGenPassfile(const char* password, const char* path) {
    try {
        // Path rules come first, because the same path can later be embedded in an ssh command
        // line.
        if (!ValidPassword(password) || !path || !ValidPassFile(path)) {
            vexo::Log(LOG_ERR, "%s(%d): %s: bad parameters!", kSrc, __LINE__, __func__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const std::string phys = vexo::Path(path);
        struct stat st;
        if (lstat(phys.c_str(), &st) == 0) {
            // A directory at the path is refused rather than removed.
            if (S_ISDIR(st.st_mode)) {
                vexo::Log(LOG_ERR, "%s(%d): %s is a directory", kSrc, __LINE__, path);
                return Fail(VLIB_ERR_BAD_PARAM);
            }
            // The name itself goes, never what a link there points to.
            if (unlink(phys.c_str()) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): unlink(%s) failed! error_code[%d]=[%m]", kSrc, __LINE__, path, errno);
                return Fail(VLIB_ERR_SYSCALL);
            }
        }
        // O_EXCL with O_NOFOLLOW makes the open fail if anything reappears at the name after the
        // unlink, instead of writing through it. O_CLOEXEC keeps the descriptor out of child
        // processes.
        vexo::UniqueFd fd(
            open(phys.c_str(), O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            const int err = errno;
            vexo::Log(LOG_ERR, "open(%s, O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR) failed! error_code[%d]=[%s]\n",
                      path, err, strerror(err));
            return Fail(VLIB_ERR_CREATE);
        }
        const std::string line = std::string(password) + "\n";
        // fchmod sets 0600 exactly, whatever the process umask left of the creation mode.
        bool ok = fchmod(fd.get(), 0600) == 0;
        // Short writes are resumed and EINTR retried; a write returning 0 counts as a failure so
        // the loop cannot spin.
        for (size_t done = 0; ok && done < line.size();) {
            const ssize_t n = write(fd.get(), line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += size_t(n);
        }
        // The descriptor is released before close so UniqueFd does not close it a second time;
        // with O_SYNC a failing close also counts as a failed write.
        if (!ok || close(fd.release()) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): write %s failed! error_code[%d]=[%m]", kSrc, __LINE__, path, errno);
            // On any failure the partly written file is removed, so no truncated password file
            // stays behind.
            unlink(phys.c_str());
            return Fail(VLIB_ERR_WRITE);
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpParseListFile(const char* file, VLIBSZLIST** list) {
    try {
        // *list must already be allocated; the parsed names are appended to whatever it holds.
        if (!file || !list || !*list) return Fail(VLIB_ERR_BAD_PARAM);
        // The "e" mode flag opens the file with close-on-exec.
        std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(file).c_str(), "re"));
        if (!in) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOFOpen(%s) failed!!", kSrc, __LINE__, file);
            return Fail(VLIB_ERR_OPEN);
        }
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in.get())) > 0) text.append(buf, n);
        if (ferror(in.get())) {
            vexo::Log(LOG_ERR, "%s(%d): read %s failed!!", kSrc, __LINE__, file);
            return Fail(VLIB_ERR_READ);
        }
        return ParseListing(text, list);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpListDir(const char* user, const char* address, const char* path, VLIBSZLIST** list,
                      int* errorCode) {
    try {
        if (!ValidUser(user) || !ValidAddress(address) || !ValidRemote(path) || !list || !*list || !errorCode) {
            vexo::Log(LOG_ERR, "%s %s(%d): wrong parameters!!", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // The trailing "/" makes rsync list the directory's contents rather than the entry itself.
        // The password file must already have been written by VEXONetBkpGenPassfile.
        const std::vector<std::string> argv = {"rsync", "--list-only", "--timeout=60",
                                               PassOption(SZF_NETBKP_RESTORE_PASS), "--",
                                               Remote(user, address, std::string(path) + "/")};
        std::string out;
        *errorCode = RunRsync(argv, &out);
        // A nonzero rsync code is only logged. The output is still parsed, so a partial listing
        // (23, 24) still fills the list.
        if (*errorCode != 0)
            vexo::Log(LOG_ERR, "%s %s(%d): list backup host dir(s) failed!! cmd=[%s] errcode=[%d]", kSrc, __func__,
                      __LINE__, Joined(argv).c_str(), *errorCode);
        if (ParseListing(out, list) != 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): parsing the listing failed!!", kSrc, __func__, __LINE__);
            return -1;
        }
        // Returns 0 even when rsync failed; callers must check *errorCode, as
        // VEXONetBkpGetRestoreShare does.
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpTestRsyncServer(const char* address, const char* user, const char* password,
                              const char* passwordFile, const char* module, int fSsh) {
    try {
        if (!ValidAddress(address) || !ValidUser(user) || !ValidPassword(password) || !passwordFile ||
            !ValidPassFile(passwordFile) || !ValidRemote(module)) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - wrong parameter", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const bool ssh = SupportsSsh();
        // The password file is written only after every argument has passed its check.
        if (VEXONetBkpGenPassfile(password, passwordFile) != 0) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - VEXONetBkpGenPassfile() failed!", kSrc, __func__, __LINE__);
            return -1;
        }
        const std::string remote = Remote(user, address, module);
        // The first listing always uses the plain daemon connection; its code is the result unless
        // the ssh test below runs.
        int result = RunRsync({"rsync", "--list-only", "--timeout=60", PassOption(passwordFile), "--", remote});
        // The ssh listing runs only when the device supports ssh, the plain login already worked
        // and the caller asked for ssh.
        if (ssh && result == 0 && fSsh) {
            const std::string shell = vexo::Path(SZ_NETBKP_SSH) + " -d " + vexo::Path(passwordFile);
            result = RunRsync({"rsync", "--list-only", "--timeout=60", PassOption(passwordFile), "-e", shell, "--",
                               remote});
            // A refused ssh connection is reported with the no-ssh code, so the user sees that ssh
            // is unavailable rather than a generic failure.
            if (result == NETBKP_CODE_SSH_REFUSED) result = NETBKP_CODE_NO_SSH;
        }
        // The password file is removed once both listings are done, whatever their result.
        unlink(vexo::Path(passwordFile).c_str());
        return result;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpCheckSetting(const char* server, const char* user, const char* password,
                           const char* passwordFile, const char* module, int fSsh) {
    try {
        if (!server || !user || !password || !passwordFile || !module) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - wrong parameter", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // The address the reachability test found is the one rsync is given.
        std::string ip;
        // An unreachable server is reported before any password file is written.
        if (!ServerAddress(server, &ip) || VLIBNetTestConnect(ip.c_str(), NETBKP_RSYNC_PORT, kReachTimeout) != 1)
            return NETBKP_CODE_UNREACHABLE;
        const int r = VEXONetBkpTestRsyncServer(ip.c_str(), user, password, passwordFile, module, fSsh);
        // 44, the wrong-password code, is a normal user outcome and is returned without an error
        // log.
        if (r != 0 && r != 44)
            vexo::Log(LOG_ERR, "%s: %s(%d) - VEXONetBkpTestRsyncServer(szIp=[%s]) return %d", kSrc, __func__, __LINE__,
                      ip.c_str(), r);
        return r;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpRestoreConfig(const char* user, const char* address, const char* module, const char* folder,
                            int fOverConfig) {
    try {
        if (!ValidUser(user) || !ValidAddress(address) || !ValidRemote(module) || !ValidRemote(folder)) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - wrong parameter\n", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // A private directory, not a fixed name in /tmp: nobody else can
        // plant a file or link where root writes the fetched file.
        std::string dir = vexo::Path("/tmp/netbkp-config-XXXXXX");
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
        if (!mkdtemp(&dir[0])) {
            vexo::Log(LOG_ERR, "%s(%d): mkdtemp failed! error_code[%d]=[%m]", kSrc, __LINE__, errno);
            return Fail(VLIB_ERR_CREATE);
        }
        // The import takes a logical path, so the file's path is rebuilt under "/tmp/" from the
        // directory's last element.
        const std::string logical = "/tmp/" + dir.substr(dir.rfind('/') + 1) + "/" + SZ_NETBKP_CONFIG_BACKUP;
        const std::vector<std::string> argv = {
            "rsync", "-a", "-W", "--timeout=600", PassOption(SZF_NETBKP_RESTORE_PASS), "--",
            Remote(user, address, std::string(module) + "/" + folder + "/" + SZ_NETBKP_CONFIG_BACKUP), dir + "/"};
        int result = 0;
        // Any nonzero rsync code counts as a failed fetch; the import runs only on success.
        if (RunRsync(argv) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): get confbackup.qbx failed!! cmd=[%s]", kSrc, __LINE__, Joined(argv).c_str());
            VEXOLogSet(VEXO_LOG_CLASS_NETBKP, 3, NETBKP_EVENT_CONFIG_FETCH, SZ_NETBKP_CONFIG_BACKUP, "", "", "");
            result = Fail(VLIB_ERR_EXEC);
        } else if (VEXOSysbkpImport(logical.c_str(), NETBKP_RESTORE_CATEGORIES, fOverConfig) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOSysbkpImport() failed!!", kSrc, __LINE__);
            VEXOLogSet(VEXO_LOG_CLASS_NETBKP, 1, NETBKP_EVENT_CONFIG_IMPORT, "", "", "", "");
            result = -1;
        }
        // Cleanup runs on success and on failure alike; rmdir succeeds only once the directory is
        // empty.
        unlink(vexo::Path(logical).c_str());
        rmdir(dir.c_str());
        return result;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpGetRestoreShare(const char* user, const char* address, const char* module, const char* folder,
                              VLIBSZHASH** hash, int fOverData) {
    try {
        if (!ValidUser(user) || !ValidAddress(address) || !ValidRemote(module) || !ValidRemote(folder) || !hash ||
            !*hash) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - wrong parameter\n", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // The length is checked on "module/folder"; "backup/" leaves 120 characters for the
        // folder.
        const std::string path = std::string(module) + "/" + folder;
        if (path.size() > kListPathMax) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - path too long\n", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        ListPtr list(PslVLIBSzListAlloc(1024));
        if (!list) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // VEXONetBkpListDir may reallocate the list through its pointer, so ownership is lent to
        // `l` and taken back right after the call.
        VLIBSZLIST* l = list.release();
        int err = 0;
        const int listed = VEXONetBkpListDir(user, address, path.c_str(), &l, &err);
        list.reset(l);
        // A refused login or lost connection is no empty backup; 23 and 24
        // still listed what could be read.
        if (listed != 0 || (err != 0 && err != 23 && err != 24)) {
            vexo::Log(LOG_ERR, "%s(%d): VEXONetBkpListDir(ip=%s, path=%s, err=%d) failed!!", kSrc, __LINE__, address,
                      path.c_str(), err);
            // A failure of the listing call keeps its own error code; a bad rsync code sets the
            // exec error.
            return listed != 0 ? -1 : Fail(VLIB_ERR_EXEC);
        }
        // Keys are upper-cased names and values keep the original spelling, so names that differ
        // only in case share one key.
        for (int i = 0; i < list->nItem; ++i) {
            const char* name = SzVLIBSzListGet(list.get(), i);
            char upper[kUpperMax + 1];
            if (VLIBUnicodeUTF8StrUpper(name, upper, sizeof upper) < 0 || VLIBSzHashSetValue(hash, upper, name) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): adding [%s] failed!!", kSrc, __LINE__, name);
                return -1;
            }
        }
        // Without permission to overwrite, any backed-up folder whose name matches a local share
        // in any case is dropped from the hash.
        if (!fOverData) {
            std::vector<std::string> local;
            if (!LocalSharesUpper(&local)) {
                vexo::Log(LOG_ERR, "%s(%d): VEXOShareEnum failed!!(%X)", kSrc, __LINE__, unsigned(VLIBErrGet()));
                return -1;
            }
            for (const std::string& u : local) SzVLIBSzHashRemoveKey(*hash, u.c_str());
        }
        // The section goes into an existing file; a missing one starts empty.
        if (!Exists(SZF_NETBKP_RECOVER_CHK)) {
            vexo::RewriteFile empty(SZF_NETBKP_RECOVER_CHK);
            if (!empty.Open() || empty.Commit() != vexo::RewriteFile::kOk)
                vexo::Log(LOG_ERR, "%s(%d): create %s failed!", kSrc, __LINE__, SZF_NETBKP_RECOVER_CHK);
        }
        // The section lists each candidate as a tab-indented "KEY=Name" line; failures to write
        // the status file are only logged and do not fail the call.
        if (ErrVLIBFileAddSection(SZF_NETBKP_RECOVER_CHK, "share_list", *hash, "\t%s=%s\n") < 0)
            vexo::Log(LOG_ERR, "%s(%d): add [share_list] to %s failed.(%X)", kSrc, __LINE__, SZF_NETBKP_RECOVER_CHK,
                      unsigned(VLIBErrGet()));
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpRestoreData(const char* user, const char* address, const char* module, const char* folder,
                          VLIBSZHASH* hash) {
    try {
        if (!ValidUser(user) || !ValidAddress(address) || !ValidRemote(module) || !ValidRemote(folder) || !hash) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - wrong parameter\n", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // Only the first writable volume is used; its number fills the "/volumeN/" part of new
        // share paths.
        const int volume = VEXOVolFirstWritable();
        if (volume <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): No good volume for restore.\n", kSrc, __LINE__);
            return Fail(VLIB_ERR_SHARE_VOLUME);
        }
        ListPtr keys(PslVLIBSzListAlloc(1024));
        if (!keys) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZLIST* k = keys.release();
        // VLIBSzHashEnumKey may reallocate the list, so ownership is lent to `k` and taken back.
        const int counted = VLIBSzHashEnumKey(hash, &k);
        keys.reset(k);
        if (counted < 0) return -1;
        // Sorting makes the shares restore in a fixed order from one run to the next.
        VLIBSzListSort(keys.get(), VLIB_SZLIST_CASE);
        bool failed = false;
        for (int i = 0; i < keys->nItem; ++i) {
            const char* value = SzVLIBSzHashGetValue(hash, SzVLIBSzListGet(keys.get(), i));
            const std::string name = value ? value : "";
            // The value is checked again because the hash may come from any caller, not only from
            // the listing.
            if (!BlVLIBIsShareName(name.c_str())) {
                vexo::Log(LOG_ERR, "%s(%d): [%s] is no share name, skipped", kSrc, __LINE__, Printable(name).c_str());
                failed = true;
                continue;
            }
            std::string target;
            // An existing share is matched in any letter case, and its own path is used as the
            // target.
            if (VEXOSHARE* share = VEXOShareGetCaseLess(name.c_str())) {
                target = share->szPath ? share->szPath : "";
                VEXOShareFree(share);
                // A missing or relative path stops the whole restore at once: later shares are not
                // restored and no service hangup is sent.
                if (target.empty() || target[0] != '/') {
                    vexo::Log(LOG_ERR, "%s(%d): share path format error.\n", kSrc, __LINE__);
                    return Fail(VLIB_ERR_BAD_PARAM);
                }
            } else {
                target = CreateShare(name, volume);
                if (target.empty()) {
                    VEXOLogSet(VEXO_LOG_CLASS_NETBKP, 1, NETBKP_EVENT_SHARE_FAILED, name.c_str(), "", "", "");
                    failed = true;
                    continue;
                }
                VEXOLogSet(VEXO_LOG_CLASS_MAN, 1, NETBKP_EVENT_SHARE_CREATED, name.c_str(), "", "", "");
            }
            // The status file records which share is in progress; a failed write here does not
            // stop the copy.
            SetChk("share", name.c_str());
            // The folder's content into the share's own directory, whatever
            // the case of its last path element.
            const std::vector<std::string> argv = {
                "rsync", "-a", "-W", "--timeout=600", PassOption(SZF_NETBKP_RESTORE_PASS), "--",
                Remote(user, address, std::string(module) + "/" + folder + "/" + name + "/"),
                vexo::Path(target) + "/"};
            // Trailing slashes on both sides copy the folder's contents into the share directory
            // instead of nesting a new directory there.
            const int code = RunRsync(argv);
            if (code == 0) continue;
            vexo::Log(LOG_ERR, "%s(%d): exec [%s] fail! return [%d]", kSrc, __LINE__, Joined(argv).c_str(), code);
            // The system code gets a fixed text, as in VEXONetBkpMailandLog; other codes take
            // their text from the table.
            const std::string text = "[" + std::to_string(code) + "] " +
                                     (code == NETBKP_CODE_SYSTEM ? std::string("System error") : CodeText(code));
            VEXOLogSet(VEXO_LOG_CLASS_NETBKP, VEXONetBkpGetLogLevel(code), NETBKP_EVENT_RESTORE_FAILED, name.c_str(),
                       text.c_str(), "", "");
            // A failed share is counted but does not stop the loop, so the rest are still
            // restored.
            failed = true;
        }
        // The hangup is sent once after the loop, whatever the result of each share.
        ErrServiceHup();
        return failed ? Fail(VLIB_ERR_EXEC) : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpRecovery(const char* address, const char* module, const char* user, const char* password,
                       const char* folder, int fOverData, int fRestoreConfig, int fOverConfig) {
    try {
        // The order of steps is fixed: status file, password file, share list, optional
        // configuration, then data. Each step runs only when the one before it succeeded.
        if (!ValidAddress(address) || !ValidRemote(module) || !ValidUser(user) || !ValidPassword(password) ||
            !ValidRemote(folder)) {
            vexo::Log(LOG_ERR, "%s: %s(%d) - wrong parameter\n", kSrc, __func__, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // A fresh status file: one left by an earlier recovery would already
        // say "done", and keys set later would land under the share list.
        {
            // RewriteFile builds the new content before committing it; a failure is only logged
            // and the recovery continues.
            vexo::RewriteFile chk(SZF_NETBKP_RECOVER_CHK);
            if (!chk.Open() || !chk.Puts("stage=\"\"\nshare=\"\"\ndone=\"0\"\nerror=\"0\"\n") ||
                chk.Commit() != vexo::RewriteFile::kOk)
                vexo::Log(LOG_ERR, "%s(%d): write %s failed!", kSrc, __LINE__, SZF_NETBKP_RECOVER_CHK);
        }
        bool ok = false;
        HashPtr hash(PshVLIBSzHashAlloc(1024));
        if (!hash) {
            vexo::Log(LOG_ERR, "%s %s(%d): out of memory", kSrc, __func__, __LINE__);
        } else if (VEXONetBkpGenPassfile(password, SZF_NETBKP_RESTORE_PASS) != 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): VEXONetBkpIGenPassfile() failed!!", kSrc, __func__, __LINE__);
        } else {
            VLIBSZHASH* h = hash.release();
            const int listed = VEXONetBkpGetRestoreShare(user, address, module, folder, &h, fOverData);
            hash.reset(h);
            if (listed != 0) {
                vexo::Log(LOG_ERR,
                          "%s %s(%d): VEXONetBkpGetRestoreShare(user=%s, ip=%s, module=%s, folder=%s, over=%d) failed!!",
                          kSrc, __func__, __LINE__, user, address, module, folder, fOverData);
            } else if (fRestoreConfig && (!SetChk("stage", "config") ||
                                          VEXONetBkpRestoreConfig(user, address, module, folder, fOverConfig) != 0)) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXONetBkpRestoreConfig() failed!!", kSrc, __func__, __LINE__);
            } else if (!SetChk("stage", "share") || VEXONetBkpRestoreData(user, address, module, folder, h) != 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXONetBkpRestoreData() failed!!", kSrc, __func__, __LINE__);
            } else {
                ok = true;
            }
        }
        // The password is needed no longer; a later listing writes it anew.
        unlink(vexo::Path(SZF_NETBKP_RESTORE_PASS).c_str());
        // The service restart runs after every recovery, failed or not.
        VEXONetService(int(VEXO_SRV_ATALK), VEXO_SERVICE_RESTART);
        // If "done" cannot be written, the status file is removed so that no stale status remains
        // for the interface.
        if (!SetChk("done", "1")) unlink(vexo::Path(SZF_NETBKP_RECOVER_CHK).c_str());
        if (ok) {
            // The error flag is written only after "done", and either result also sends the
            // matching mail.
            SetChk("error", "0");
            VEXOLogSet(VEXO_LOG_CLASS_NETBKP, 1, NETBKP_EVENT_RECOVER_DONE, "", "", "", "");
            VEXONetRecoveryMail(folder, address, "NetRecoverFinished");
            return 0;
        }
        SetChk("error", "1");
        VEXONetRecoveryMail(folder, address, "NetRecoverError");
        return -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpGetSharePath(const char* share, char* path, int size) {
    try {
        if (!share || !path || size <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): Bad parameters!", kSrc, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        int needed = 0;
        // Two calls: the first must return 0 and report the size, the second must return 1 with
        // the record.
        if (VEXOShareGet(1, share, nullptr, 0, &needed) != 0) {
            vexo::Log(LOG_ERR, "%s (%d) VEXOShareGet(%s) ask size failed.(%X)", kSrc, __LINE__, share,
                      unsigned(VLIBErrGet()));
            return -1;
        }
        // Rounds up to whole 64-bit words plus one, so the buffer holds `needed` bytes and is
        // aligned for VEXOSHARE.
        std::vector<uint64_t> store(size_t(needed) / sizeof(uint64_t) + 1);
        VEXOSHARE* rec = reinterpret_cast<VEXOSHARE*>(store.data());
        if (VEXOShareGet(1, share, rec, needed, &needed) != 1) {
            vexo::Log(LOG_ERR, "%s (%d) VEXOShareGet(%s) failed.(%X)", kSrc, __LINE__, share, unsigned(VLIBErrGet()));
            return -1;
        }
        const size_t len = strlen(rec->szPath);
        // The path and its terminator must fit into `size`; nothing is copied otherwise.
        if (len >= size_t(size)) {
            vexo::Log(LOG_ERR, "%s (%d) Bad parameter! iSize too small", kSrc, __LINE__);
            return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        }
        memcpy(path, rec->szPath, len + 1);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
