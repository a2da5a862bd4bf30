// Network backup: the task file and its crontab lines, server lookups, the
// rsync daemon's accounts and secrets, and the daemons' start scripts.
#include "vexo_netbkp.h"

#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_proc.h"
#include "vlib_section.h"
#include "vlib_str.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

// Prefix of every log message written here, so each message names where it came from.
const char kSrc[] = "vexonetbkp.cpp";
// Handed to the shared lock taken in VEXONetBackupIsEnabled; when the lock is not held within it,
// the feature is reported as disabled.
const int kEnabledLockTimeout = 3;
// Task section lines: a TAB, the key, "=", the value in double quotes.
const char kTaskLineFormat[] = "\t%s=\"%s\"\n";
// Room per share for the hash in VEXONetBackupDelete: the count of shares times this, but never
// below VLIB_SZHASH_MIN_DATA. For example, three shares ask for 1479 when that is above the
// minimum.
const int kDeleteHashRoom = 493;
// Longest upper-cased share name VEXONetBackupDelete accepts; its buffer has one more byte for the
// terminator, and a name whose upper form does not fit is an error.
const int kUpperMax = 491;
// Built into every appliance alike: a client's hash must match the
// server's, so the salt is part of the exchange, not a secret.
const char kCryptSalt[] = "VxNb";
// Longest "auth users =" line that is read and that may be written back; a rebuilt line longer
// than this is refused before the file is touched.
const int kAuthLineMax = 127;
// Longest "name:password" secrets line accepted; NetBackupGetSecret reads into a buffer one byte
// larger, so any line this file writes fits it.
const int kSecretLineMax = 145;
// Longest rsync account name ValidRsyncName accepts.
const int kRsyncNameMax = 14;
// Owner read and write, group read, nothing for others: the secrets file holds clear passwords.
const mode_t kSecretsMode = 0640;
// Group id FixSecretsMode gives the secrets file, with owner 0.
const gid_t kSecretsGroup = 25;

// A task key and the value VEXONetBackupGet stores for it when the section lacks it. The order of
// kTaskKeys matters: entries 0 to 6 fill the seven text fields of a VEXONETBKPTASK in the order of
// its texts arrays, and entries 7 to 9 are read as integers.
struct KeyDefault {
    const char* key;
    const char* def;
};
// NetBkpKeyTable without "name", which is the section name.
const KeyDefault kTaskKeys[] = {
    {"bkp_server", ""},       {"bkp_ip", ""},           {"bkp_auth_user", "root"},
    {"server_pass", ""},      {"last_bkp_time", ""},    {"bkp_module", "NetBackup"},
    {"server_pass2", ""},     {"last_bkp_status", "0"}, {"ssh", "0"},
    {"server_type", "0"},
};

// Frees with VLIBSzListFree, so a ListPtr gives its list back on every return path, an exception
// included.
struct ListDel { void operator()(VLIBSZLIST* p) const { VLIBSzListFree(p); } };
// Frees with VLIBSzHashFree, so a HashPtr gives its hash back on every return path, an exception
// included.
struct HashDel { void operator()(VLIBSZHASH* p) const { VLIBSzHashFree(p); } };
using ListPtr = std::unique_ptr<VLIBSZLIST, ListDel>;
using HashPtr = std::unique_ptr<VLIBSZHASH, HashDel>;

// Records the code in the library's error slot and returns -1, so "return Fail(x)" sets the code
// and reports failure at once; the bool helpers write "Fail(x), false".
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// A script counts as run when it was started and the runner gave a status
// that is not negative; one that is missing or cannot be executed never ran.
bool RunScript(const char* fn, const char* script, const char* arg) {
    bool notStarted = false;
    // Success needs both a non-negative status and a script that actually started.
    if (vexo::SysExec(script, arg, nullptr, &notStarted) >= 0 && !notStarted) return true;
    // Only a script that never started is marked VLIB_ERR_EXEC here; a started script with a
    // negative status keeps whatever code is already set.
    if (notStarted) VLIBErrSet(VLIB_ERR_EXEC);
    vexo::Log(LOG_ERR, "%s %s(%d): failed to run %s %s", kSrc, fn, __LINE__, script, arg);
    return false;
}

// The crontab command of a task. Cron hands it to a shell inside double
// quotes, so a name that could end the quotes or expand there is refused.
bool TaskCommand(const char* share, std::string& out) {
    // Refused: null, empty, a double quote, "$", a backtick, a backslash, "%" (cron turns it into
    // a newline), CR or LF. For "docs" the result is SZ_NETBKP_PROGRAM followed by -a "docs". This
    // string is the key for every schedule get, set and remove, so each caller must build it here
    // to find the same line.
    if (!share || !*share || strpbrk(share, "\"$`\\%\r\n")) return false;
    out = std::string(SZ_NETBKP_PROGRAM) + " -a \"" + share + "\"";
    return true;
}

// Packs a text from the end of the buffer downward; end moves down.
char* PackText(char*& end, const char* text) {
    // n counts the terminator: "abc" moves end down by 4 bytes. No bound is checked here; each
    // caller has already compared its buffer size with the room needed.
    const size_t n = strlen(text) + 1;
    end -= n;
    memcpy(end, text, n);
    return end;
}

// Appends the whole file to out, so callers pass an empty string; the result is AppendFile's.
bool ReadWhole(const char* logical, std::string& out) { return vexo::AppendFile(logical, &out); }

// Any stat failure, a denied search included, counts as absent.
bool ExistsFile(const char* logical) {
    struct stat st;
    return stat(vexo::Path(logical).c_str(), &st) == 0;
}

// Owner and group of the secrets file, and its mode again for an old file a
// failed edit left, on the file itself: a link at the name is never
// followed. A non-root caller cannot give the file away, which is no failure.
bool FixSecretsMode(const char* fn) {
    // The file is opened, not named, for the changes below, and O_NOFOLLOW makes the open fail
    // when a symlink is at the name, so the link's target is never changed.
    vexo::UniqueFd fd(open(vexo::Path(SZF_RSYNCD_SECRETS).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s %s(%d): open(%s) failed! error_code[%d]=[%m]", kSrc, fn, __LINE__,
                  SZF_RSYNCD_SECRETS, errno);
        return false;
    }
    bool ok = true;
    // Both the mode and the owner are tried even when one of them fails; the result is false if
    // either failed.
    if (fchmod(fd.get(), kSecretsMode) != 0) {
        vexo::Log(LOG_ERR, "%s %s(%d): chmod(%s) failed! error_code[%d]=[%m]", kSrc, fn, __LINE__,
                  SZF_RSYNCD_SECRETS, errno);
        ok = false;
    }
    // A failed fchown is an error only when running as root.
    if (fchown(fd.get(), 0, kSecretsGroup) != 0 && geteuid() == 0) {
        vexo::Log(LOG_ERR, "%s %s(%d): chown(%s) failed! error_code[%d]=[%m]", kSrc, fn, __LINE__,
                  SZF_RSYNCD_SECRETS, errno);
        ok = false;
    }
    return ok;
}

// Writes the secrets file anew holding one line; its copy gets 0640 before
// the secret reaches it (the rewrite knows the secrets file), and the old
// file stays whole until the rename.
bool WriteSecretsFile(const char* fn, const std::string& line) {
    // The rewrite writes to a unique copy created with kSecretsMode and puts it in place on
    // Commit.
    vexo::RewriteFile out(SZF_RSYNCD_SECRETS, vexo::RewriteFile::kUnique, kSecretsMode);
    if (!out.Open()) {
        vexo::Log(LOG_ERR, "%s %s(%d): VEXOFOpen(%s, \"w\") failed! error_code[%d]=[%m]", kSrc, fn, __LINE__,
                  SZF_RSYNCD_SECRETS, errno);
        return Fail(VLIB_ERR_CREATE), false;
    }
    // The line is written with its newline; a failure of either write or of the commit leaves the
    // old file in place.
    if (!out.Puts(line.c_str()) || !out.Puts("\n") || out.Commit() != vexo::RewriteFile::kOk) {
        vexo::Log(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", kSrc, fn, __LINE__,
                  SZF_RSYNCD_SECRETS, errno);
        return Fail(VLIB_ERR_WRITE), false;
    }
    return true;
}

// Non-empty, at most kRsyncNameMax bytes, no ":" (the secrets line separator) and no CR or LF
// (which would split the line). "admin" passes; "ad:min" does not.
bool ValidRsyncName(const char* name) {
    return name && *name && strlen(name) <= size_t(kRsyncNameMax) && !strpbrk(name, ":\r\n");
}

// The whole line "name:password" must fit kSecretLineMax: a 14-byte name and its colon leave 130
// bytes for the password. An empty password is allowed.
bool ValidSecretLine(const char* name, const char* password) {
    return ValidRsyncName(name) && password && !strpbrk(password, "\r\n") &&
           strlen(name) + 1 + strlen(password) <= size_t(kSecretLineMax);
}

}  // namespace

extern "C" {

// ---- Tasks ------------------------------------------------------------------------

int VEXONetBackupEnum(char** names, int size, int* needed) {
    try {
        // A sizing call passes no buffer and size 0 and gets only *needed; a buffer with size 0,
        // or a size with no buffer, is refused.
        if (!needed || size < 0 || (names && size == 0) || (!names && size != 0)) {
            vexo::Log(LOG_ERR, "%s(%d): %s: bad parameters!", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        ListPtr list(PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE));
        if (!list) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        // The list is handed over as a raw pointer because the library call may reallocate it
        // through that pointer; reset takes ownership back whatever the result.
        VLIBSZLIST* raw = list.release();
        const int n = VLIBFileEnumSection(SZF_NETBKP_CONF, &raw);
        list.reset(raw);
        if (n < 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s VLIBFileEnumSection(SZF_NETBKP_CONF) failed!", kSrc, __LINE__,
                      __FUNCTION__);
            return -1;
        }
        // One pointer slot for the null that ends the array, then each name's bytes, its
        // terminator and its own pointer slot. With 8-byte pointers, "a" and "bc" need 8 + (2 + 8)
        // + (3 + 8) = 29 bytes.
        size_t need = sizeof(char*);
        for (int i = 0; i < n; ++i) need += strlen(SzVLIBSzListGet(list.get(), i)) + 1 + sizeof(char*);
        *needed = int(need);
        // A sizing call returns 0, not the count.
        if (!names) return 0;
        if (size_t(size) < need) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        // The names are packed down from the end of the buffer while the pointer array grows from
        // the front; need guarantees the two never meet.
        char* end = reinterpret_cast<char*>(names) + size;
        for (int i = 0; i < n; ++i) names[i] = PackText(end, SzVLIBSzListGet(list.get(), i));
        names[n] = nullptr;
        // The number of task sections, which may be 0.
        return n;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBackupGet(const char* share, PVEXONETBKPTASK buf, int size, int* needed, int option,
                     PVEXOSCHEDULE schedule) {
    try {
        // option must be NETBKP_OPT_SKIP_SCHEDULE, or NETBKP_OPT_GET_SCHEDULE with a schedule to
        // fill.
        if (!share || !*share || !needed || size < 0 || (buf && size == 0) || (!buf && size != 0) ||
            !(option == NETBKP_OPT_SKIP_SCHEDULE || (option == NETBKP_OPT_GET_SCHEDULE && schedule))) {
            vexo::Log(LOG_ERR, "%s(%d): %s: bad parameters!", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        HashPtr hash(PshVLIBSzHashAlloc(VLIB_SZHASH_MIN_DATA));
        if (!hash) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZHASH* raw = hash.release();
        // A missing task file holds no task.
        const int n = ExistsFile(SZF_NETBKP_CONF) ? VLIBFileGetSection(SZF_NETBKP_CONF, share, &raw) : 0;
        hash.reset(raw);
        // A missing file, a missing section and a read error all come back as
        // VLIB_ERR_NO_SUCH_SHARE; VEXONetBkpRename takes that code to mean there is no task to
        // rename.
        if (n <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s: VLIBFileGetSection() failed, szName=%s", kSrc, __LINE__,
                      __FUNCTION__, share);
            return Fail(VLIB_ERR_NO_SUCH_SHARE);
        }
        // After this loop every key of kTaskKeys has a value, so value(i) below never returns
        // null.
        for (const KeyDefault& kd : kTaskKeys) {
            if (SzVLIBSzHashGetValue(hash.get(), kd.key)) continue;
            raw = hash.release();
            const int r = VLIBSzHashSetValue(&raw, kd.key, kd.def);
            hash.reset(raw);
            // Returns -1 without setting a code here.
            if (r < 0) return -1;
        }
        // value(i) is the stored text of the i-th key of kTaskKeys.
        auto value = [&](int i) { return SzVLIBSzHashGetValue(hash.get(), kTaskKeys[i].key); };
        // Room for the record, the share name and the seven texts with their terminators; the
        // three integers live inside the record.
        size_t need = sizeof(VEXONETBKPTASK) + strlen(share) + 1;
        for (int i = 0; i < 7; ++i) need += strlen(value(i)) + 1;
        *needed = int(need);
        if (!buf) return 0;
        if (size_t(size) < need) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        // Only the record is cleared; the text area is filled by PackText.
        memset(buf, 0, sizeof *buf);
        char* end = reinterpret_cast<char*>(buf) + size;
        buf->szName = PackText(end, share);
        char** texts[7] = {&buf->szServer, &buf->szIP,       &buf->szAuthUser, &buf->szPass,
                           &buf->szLastTime, &buf->szModule, &buf->szPass2};
        for (int i = 0; i < 7; ++i) *texts[i] = PackText(end, value(i));
        // strtol is not checked, so text that is not a number gives 0.
        buf->nLastStatus = int(strtol(value(7), nullptr, 10));
        buf->fSsh = int(strtol(value(8), nullptr, 10));
        buf->nServerType = int(strtol(value(9), nullptr, 10));
        // 1 means the task was found and copied.
        if (option == NETBKP_OPT_SKIP_SCHEDULE) return 1;
        std::string command;
        // Cleared before the lookup, so the caller never sees stale fields.
        memset(schedule, 0, sizeof *schedule);
        // A share that TaskCommand refuses fails here, even though its section was read.
        if (!TaskCommand(share, command) || VEXOScheduleGet(command.c_str(), schedule) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): schedule getting is failed", kSrc, __LINE__);
            return -1;
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Splits createParam at ":" into name, server, IP, auth user, password, last time, module, second
// password, status, ssh and server type, and packs them into buf like VEXONetBackupGet does. *size
// carries the buffer size in and the size needed out.
int VEXONetBackupSetParam(const char* createParam, PVEXONETBKPTASK buf, int* size) {
    try {
        // With no buffer, *size must be 0; that is the sizing call.
        if (!createParam || !size || (!buf && *size != 0)) {
            vexo::Log(LOG_ERR, "%s(%d): szCreateParam == NULL", kSrc, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        ListPtr fields(PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE));
        if (!fields) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZLIST* raw = fields.release();
        const int n = VLIBStrSep(createParam, ":", &raw);
        fields.reset(raw);
        // At least 11 fields; any after the eleventh are ignored. Because ":" separates the
        // fields, no field can contain one.
        if (n < 11) {
            vexo::Log(LOG_ERR, "%s(%d): field number = [%d] < %d ", kSrc, __LINE__, n, 11);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        auto field = [&](int i) { return SzVLIBSzListGet(fields.get(), i); };
        size_t need = sizeof(VEXONETBKPTASK);
        // Room for the record and the first eight fields; an empty field is counted though it is
        // not packed.
        for (int i = 0; i < 8; ++i) need += strlen(field(i)) + 1;
        // The caller's size is kept before *size is replaced with the size needed.
        const int have = *size;
        *size = int(need);
        if (!buf) return 0;
        // A negative size is refused as too small.
        if (have < 0 || size_t(have) < need) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        memset(buf, 0, sizeof *buf);
        char* end = reinterpret_cast<char*>(buf) + have;
        buf->szName = PackText(end, field(0));
        char** texts[7] = {&buf->szServer, &buf->szIP,       &buf->szAuthUser, &buf->szPass,
                           &buf->szLastTime, &buf->szModule, &buf->szPass2};
        // An empty field leaves its pointer null from the memset, unlike VEXONetBackupGet, which
        // always gives a text.
        for (int i = 0; i < 7; ++i)
            if (*field(i + 1)) *texts[i] = PackText(end, field(i + 1));
        // The status travels as text but is an integer of the record.
        buf->nLastStatus = int(strtol(field(8), nullptr, 10));
        // Any value is kept as is here; VEXONetBackupSet stores ssh and server type only as "1" or
        // "0".
        buf->fSsh = int(strtol(field(9), nullptr, 10));
        buf->nServerType = int(strtol(field(10), nullptr, 10));
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBackupSet(const char* oldShare, const VEXONETBKPTASK* task, int option, PVEXOSCHEDULE schedule) {
    try {
        std::string command;
        // The name must pass both TaskCommand and BlVLIBIsShareName, and the command built here is
        // reused for the schedule below. szIP, szPass and szPass2 may be null; they are stored as
        // "".
        if (!task || !task->szName || !*task->szName || !task->szServer || !task->szAuthUser ||
            !task->szModule || (option != NETBKP_OPT_SET_SCHEDULE && option != NETBKP_OPT_SKIP_SCHEDULE) ||
            !TaskCommand(task->szName, command) || !BlVLIBIsShareName(task->szName)) {
            vexo::Log(LOG_ERR, "%s(%d): %s: bad parameters!", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        HashPtr hash(PshVLIBSzHashAlloc(VLIB_SZHASH_MIN_DATA));
        if (!hash) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZHASH* raw = hash.release();
        bool exists = false;
        // Only with an old name and an existing task file is the old section read; its keys are
        // kept, and only the keys set below are replaced, so any other key survives the save.
        if (oldShare && *oldShare && ExistsFile(SZF_NETBKP_CONF)) {
            const int n = VLIBFileGetSection(SZF_NETBKP_CONF, oldShare, &raw);
            hash.reset(raw);
            if (n < 0) {
                vexo::Log(LOG_ERR, "%s(%d): %s: VLIBFileGetSection() failed, szName=%s", kSrc, __LINE__,
                          __FUNCTION__, oldShare);
                return -1;
            }
            // n == 0 means no section of that name, and the task is then added as new.
            exists = n > 0;
            raw = hash.release();
        }
        // A null value is stored as an empty string.
        auto set = [&](const char* key, const char* value) {
            return VLIBSzHashSetValue(&raw, key, value ? value : "") >= 0;
        };
        bool ok = true;
        // The server is read before it is overwritten, so the comparison below is with the stored
        // server.
        std::string storedServer = exists && SzVLIBSzHashGetValue(raw, "bkp_server")
                                       ? SzVLIBSzHashGetValue(raw, "bkp_server") : "";
        // The last backup time and status are reset unless the task existed, carries a non-empty
        // time and keeps its server. Old server "a" and new server "b" give time "" and status
        // "0".
        ok = ok && set("last_bkp_time", "") && set("last_bkp_status", "0");
        if (exists && task->szLastTime && *task->szLastTime && storedServer == task->szServer) {
            const std::string status = std::to_string(task->nLastStatus);
            ok = ok && set("last_bkp_time", task->szLastTime) && set("last_bkp_status", status.c_str());
        }
        // The set calls stop at the first failure; ssh and server_type are stored as "1" for any
        // nonzero value.
        ok = ok && set("bkp_server", task->szServer) && set("bkp_ip", task->szIP) &&
             set("bkp_module", task->szModule) && set("server_pass", task->szPass) &&
             set("server_pass2", task->szPass2) && set("bkp_auth_user", task->szAuthUser) &&
             set("ssh", task->fSsh ? "1" : "0") && set("server_type", task->nServerType ? "1" : "0");
        // The hash takes raw back before the failure return, so it is freed either way.
        hash.reset(raw);
        if (!ok) return -1;
        // The first task of an appliance starts the file.
        if (!ExistsFile(SZF_NETBKP_CONF)) {
            vexo::RewriteFile out(SZF_NETBKP_CONF, vexo::RewriteFile::kUnique, 0600);
            if (!out.Open() || out.Commit() != vexo::RewriteFile::kOk) {
                vexo::Log(LOG_ERR, "%s(%d): %s: cannot create %s", kSrc, __LINE__, __FUNCTION__, SZF_NETBKP_CONF);
                return Fail(VLIB_ERR_CREATE);
            }
        }
        // An existing task has its old section replaced under the new name; otherwise a section is
        // added. An old name that has no section leaves nothing to replace, and the task is added
        // beside whatever is there.
        const int w = exists ? ErrVLIBFileSetSection(SZF_NETBKP_CONF, oldShare, task->szName, hash.get(),
                                                     kTaskLineFormat)
                             : ErrVLIBFileAddSection(SZF_NETBKP_CONF, task->szName, hash.get(), kTaskLineFormat);
        // A task that was not saved must not be reported as saved.
        if (w < 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s: cannot write the section of %s", kSrc, __LINE__, __FUNCTION__,
                      task->szName);
            return -1;
        }
        // With NETBKP_OPT_SKIP_SCHEDULE the crontab is not touched.
        if (option == NETBKP_OPT_SKIP_SCHEDULE) return 1;
        if (schedule) {
            // A copy, so the caller's schedule keeps its own command; snprintf cuts the command to
            // the size of szCommand.
            VEXOSCHEDULE mine = *schedule;
            snprintf(mine.szCommand, sizeof mine.szCommand, "%s", command.c_str());
            if (VEXOScheduleSet(&mine) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): schedule setting is failed : %d,%d,%d,%d,%s", kSrc, __LINE__,
                          mine.nWeekday, mine.nStartHour, mine.nHourInterval, mine.nMinute, mine.szCommand);
                return -1;
            }
            // A task saved under a new name leaves no line for its old one.
            std::string stale;
            // The old line goes only after the new one is set, and a failed removal does not fail
            // the save.
            if (exists && strcmp(oldShare, task->szName) != 0 && TaskCommand(oldShare, stale))
                VEXOScheduleRemove(stale.c_str());
            return 1;
        }
        // NETBKP_OPT_SET_SCHEDULE with no schedule removes the task's line: the old name's line
        // when one is given, else the new name's. A failure here returns -1 although the section
        // is already saved.
        std::string oldCommand;
        const char* keyShare = oldShare && *oldShare ? oldShare : task->szName;
        if (!TaskCommand(keyShare, oldCommand) || VEXOScheduleRemove(oldCommand.c_str()) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOScheduleRemove(%s)", kSrc, __LINE__, oldCommand.c_str());
            return -1;
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

namespace {
// Takes back a rename that failed half way: the task file gets its old bytes
// again, the new job goes and the old job is set again.
void UndoRename(const std::string& before, const char* newShare, const std::string& oldCommand,
                const VEXOSCHEDULE* schedule) {
    // The code of the first failure is kept and set again at the end, so the undo's own calls
    // cannot replace it.
    const int err = VLIBErrGet();
    vexo::RewriteFile out(SZF_NETBKP_CONF, vexo::RewriteFile::kUnique, 0600);
    // The whole task file gets the saved bytes again; a failure is only logged.
    if (!out.Open() || !out.Write(before.data(), before.size()) || out.Commit() != vexo::RewriteFile::kOk)
        vexo::Log(LOG_ERR, "%s(%d): cannot restore %s", kSrc, __LINE__, SZF_NETBKP_CONF);
    std::string newCommand;
    if (TaskCommand(newShare, newCommand)) VEXOScheduleRemove(newCommand.c_str());
    // The old line is set again only when one existed; an empty oldCommand means TaskCommand
    // refused the old name, so there was none.
    if (schedule && !oldCommand.empty()) {
        VEXOSCHEDULE again = *schedule;
        snprintf(again.szCommand, sizeof again.szCommand, "%s", oldCommand.c_str());
        VEXOScheduleSet(&again);
    }
    VLIBErrSet(err);
}
}  // namespace

int VEXONetBkpRename(const char* oldShare, const char* newShare) {
    try {
        // Returns 0, doing nothing, when SZK_NETBKP in the defaults is not "yes" in any case or
        // cannot be read, when both names are the same, and when the old share has no task.
        if (!oldShare || !newShare) return Fail(VLIB_ERR_BAD_PARAM);
        char enabled[16] = "";
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_NETBKP, enabled, sizeof enabled, 0) <= 0 ||
            strcasecmp(enabled, "yes") != 0 || strcmp(oldShare, newShare) == 0)
            return 0;
        if (!BlVLIBIsShareName(newShare)) {
            vexo::Log(LOG_ERR, "%s(%d): %s: bad share name", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        int need = 0;
        // The sizing call; the buffer below is made from the size it reports.
        if (VEXONetBackupGet(oldShare, nullptr, 0, &need, NETBKP_OPT_SKIP_SCHEDULE, nullptr) < 0) {
            if (VLIBErrGet() == VLIB_ERR_NO_SUCH_SHARE) return 0;
            vexo::Log(LOG_ERR, "%s(%d): %s: VEXONetBackupGet(szShare=[%s], pMyData, pcbMyNeed=[%d], &pcbMyNeed) failed!",
                      kSrc, __LINE__, __FUNCTION__, oldShare, need);
            return -1;
        }
        // The vector starts zeroed; the second call fills it.
        std::vector<char> data(size_t(need) + strlen(newShare) + 1);
        auto* task = reinterpret_cast<PVEXONETBKPTASK>(data.data());
        // The task can still vanish between the two calls; that also means there is nothing to
        // rename.
        if (VEXONetBackupGet(oldShare, task, need, &need, NETBKP_OPT_SKIP_SCHEDULE, nullptr) != 1) {
            if (VLIBErrGet() == VLIB_ERR_NO_SUCH_SHARE) return 0;
            vexo::Log(LOG_ERR, "%s(%d): %s: VEXONetBackupGet(szShare=[%s], pMyData, pcbMyNeed=[%d], &pcbMyNeed) failed!",
                      kSrc, __LINE__, __FUNCTION__, oldShare, need);
            return -1;
        }
        std::string oldCommand;
        VEXOSCHEDULE schedule;
        memset(&schedule, 0, sizeof schedule);
        int hasSchedule = 0;
        // hasSchedule is VEXOScheduleGet's result, and only 1 is treated as a line to move; when
        // TaskCommand refuses the old name it stays 0 and oldCommand stays empty.
        if (TaskCommand(oldShare, oldCommand)) hasSchedule = VEXOScheduleGet(oldCommand.c_str(), &schedule);
        if (hasSchedule < 0) {
            vexo::Log(LOG_ERR, "%s(%d): schedule getting is failed", kSrc, __LINE__);
            return -1;
        }
        // A task already stored under the new name is not overwritten.
        int taken = 0;
        // A rename that changes only letter case, such as "Docs" to "docs", skips this check,
        // which could otherwise find the task's own section.
        if (strcasecmp(oldShare, newShare) != 0 &&
            VEXONetBackupGet(newShare, nullptr, 0, &taken, NETBKP_OPT_SKIP_SCHEDULE, nullptr) >= 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s: a task of [%s] exists", kSrc, __LINE__, __FUNCTION__, newShare);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // The new task is saved before the old one goes: a failure on the way
        // leaves the old task and its job as they were.
        std::string before;
        // The bytes are read before any change so that UndoRename can put them back; a failed read
        // stops here with nothing changed.
        if (!ReadWhole(SZF_NETBKP_CONF, before)) {
            vexo::Log(LOG_ERR, "%s(%d): %s: cannot read %s", kSrc, __LINE__, __FUNCTION__, SZF_NETBKP_CONF);
            return Fail(VLIB_ERR_READ);
        }
        // The copy shares the old task's texts in data, which lives to the end of this call; only
        // the name points elsewhere.
        VEXONETBKPTASK renamed = *task;
        renamed.szName = const_cast<char*>(newShare);
        // The new task is saved with no old name, so it is added as new and its last backup time
        // and status are reset to "" and "0". With a line present, the old schedule is set under
        // the new command.
        const bool saved =
                hasSchedule == 1
                        ? VEXONetBackupSet(nullptr, &renamed, NETBKP_OPT_SET_SCHEDULE, &schedule) == 1
                        : VEXONetBackupSet(nullptr, &renamed, NETBKP_OPT_SKIP_SCHEDULE, nullptr) == 1;
        if (!saved) {
            vexo::Log(LOG_ERR, "%s(%d): %s: VEXONetBackupSet(szOldName=[%s], %s) failed!", kSrc, __LINE__,
                      __FUNCTION__, oldShare, hasSchedule == 1 ? "NETBKP_OPT_SET_SCHEDULE" : "NETBKP_OPT_SKIP_SCHEDULE");
            UndoRename(before, newShare, oldCommand, hasSchedule == 1 ? &schedule : nullptr);
            return -1;
        }
        // Deleting the old share removes its crontab line and its section, and ends its rsync
        // first when it is at the head of the queue.
        if (VEXONetBackupDeleteOne(oldShare) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s: VEXONetBackupDeleteOne(szOldName=[%s]) failed!", kSrc, __LINE__,
                      __FUNCTION__, oldShare);
            UndoRename(before, newShare, oldCommand, hasSchedule == 1 ? &schedule : nullptr);
            return -1;
        }
        // The rename is logged only after both steps succeeded.
        VEXOLogSet(VEXO_LOG_CLASS_NETBKP, 1, NETBKP_EVENT_RENAME, oldShare, newShare, nullptr, nullptr);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Copies the task file to SZF_NETBKP_CONF_TMP without the sections whose upper-cased name is a key
// of pshHashDel, and returns how many sections were left out. Putting the copy in place is left to
// the caller.
int NetBackupIModifyConf(VLIBSZHASH* pshHashDel) {
    const char* const fn = __FUNCTION__;
    try {
        if (!pshHashDel) {
            vexo::Log(LOG_ERR, "%s(%d): %s: Bad arguments: [ppshHashDel] == [NULL]\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_NETBKP_CONF).c_str(), "r"));
        if (!in) {
            vexo::Log(LOG_ERR, "%s(%d): %s: fopen(SZF_NETBKP_CONF, \"r\") failed\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_OPEN);
        }
        // The copy holds passwords: 0600 whatever mode the task file had.
        unlink(vexo::Path(SZF_NETBKP_CONF_TMP).c_str());
        vexo::RewriteFile out(SZF_NETBKP_CONF_TMP, vexo::RewriteFile::kUnique, 0600);
        if (!out.Open()) {
            vexo::Log(LOG_ERR, "%s(%d): %s: fopen(SZF_NETBKP_CONF_TMP, \"w\") failed\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_OPEN);
        }
        int left = 0;
        bool skipping = false;
        size_t len = 0;
        char* line;
        // fgetln gives a line that is not NUL-terminated and may end in its newline; it is copied
        // before the next call can reuse the memory.
        while ((line = fgetln(in.get(), &len)) != nullptr) {
            std::string text(line, len);
            std::string trimmed = text;
            while (!trimmed.empty() && strchr(" \t\r\n\v\f", trimmed.back())) trimmed.pop_back();
            size_t b = trimmed.find_first_not_of(" \t\v\f");
            trimmed = b == std::string::npos ? "" : trimmed.substr(b);
            // A header is "[" to "]" after trimming, with blanks inside dropped: "[ docs ]" names
            // "docs".
            if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
                std::string name = trimmed.substr(1, trimmed.size() - 2);
                const size_t s = name.find_first_not_of(" \t");
                const size_t e = name.find_last_not_of(" \t");
                name = s == std::string::npos ? "" : name.substr(s, e - s + 1);
                // Three bytes per input byte plus 16 for the upper-cased form.
                std::vector<char> upper(name.size() * 3 + 16);
                const int u = VLIBUnicodeUTF8StrUpper(name.c_str(), upper.data(), int(upper.size()));
                // skipping is decided again at every header, so a kept section after a deleted one
                // is written. Lines before the first header are always kept, and a name that
                // cannot be upper-cased into the buffer keeps its section.
                skipping = u >= 0 && u < int(upper.size()) && SzVLIBSzHashGetValue(pshHashDel, upper.data());
                // Each matching header counts, so a name that appears twice counts twice.
                if (skipping) ++left;
            }
            // A deleted section's header line is left out too, since skipping is set before this
            // write.
            if (!skipping) out.Write(text.data(), text.size());
        }
        if (ferror(in.get())) {
            vexo::Log(LOG_ERR, "%s(%d): %s: reading SZF_NETBKP_CONF failed\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_READ);
        }
        if (out.Failed()) {
            vexo::Log(LOG_ERR, "%s(%d): %s: fflush(pfStreamOut) failed!\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_WRITE);
        }
        if (out.Commit() != vexo::RewriteFile::kOk) {
            vexo::Log(LOG_ERR, "%s(%d): %s: fsync(fileno(pfStreamOut)) failed!\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_WRITE);
        }
        // 0 means nothing matched; the copy was written anyway.
        return left;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// For each share: ends its running rsync, removes its crontab line and collects its upper-cased
// name. The task file is then rewritten without those sections. Returns the number of sections
// removed. With count 0 no name is collected and the result is 0.
int VEXONetBackupDelete(char** shares, int count) {
    const char* const fn = __FUNCTION__;
    try {
        if (!shares || count < 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s: Bad arguments; nItem = [%d], pszList = [%p]\n", kSrc, __LINE__, fn,
                      count, static_cast<void*>(shares));
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        HashPtr hash(PshVLIBSzHashAlloc(count * kDeleteHashRoom > VLIB_SZHASH_MIN_DATA ? count * kDeleteHashRoom
                                                                                         : VLIB_SZHASH_MIN_DATA));
        if (!hash) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        for (int i = 0; i < count; ++i) {
            const char* share = shares[i];
            // Null entries are skipped.
            if (!share) continue;
            // The share on the first line of the queue file is taken as the one now running, so
            // the current rsync is ended and given 2000 ms to stop.
            if (ExistsFile(SZF_NETBKP_QUEUE_TMP) && VLIBFileGetLineNo(SZF_NETBKP_QUEUE_TMP, share) == 1) {
                VEXONetBkpCancelCurrRsync();
                vexo::plat::SleepMs(2000);
            }
            std::string command;
            // A null line removes the task's crontab line; a share that TaskCommand refuses has no
            // line and skips this step. A failure ends the whole call with earlier lines already
            // gone and the task file unchanged.
            if (TaskCommand(share, command) && VEXOCrontabSetLine(command.c_str(), nullptr) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): %s: VEXOCrontabSetLine(%s) failed\n", kSrc, __LINE__, fn, command.c_str());
                return -1;
            }
            char upper[kUpperMax + 1];
            const int u = VLIBUnicodeUTF8StrUpper(share, upper, sizeof upper);
            // Returns -1 without setting a code here.
            if (u < 0 || u >= int(sizeof upper)) {
                vexo::Log(LOG_ERR, "%s(%d): %s: VLIBUnicodeUTF8StrUpper() failed; [pszList[%d]] = [%s]\n", kSrc,
                          __LINE__, fn, i, share);
                return -1;
            }
            // Names that differ only in case, such as "Docs" and "DOCS", are collected once; the
            // second is logged and skipped.
            if (SzVLIBSzHashGetValue(hash.get(), upper)) {
                vexo::Log(LOG_ERR, "%s(%d): %s: duplicate share [%s]\n", kSrc, __LINE__, fn, share);
                continue;
            }
            VLIBSZHASH* raw = hash.release();
            const int r = VLIBSzHashSetValue(&raw, upper, share);
            hash.reset(raw);
            if (r < 0) return -1;
        }
        // The crontab lines are already gone; no task file means no section to remove.
        if (!ExistsFile(SZF_NETBKP_CONF)) return 0;  // no task file, no task
        // On -1 nothing is renamed; the copy is removed below if present, and -1 is returned.
        const int left = NetBackupIModifyConf(hash.get());
        bool moved = false;
        // The copy replaces the task file in one rename, and only when a section was actually
        // removed.
        if (left > 0 && ExistsFile(SZF_NETBKP_CONF_TMP)) {
            if (rename(vexo::Path(SZF_NETBKP_CONF_TMP).c_str(), vexo::Path(SZF_NETBKP_CONF).c_str()) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): %s: rename failed\n", kSrc, __LINE__, fn);
                VLIBErrSet(VLIB_ERR_SYSCALL);
                unlink(vexo::Path(SZF_NETBKP_CONF_TMP).c_str());
                return -1;
            }
            moved = true;
        }
        // When nothing was removed the copy is deleted and the task file is untouched.
        if (!moved && ExistsFile(SZF_NETBKP_CONF_TMP) && unlink(vexo::Path(SZF_NETBKP_CONF_TMP).c_str()) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s: remove(SZF_NETBKP_CONF_TMP) failed\n", kSrc, __LINE__, fn);
            return Fail(VLIB_ERR_WRITE);
        }
        return left;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBackupDeleteOne(const char* share) {
    // A null share becomes a null list, which VEXONetBackupDelete refuses as a bad parameter.
    char* list[1] = {const_cast<char*>(share)};
    return VEXONetBackupDelete(share ? list : nullptr, 1);
}

// For each section of the file, stores in *ppshHash the section name with the value of the first
// line holding key and then "=" or " =". Returns the number of entries in the hash, counting any
// the caller's hash already held. A hash made here stays with the caller on every return.
int VEXONetBackupEnumByKey(const char* file, const char* key, VLIBSZHASH** ppshHash) {
    const char* const fn = __FUNCTION__;
    try {
        if (!file || !key || !*key || !ppshHash) return Fail(VLIB_ERR_BAD_PARAM);
        if (!*ppshHash && !(*ppshHash = PshVLIBSzHashAlloc(VLIB_SZHASH_MIN_DATA))) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(file).c_str(), "r"));
        if (!in) {
            vexo::Log(LOG_ERR, "%s(%d): %s: fopen(%s, \"r\") failed\n", kSrc, __LINE__, fn, file);
            return Fail(VLIB_ERR_OPEN);
        }
        const std::string k1 = std::string(key) + "=", k2 = std::string(key) + " =";
        std::string section;
        bool inSection = false, taken = false;
        size_t len = 0;
        char* raw;
        while ((raw = fgetln(in.get(), &len)) != nullptr) {
            std::string line(raw, len);
            // Blank lines are skipped; every other line is trimmed at both ends.
            const size_t s = line.find_first_not_of(" \t\r\n\v\f");
            if (s == std::string::npos) continue;
            line = line.substr(s, line.find_last_not_of(" \t\r\n\v\f") - s + 1);
            if (line[0] == '[') {
                // A header without its closing "]" is logged and skipped, and the section before
                // it stays current.
                if (line.size() < 2 || line.back() != ']') {
                    vexo::Log(LOG_ERR, "%s(%d): %s: format error", kSrc, __LINE__, fn);
                    continue;
                }
                // The section name is kept as written, with no trimming inside and no case change,
                // unlike NetBackupIModifyConf.
                section = line.substr(1, line.size() - 2);
                inSection = true;
                taken = false;
                continue;
            }
            // Skipped: lines before the first header, lines after a section's first match, and
            // comments starting with "#" or ";".
            if (!inSection || taken || line[0] == '#' || line[0] == ';') continue;
            if (line.find(k1) == std::string::npos && line.find(k2) == std::string::npos) continue;
            // The value is the text after the first "=", with leading blanks dropped and one pair
            // of surrounding quotes removed: ssh="1" gives 1.
            std::string value = line.substr(line.find('=') + 1);
            const size_t vs = value.find_first_not_of(" \t");
            value = vs == std::string::npos ? "" : value.substr(vs);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (VLIBSzHashSetValue(ppshHash, section.c_str(), value.c_str()) < 0) return -1;
            taken = true;
        }
        if (ferror(in.get())) {
            vexo::Log(LOG_ERR, "%s(%d): %s: reading %s failed", kSrc, __LINE__, fn, file);
            return Fail(VLIB_ERR_READ);
        }
        return VLIBSzHashGetCount(*ppshHash);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Finds the IPv4 address of a host: a name with a "." is looked up with SZ_NETBKP_NSLOOKUP, any
// other with SZ_NETBKP_NMBLOOKUP. The tool's output goes to SZF_NETBKP_LOOKUP_IP and is parsed
// from there.
int VEXONetBkpLookupIP(const char* host, char* out, int size) {
    try {
        // A name that begins with "-" would reach the tool as an option.
        if (!host || !*host || host[0] == '-' || !out || size <= 15) {
            vexo::Log(LOG_ERR, "%s(%d): %s: bad parameters!", kSrc, __LINE__, __FUNCTION__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const bool dns = strchr(host, '.') != nullptr;
        // Old output is removed first, so a run that writes nothing cannot leave an old answer to
        // be read.
        unlink(vexo::Path(SZF_NETBKP_LOOKUP_IP).c_str());
        vexo::RunOptions run;
        // The tool is started with an argument list, not through a shell, so the host name reaches
        // it as one argument.
        run.argv = {dns ? SZ_NETBKP_NSLOOKUP : SZ_NETBKP_NMBLOOKUP, host};
        run.outputFile = SZF_NETBKP_LOOKUP_IP;
        const int status = vexo::Run(run);
        // Only the DNS tool's exit status is checked; for the other tool the output decides.
        if (dns && status != 0) {
            vexo::Log(LOG_ERR, "%s(%d): can't find host[%s]", kSrc, __LINE__, host);
            return Fail(VLIB_ERR_EXEC);
        }
        std::string ip;
        std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_NETBKP_LOOKUP_IP).c_str(), "r"));
        const std::string mark = std::string(host) + "#";
        size_t len = 0;
        char* raw;
        // A missing output file reads as no lines, leaving ip empty, which is refused below.
        while (in && (raw = fgetln(in.get(), &len)) != nullptr) {
            std::string line(raw, len);
            if (dns) {
                // Each "Address:" line replaces ip, so the last one wins over earlier ones such as
                // the server's own.
                if (line.compare(0, 8, "Address:") != 0) continue;
                std::string v = line.substr(8);
                const size_t s = v.find_first_not_of(" \t\r\n");
                ip = s == std::string::npos ? "" : v.substr(s, v.find_last_not_of(" \t\r\n") - s + 1);
            } else if (line.find(mark) != std::string::npos) {
                const size_t s = line.find_first_not_of(" \t");
                ip = s == std::string::npos ? "" : line.substr(s, line.find_first_of(" \t\r\n", s) - s);
                break;
            }
        }
        // The answer goes into a fixed buffer for BlVLIBIsHostIP; one too long for it is refused
        // below.
        char addr[64] = "";
        snprintf(addr, sizeof addr, "%s", ip.c_str());
        if (ip.size() >= sizeof addr || !BlVLIBIsHostIP(addr) || strlen(addr) >= size_t(size)) {
            vexo::Log(LOG_ERR, "%s(%d): can't get ip from SZF_NETBKP_LOOKUP_IP: ip format error, szIP=[%s]", kSrc,
                      __LINE__, addr);
            return Fail(VLIB_ERR_BAD_IPV4);
        }
        snprintf(out, size_t(size), "%s", addr);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Runs SZ_NETBKP_PS -awx, keeps the last line that holds "rsync" and two blanks followed by
// SZ_NETBKP_RUNNING_RSYNC, and returns the number at its start. The exit status is not checked; no
// matching line gives 0 from strtol, reported as -1.
int VEXONetBkpGetCurrRsyncPid(void) {
    try {
        std::string list;
        vexo::RunOptions run;
        run.argv = {SZ_NETBKP_PS, "-awx"};
        run.captureOut = &list;
        vexo::Run(run);
        const std::string mark = std::string("  ") + SZ_NETBKP_RUNNING_RSYNC;
        std::string last;
        size_t pos = 0;
        while (pos < list.size()) {
            size_t nl = list.find('\n', pos);
            if (nl == std::string::npos) nl = list.size();
            std::string line = list.substr(pos, nl - pos);
            if (line.find("rsync") != std::string::npos && line.find(mark) != std::string::npos) last = line;
            pos = nl + 1;
        }
        // A line naming pid 0 or 1 is never a backup we may end.
        const long pid = strtol(last.c_str(), nullptr, 10);
        return pid > 1 && pid <= INT_MAX ? int(pid) : -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXONetBkpCancelCurrRsync(void) {
    const int pid = VEXONetBkpGetCurrRsyncPid();
    // Returns -1 with no code set when no backup process was found.
    if (pid < 2) return -1;
    if (vexo::plat::Kill(pid, SIGTERM) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): system[kill -15 %d] failed!", kSrc, __LINE__, pid);
        return Fail(VLIB_ERR_SYSCALL);
    }
    return 0;
}

// ---- rsync daemon accounts ------------------------------------------------------------

int VEXONetBkpCryptPass(const char* password, char* out, int size) {
    // A size of 0 is accepted but always ends as too small, since the hash needs at least its
    // terminator.
    if (!password || !out || size < 0) return Fail(VLIB_ERR_BAD_PARAM);
    // The buffer is cleared first, so a failure leaves it empty.
    if (size > 0) memset(out, 0, size_t(size));
    // With a fixed salt the same password always gives the same hash. crypt returns storage shared
    // by every call, so the result is copied out at once.
    const char* hash = crypt(password, kCryptSalt);
    // Some crypt implementations report failure with a string that starts with "*".
    if (!hash || hash[0] == '*') {
        vexo::Log(LOG_ERR, "%s(%d): crypt() failed!!", kSrc, __LINE__);
        return Fail(VLIB_ERR_SYSCALL);
    }
    const size_t len = strlen(hash);
    // The hash and its terminator must fit.
    if (len >= size_t(size)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    memcpy(out, hash, len + 1);
    return int(len);
}

// Account names that VEXONetBkpIsRsyncUser recognizes.
const char* const NetBkpRsyncUserTable[NETBKP_RSYNC_USER_COUNT] = {"root", "admin", "rsync"};

// Matches without regard to case; a null name is no match.
int VEXONetBkpIsRsyncUser(const char* name) {
    if (!name) return 0;
    for (const char* u : NetBkpRsyncUserTable)
        if (strcasecmp(name, u) == 0) return 1;
    return 0;
}

// Copies the password of name's "name:password" line into out; returns 0 or -1.
int NetBackupGetSecret(const char* name, char* out, int size) {
    if (!ValidRsyncName(name) || !out || size <= 0) return Fail(VLIB_ERR_BAD_PARAM);
    const std::string key = std::string(name) + ":";
    char line[kSecretLineMax + 1];
    // The line begins with the name: "min:" must not find "admin:".
    if (VLIBFileGetLine(SZF_RSYNCD_SECRETS, key.c_str(), line, sizeof line, VLIB_LINE_PREFIX) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d):can not get rsync server password! ", kSrc, __LINE__);
        return -1;
    }
    // Names never contain ":", so the first one ends the name and the password may hold more of
    // them.
    const char* colon = strchr(line, ':');
    if (!colon) {
        vexo::Log(LOG_ERR, "%s(%d): %s format error! ", kSrc, __LINE__, SZF_RSYNCD_SECRETS);
        return Fail(VLIB_ERR_READ);
    }
    // The password and its terminator must fit out.
    if (strlen(colon + 1) >= size_t(size)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    snprintf(out, size_t(size), "%s", colon + 1);
    return 0;
}

// Adds, renames or removes a name in the "auth users =" line of SZF_RSYNCD_CONF. NETBKP_USER_ADD
// needs a new name, NETBKP_USER_RENAME both names and NETBKP_USER_REMOVE the old name. Returns 0
// or -1.
int NetBackupSetAuthUser(const char* oldName, const char* newName, int type) {
    const char* const fn = __FUNCTION__;
    try {
        const bool ok = (type == NETBKP_USER_ADD && newName && *newName) ||
                        (type == NETBKP_USER_RENAME && oldName && *oldName && newName && *newName) ||
                        (type == NETBKP_USER_REMOVE && oldName && *oldName);
        // The list is split at commas and rsync splits it at blanks too, so a new name holding a
        // comma, blank, tab, CR or LF is refused.
        if (!ok || (newName && strpbrk(newName, ", \t\r\n"))) {
            vexo::Log(LOG_ERR, "%s %s(%d) : bad parameters", kSrc, fn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        char line[kAuthLineMax + 1];
        // Below 0 is a failure, 0 means there is no such line.
        const int got = VLIBFileGetLine(SZF_RSYNCD_CONF, "auth users =", line, sizeof line, 0);
        if (got < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBFileGetLine(szStrFile=[%s], szKey=[auth users]) failed", kSrc, fn,
                      __LINE__, SZF_RSYNCD_CONF);
            return -1;
        }
        // With no line, there is nothing to remove, and an add or a rename writes a new line
        // holding only the new name.
        if (got == 0) {
            if (type == NETBKP_USER_REMOVE) return 0;
            const std::string add = std::string("auth users = ") + newName;
            if (VLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, add.c_str(), VLIB_LINE_AFTER) != 1) {
                vexo::Log(LOG_ERR, "%s %s(%d): VLIBFileAddLine(szStrFile=[%s], szLine=[%s]) failed", kSrc, fn,
                          __LINE__, SZF_RSYNCD_CONF, add.c_str());
                return -1;
            }
            return 0;
        }
        char names[kAuthLineMax + 1];
        // The names are what follows "=", trimmed.
        if (VLIBStrTrimSpace(strchr(line, '=') + 1, names) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBStrTrimSpace(szInputStr=[%s]) failed", kSrc, fn, __LINE__, line);
            return -1;
        }
        ListPtr list(PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE));
        if (!list) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZLIST* raw = list.release();
        // Empty fields are dropped: "root,,admin" gives root and admin.
        int r = VLIBStrSepSkipEmpty(names, ",", &raw);
        list.reset(raw);
        if (r < 0) return -1;
        // rsync reads the list split at blanks too: " admin " is admin.
        for (int i = 0; i < list->nItem; ++i) {
            char item[kAuthLineMax + 1];
            if (VLIBStrTrimSpace(const_cast<char*>(SzVLIBSzListGet(list.get(), i)), item) < 0) return -1;
            if (!item[0]) {
                SzVLIBSzListRemove(list.get(), i--);
                continue;
            }
            raw = list.release();
            r = VLIBSzListSet(&raw, i, item);
            list.reset(raw);
            if (r < 0) return -1;
        }
        // Names are found without regard to case.
        const int oldAt = oldName ? VLIBSzListCaseFind(list.get(), oldName) : -1;
        const int newAt = newName ? VLIBSzListCaseFind(list.get(), newName) : -1;
        raw = list.release();
        if (type == NETBKP_USER_ADD) {
            // Adding a name already listed returns 0 without rewriting the line.
            r = newAt >= 0 ? 1 : VLIBSzListPush(&raw, newName);
            if (newAt >= 0) {
                list.reset(raw);
                return 0;
            }
        } else if (type == NETBKP_USER_RENAME) {
            // A listed old name is replaced where it stands; if it is not listed, the new name is
            // appended.
            r = oldAt >= 0 ? VLIBSzListSet(&raw, oldAt, newName) : VLIBSzListPush(&raw, newName);
        } else if (oldAt < 0 || !SzVLIBSzListRemove(raw, oldAt)) {
            vexo::Log(LOG_ERR, "%s %s(%d): SzVLIBSzListRemove() failed!! szOldName=%s", kSrc, fn, __LINE__, oldName);
        }
        list.reset(raw);
        if (r < 0) return -1;
        // The names are joined with commas and the last comma is dropped: root and admin give
        // "auth users = root,admin". Removing the only name pops the blank and leaves "auth users
        // =".
        std::string rebuilt = "auth users = ";
        for (int i = 0; i < list->nItem; ++i) rebuilt += std::string(SzVLIBSzListGet(list.get(), i)) + ",";
        rebuilt.pop_back();
        if (rebuilt.size() > size_t(kAuthLineMax)) {
            vexo::Log(LOG_ERR, "%s %s(%d): the auth users line would exceed %d characters", kSrc, fn, __LINE__,
                      kAuthLineMax);
            return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        }
        if (VLIBFileSetLine(SZF_RSYNCD_CONF, "auth users =", rebuilt.c_str(), 0) != 1) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBFileSetLine(szFile=[%s], szKey=[auth users]) failed", kSrc, fn,
                      __LINE__, SZF_RSYNCD_CONF);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Sets name's line "name:password" in SZF_RSYNCD_SECRETS, replacing the line of oldName when one
// is given, and fixes the file's mode and owner after. Returns 0 or -1.
int NetBackupSetRsyncdSecrets(const char* oldName, const char* name, const char* password) {
    const char* const fn = __FUNCTION__;
    try {
        if (!ValidSecretLine(name, password) || (oldName && *oldName && !ValidRsyncName(oldName))) {
            vexo::Log(LOG_ERR, "%s %s(%d) : bad argument", kSrc, fn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const std::string line = std::string(name) + ":" + password;
        struct stat st;
        // A missing file is created holding only this line; any other stat failure ends here.
        if (stat(vexo::Path(SZF_RSYNCD_SECRETS).c_str(), &st) != 0) {
            if (errno != ENOENT) {
                vexo::Log(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", kSrc, fn, __LINE__,
                          SZF_RSYNCD_SECRETS, errno);
                return Fail(VLIB_ERR_OPEN);
            }
            const bool ok = WriteSecretsFile(fn, line);
            // The mode and owner are fixed whenever the file exists, but only the write decides
            // the result.
            if (ExistsFile(SZF_RSYNCD_SECRETS)) FixSecretsMode(fn);
            return ok ? 0 : -1;
        }
        int r = 0;
        // Replaces the line that starts with "oldName:": r is 1 when a line was replaced, 0 when
        // none was found, below 0 on failure.
        if (oldName && *oldName) {
            const std::string key = std::string(oldName) + ":";
            r = VLIBFileSetLine(SZF_RSYNCD_SECRETS, key.c_str(), line.c_str(), VLIB_LINE_PREFIX);
            if (r < 0) vexo::Log(LOG_ERR, "%s %s(%d):can not set %s's password", kSrc, fn, __LINE__, name);
        }
        // With no old name, or no line for it, the line is appended; after a failure nothing is
        // added.
        if (r == 0) {
            r = VLIBFileAddLine(SZF_RSYNCD_SECRETS, nullptr, line.c_str(), VLIB_LINE_AFTER);
            if (r != 1) vexo::Log(LOG_ERR, "%s %s(%d):can not add %s's password", kSrc, fn, __LINE__, name);
        }
        const bool modeOk = FixSecretsMode(fn);
        // Both the edit and the mode fix must succeed.
        return r == 1 && modeOk ? 0 : -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Removes the line that starts with "name:" from SZF_RSYNCD_SECRETS; a missing file is an error, a
// missing line is not.
int NetBackupDelSecret(const char* name) {
    const char* const fn = __FUNCTION__;
    try {
        if (!ValidRsyncName(name)) return Fail(VLIB_ERR_BAD_PARAM);
        struct stat st;
        if (stat(vexo::Path(SZF_RSYNCD_SECRETS).c_str(), &st) != 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]\n", kSrc, fn, __LINE__,
                      SZF_RSYNCD_SECRETS, errno);
            return Fail(VLIB_ERR_OPEN);
        }
        const std::string key = std::string(name) + ":";
        // A null line removes the matching one; only a result below 0 counts as failure.
        if (VLIBFileSetLine(SZF_RSYNCD_SECRETS, key.c_str(), nullptr, VLIB_LINE_PREFIX) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)", kSrc, fn,
                      __LINE__, SZF_RSYNCD_SECRETS, key.c_str());
            // The mode is fixed on failure as well, since the edit may have left a rewritten file
            // behind.
            FixSecretsMode(fn);
            return -1;
        }
        FixSecretsMode(fn);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Stops the rsync daemon, edits "auth users =", makes sure the "secrets file =" line is there,
// edits the secrets, and starts the daemon again. The daemon is started even after a failed step,
// and failures to stop or start it are only logged. Empty names pass here but are refused by the
// edits.
int VEXONetBackupSetServerPasswd(const char* oldName, const char* name, const char* password, int type) {
    const char* const fn = __FUNCTION__;
    const bool ok = (type == NETBKP_USER_ADD && name && password) ||
                    (type == NETBKP_USER_RENAME && oldName && name && password) ||
                    (type == NETBKP_USER_REMOVE && oldName);
    if (!ok) {
        vexo::Log(LOG_ERR, "%s %s(%d) : bad parameters", kSrc, fn, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (VLIBSysExec(SZ_RSYNCD_SCRIPT, "stop", nullptr, nullptr, nullptr) < 0)
        vexo::Log(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", kSrc, fn, __LINE__);
    bool done = NetBackupSetAuthUser(oldName, name, type) == 0;
    if (done) {
        // Adjacent literals join, so the line is "secrets file = " followed by the path.
        const char* secretsLine = "secrets file = " SZF_RSYNCD_SECRETS;
        char line[256];
        const int got = VLIBFileGetLine(SZF_RSYNCD_CONF, secretsLine, line, sizeof line, 0);
        if (got < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBFileGetLine(szFile=[%s], szKey=[%s]) failed", kSrc, fn, __LINE__,
                      SZF_RSYNCD_CONF, secretsLine);
            done = false;
        } else if (got == 0 && VLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, secretsLine, VLIB_LINE_AFTER) != 1) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBFileAddLine(szFile=[%s], szLine=[%s]) failed", kSrc, fn, __LINE__,
                      SZF_RSYNCD_CONF, secretsLine);
            done = false;
        }
    }
    // A remove deletes the old name's secret line; an add or rename sets the new name's line.
    if (done)
        done = (type == NETBKP_USER_REMOVE ? NetBackupDelSecret(oldName)
                                           : NetBackupSetRsyncdSecrets(oldName, name, password)) == 0;
    // The pause comes only after a successful edit, before the daemon starts.
    if (done) vexo::plat::SleepMs(2000);
    if (VLIBSysExec(SZ_RSYNCD_SCRIPT, "start", nullptr, nullptr, nullptr) < 0)
        vexo::Log(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", kSrc, __LINE__, fn);
    return done ? 0 : -1;
}

// Replaces the whole secrets file with the single line "name:password", so every other account's
// line is gone. Returns 0 or -1.
int VEXONetBackupRsyncdSecretsReset(const char* name, const char* password) {
    const char* const fn = __FUNCTION__;
    try {
        if (!ValidSecretLine(name, password)) {
            vexo::Log(LOG_ERR, "%s %s(%d) : bad argument", kSrc, fn, __LINE__);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        // Replaced through a copy rather than removed first: a failed write
        // leaves the old accounts working.
        const bool ok = WriteSecretsFile(fn, std::string(name) + ":" + password);
        // A file that is absent after the write counts as fine for the mode, but the write has
        // then failed anyway.
        const bool modeOk = !ExistsFile(SZF_RSYNCD_SECRETS) || FixSecretsMode(fn);
        return ok && modeOk ? 0 : -1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// ---- Service ---------------------------------------------------------------------------

int VEXONetBackupIsEnabled(void) {
    // A shared non-blocking lock; when it is not held in time the answer is 0, even if the feature
    // is on.
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, kEnabledLockTimeout);
    if (!lock.Held()) return 0;
    char value[8];
    // A missing or unreadable key counts as off.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUNNETBKP, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

// Stops (action 1) or starts (action 2) the rsync daemon, then the backup daemon, then sshd when
// the defaults say "yes"; the first failing script ends the call. SZK_RUNNETBKP is left as it is.
int VEXONetBackupService(int action) {
    if (action != 1 && action != 2) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s %s(%d): bad action %d", kSrc, __FUNCTION__, __LINE__, action);
        return -1;
    }
    const char* arg = action == 1 ? "stop" : "start";
    if (!RunScript(__FUNCTION__, SZ_RSYNCD_SCRIPT, arg) || !RunScript(__FUNCTION__, SZ_NETBKPD_SCRIPT, arg))
        return -1;
    char ssh[64] = "";
    // The ssh key must read non-empty, else VLIB_ERR_READ, though both daemons have already been
    // handled by then.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORTSSH, ssh, sizeof ssh, 0) <= 0 || !ssh[0]) {
        VLIBErrSet(VLIB_ERR_READ);
        vexo::Log(LOG_ERR, "%s %s(%d): cannot read %s of %s", kSrc, __FUNCTION__, __LINE__, SZK_SUPPORTSSH,
                  SZF_VEXO_INFO_DEFAULTS);
        return -1;
    }
    // Only exactly lowercase "yes" starts or stops sshd.
    if (strcmp(ssh, "yes") == 0 && !RunScript(__FUNCTION__, SZ_SSHD_SCRIPT, arg)) return -1;
    return 0;
}

// Sets SZK_RUNNETBKP to "yes" or "no" and starts or stops the daemons to match; on any failure the
// key is set back. Only 0 and 1 are accepted.
int VEXONetBackupEnable(unsigned on) {
    const char* const fn = __FUNCTION__;
    if (on > 1) {
        vexo::Log(LOG_ERR, "%s %s(%d): bad parameter %u", kSrc, fn, __LINE__, on);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const bool enabled = VEXONetBackupIsEnabled() == 1;
    // Already in the asked state: returns 0 and runs nothing.
    if (enabled == (on == 1)) return 0;
    const char* arg = on ? "start" : "stop";
    // Holds the key's value from before the change, for Restore below.
    const vexo::InfoKeyUndo undo(SZK_RUNNETBKP);
    // The key is written before any script runs.
    if (VEXOINFOSetKeyValue(SZK_RUNNETBKP, on ? "yes" : "no") != 0) {
        vexo::Log(LOG_ERR, "%s %s(%d): VEXOINFOSetKeyValue(%s) failed", kSrc, fn, __LINE__, SZK_RUNNETBKP);
        return -1;
    }
    // Same order as VEXONetBackupService, stopping at the first failure; scripts already run are
    // not reversed, only the key.
    bool ran = RunScript(fn, SZ_RSYNCD_SCRIPT, arg) && RunScript(fn, SZ_NETBKPD_SCRIPT, arg);
    if (ran) {
        char ssh[64] = "";
        // Unlike VEXONetBackupService, an unreadable ssh key leaves ssh empty and sshd is simply
        // not run.
        VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORTSSH, ssh, sizeof ssh, 0);
        ran = strcmp(ssh, "yes") != 0 || RunScript(fn, SZ_SSHD_SCRIPT, arg);
    }
    if (ran) return 0;
    // The old state back: a retry must find the switch still to be made.
    undo.Restore();
    return -1;
}

}  // extern "C"
