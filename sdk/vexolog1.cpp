// Event log: configuration, the file layer over the ring (open, flock,
// write, compaction), the text export and the event texts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexolog_ring.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_section.h"

using vexo::Log;
using vexo::evlog::GetSeams;

namespace {

// One row per log class: the configuration keys for its path and maximum size, and the defaults
// used when those keys are missing.
struct ClassInfo {
    int logClass;
    const char* pathKey;
    const char* defaultPath;
    const char* sizeKey;
    int defaultSize;
};

// Class 2 is written through class 1; its own row serves resizing and export.
const ClassInfo kClasses[] = {
    {1, "syslogfile", "/var/log/vexosys.log", "syslogfilesize_MAX", 131072},
    {2, "manlogfile", "/var/log/vexoman1.log", "manlogfilesize_MAX", 131072},
    {3, "connlogfile", "/var/log/vexoconn.log", "connlogfilesize_MAX", 65536},
    {5, "bkplogfile", "/var/log/vexobackup.log", "bkplogfilesize_MAX", 65536},
    {6, "copylogfile", "/var/log/vexocopy.log", "copylogfilesize_MAX", 65536},
    {7, "netbkplogfile", "/var/log/vexonetbkp.log", "netbkplogfilesize_MAX", 65536},
};

// Returns the row of logClass, or nullptr for classes without a row such as 4.
const ClassInfo* FindClass(int logClass) {
    for (const ClassInfo& c : kClasses)
        if (c.logClass == logClass) return &c;
    return nullptr;
}

// Key and value pairs that VEXOLogIConfCreate writes, in this order, into a new configuration
// file. Every size here is 65536, whereas kClasses gives classes 1 and 2 a 131072 default.
const char* const kConfLines[][2] = {
    {"syslogfile", "/var/log/vexosys.log"},      {"syslogfilesize_MAX", "65536"},
    {"manlogfile", "/var/log/vexoman1.log"},     {"manlogfilesize_MAX", "65536"},
    {"connlogfile", "/var/log/vexoconn.log"},    {"connlogfilesize_MAX", "65536"},
    {"bkplogfile", "/var/log/vexobackup.log"},   {"bkplogfilesize_MAX", "65536"},
    {"copylogfile", "/var/log/vexocopy.log"},    {"copylogfilesize_MAX", "65536"},
    {"netbkplogfile", "/var/log/vexonetbkp.log"}, {"netbkplogfilesize_MAX", "65536"},
};

constexpr int kDefaultMax = 65536;
constexpr int kPathBuf = 32;   // path values of at most 31 characters
constexpr int kSizeBuf = 11;   // size values of at most 10 characters
// Longest user name taken from the environment, in bytes.
constexpr size_t kUserMax = 255;
// Longest level name written to an export line, in bytes.
constexpr size_t kLevelNameMax = 11;

// The ring arithmetic's maximum: set from the class's configuration by every
// VEXOLogSet, not kept per class.
int gMaxSize = kDefaultMax;

// Event texts of one language, keyed by the id in upper-case hexadecimal.
VLIBSZHASH* gTextCache = nullptr;
// Language whose texts gTextCache holds; emptied whenever the cache is freed.
std::string gTextLang;

void FreeTextCache() {
    VLIBSzHashFree(gTextCache);
    gTextCache = nullptr;
    gTextLang.clear();
}

// Restores the start-up state, the default maximum and no cached texts; registered through gReset.
void ResetState() {
    gMaxSize = kDefaultMax;
    FreeTextCache();
}
vexo::ResetHook gReset(&ResetState);

// Upper-case hexadecimal without leading zeros, the form of the events file keys: 0x11000002 gives
// "11000002" and 0xA5 gives "A5".
std::string Hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// Only a file that surely does not exist (ENOENT) counts as missing. Any other stat error counts
// as present, so an unreadable file is not recreated over.
bool ConfExists() {
    struct stat st;
    return stat(vexo::Path(SZF_VEXO_LOG_CONF).c_str(), &st) == 0 || errno != ENOENT;
}

// One value of /etc/vexolog.conf; empty when absent or too long for its
// buffer. Lookups that miss leave the caller's last-error code alone.
std::string ConfValue(const char* key, int cbBuf) {
    // Reads into a buffer of cbBuf bytes and then trims at the first NUL.
    const int saved = VLIBErrGet();
    std::string value(size_t(cbBuf), '\0');
    int r = VLIBFileGetKeyValue(SZF_VEXO_LOG_CONF, key, &value[0], cbBuf, 0);
    VLIBErrSet(saved);
    if (r <= 0) return std::string();
    value.resize(strlen(value.c_str()));
    return value;
}

// A size of 0, a negative or a non-numeric value counts as absent (0).
int ConfSize(const char* key) {
    const std::string text = ConfValue(key, kSizeBuf);
    if (text.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // Only whole decimal text counts: "131072" gives 131072, while "12k", "0" and "-5" all give 0.
    // A value too long for kSizeBuf comes back empty and also gives 0.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v <= 0 || v > INT_MAX) return 0;
    return int(v);
}

// A missing or too-long path value falls back to the class's default path.
std::string ConfPath(const ClassInfo& c) {
    std::string path = ConfValue(c.pathKey, kPathBuf);
    return path.empty() ? c.defaultPath : path;
}

// The flock on a log file, released on every path.
class FlockGuard {
public:
    explicit FlockGuard(int fd) : fd_(fd) {}
    ~FlockGuard() { Release(); }
    FlockGuard(const FlockGuard&) = delete;
    FlockGuard& operator=(const FlockGuard&) = delete;

    // Exclusive, non-blocking, retried once a second.
    bool Acquire() {
        // Makes kTries attempts, sleeping kRetryMs before each one after the first. held_ records
        // success so that Release unlocks only what was locked.
        for (int i = 0; i < vexo::evlog::kTries; ++i) {
            if (i) GetSeams().sleepMs(vexo::evlog::kRetryMs);
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return held_ = true;
        }
        return false;
    }
    // The destructor calls this too, so a second call does nothing.
    void Release() {
        if (held_) flock(fd_, LOCK_UN);
        held_ = false;
    }

private:
    int fd_;
    bool held_ = false;
};

// Makes up to kTries open attempts with kRetryMs pauses between them. O_CLOEXEC is added so the
// descriptor does not survive an exec, and mode matters only with O_CREAT.
int OpenRetrying(const std::string& phys, int flags, mode_t mode) {
    for (int i = 0; i < vexo::evlog::kTries; ++i) {
        if (i) GetSeams().sleepMs(vexo::evlog::kRetryMs);
        int fd = open(phys.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
    }
    return -1;
}

// True when the path no longer names the open file (compaction renamed a
// copy over it while we waited for the lock). *st gets the open file's status.
bool Replaced(int fd, const std::string& phys, struct stat* st) {
    struct stat b;
    // When fstat fails, st_size becomes -1 and the file counts as not replaced, so Open keeps it.
    // The writer then skips its 0600 shortcut.
    if (fstat(fd, st) != 0) {
        st->st_size = -1;
        return false;
    }
    // A path that no longer exists also counts as replaced; otherwise device and inode decide.
    if (stat(phys.c_str(), &b) != 0) return true;
    return st->st_ino != b.st_ino || st->st_dev != b.st_dev;
}

// An open, locked log. The lock is waited for like the writer does and
// the writer goes on when it stays refused.
struct LockedLog {
    // Declared before lock, so on destruction the flock is released while the descriptor is still
    // open.
    vexo::UniqueFd fd;
    std::unique_ptr<FlockGuard> lock;
    bool locked = false;
    struct stat st = {};  // of the open file, once locked

    // Each round drops the old lock and descriptor, opens afresh and locks. It loops only when the
    // lock was taken on a file that has since been replaced, and at most four rounds run. It
    // returns false only when opening failed; a refused lock returns true with locked false.
    bool Open(const std::string& phys, int flags, mode_t mode) {
        for (int round = 0;; ++round) {
            lock.reset();
            fd.reset(OpenRetrying(phys, flags, mode));
            if (fd.get() < 0) return false;
            lock.reset(new FlockGuard(fd.get()));
            locked = lock->Acquire();
            const bool replaced = Replaced(fd.get(), phys, &st);
            if (!locked || !replaced || round >= 3) return true;
        }
    }
    void Close() {
        // The lock goes first because FlockGuard unlocks through the descriptor.
        lock.reset();
        fd.reset();
    }
    ~LockedLog() { Close(); }
};

// Looks up uid in the third colon-separated field of the password file and returns the first field
// of the first match, or empty when none matches. For "admin:x:1024:100::/home:/bin/sh", c1 is 5,
// c2 is 7, c3 is 12 and the uid text is "1024".
std::string PasswdName(uid_t uid) {
    std::ifstream in(vexo::Path("/etc/passwd"));
    std::string line;
    while (std::getline(in, line)) {
        size_t c1 = line.find(':');
        // The colon test comes first, so an empty line is skipped before line[0] is read.
        if (c1 == std::string::npos || line[0] == '#') continue;
        size_t c2 = line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        size_t c3 = line.find(':', c2 + 1);
        const std::string uidText = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        // A uid field that is empty or holds anything but digits is skipped.
        if (uidText.empty() || uidText.find_first_not_of("0123456789") != std::string::npos) continue;
        if (strtoul(uidText.c_str(), nullptr, 10) == uid) return line.substr(0, c1);
    }
    return std::string();
}

// A name from the environment wins over the password file and is cut to kUserMax bytes; root is
// recorded as admin.
std::string UserName() {
    std::string user;
    if (const char* env = GetSeams().userNameEnv())
        user.assign(env, strnlen(env, kUserMax));
    else
        user = PasswdName(GetSeams().effectiveUid());
    if (user == "root") user = "admin";
    return user;
}

// Null arguments are stored as empty strings.
const char* Arg(const char* a) { return a ? a : ""; }

// A language is one directory name under the texts directory.
bool ValidLang(const char* lang) {
    // Rejects null, empty, any slash, "." and "..", so "enu" passes while "../x" and "a/b" do not.
    return lang && *lang && !strchr(lang, '/') && strcmp(lang, ".") != 0 && strcmp(lang, "..") != 0;
}

std::string EventsFile(const std::string& lang) { return std::string(SZD_VEXO_LOG_TEXTS) + lang + "/events"; }

// The first "@1".."@4" of the text, each replaced by its non-empty argument
// in one pass, so an argument that holds a placeholder stays as it is.
std::string Substitute(const std::string& text, const char* const args[4]) {
    struct Hit { size_t pos; int arg; };
    std::vector<Hit> hits;
    // Only the first occurrence of each placeholder is found, and a null or empty argument leaves
    // its placeholder in place.
    for (int i = 0; i < 4; ++i) {
        if (!args[i] || !*args[i]) continue;
        const char ph[3] = {'@', char('1' + i), '\0'};
        size_t p = text.find(ph);
        if (p != std::string::npos) hits.push_back({p, i});
    }
    // Sorting by position lets the copy run left to right. For example, "User @1 deleted @2" with
    // "bob" and "@1" gives hits at 5 and 16 and yields "User bob deleted @1", because the inserted
    // "@1" is never scanned.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.pos < b.pos; });
    std::string out;
    size_t at = 0;
    for (const Hit& h : hits) {
        out.append(text, at, h.pos - at);
        out += args[h.arg];
        at = h.pos + 2;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Level names of one export, from section 11000000 of the events file.
class LevelNames {
public:
    explicit LevelNames(const std::string& lang) {
        hash_ = PshVLIBSzHashAlloc(512);
        if (hash_) VLIBFileGetSection(EventsFile(lang).c_str(), "11000000", &hash_);
    }
    ~LevelNames() { VLIBSzHashFree(hash_); }
    LevelNames(const LevelNames&) = delete;
    LevelNames& operator=(const LevelNames&) = delete;

    std::string Name(unsigned level) const {
        const unsigned b = level & 0xFF;
        // A level whose low byte is 1 to 3 uses keys "11000001" to "11000003"; any other low byte,
        // such as 0 or 7, uses "11000000". A missing key yields "Unknown".
        const std::string key = Hex(0x11000000u + (b >= 1 && b <= 3 ? b : 0));
        const char* v = hash_ ? SzVLIBSzHashGetValue(hash_, key.c_str()) : nullptr;
        if (!v) return "Unknown";
        // At most 11 bytes, cut at a character boundary.
        std::string name(v);
        if (name.size() > kLevelNameMax) {
            size_t cut = kLevelNameMax;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            name.resize(cut);
        }
        return name;
    }

private:
    VLIBSZHASH* hash_ = nullptr;
};

// One text line of a record; false when writing the output failed.
bool WriteRecordLine(FILE* out, const uint8_t* data, size_t len, const std::string& lang,
                     const LevelNames& levels) {
    vexo::evlog::Record rec;
    // A record that does not decode is skipped without failing the export.
    if (!vexo::evlog::DecodeRecord(data, len, &rec)) return true;
    // VEXOLogGetEventText returns malloc'd memory, which is released here with free.
    std::unique_ptr<char, decltype(&free)> text(
        VEXOLogGetEventText(long(rec.id), lang.c_str(), rec.args[0].c_str(), rec.args[1].c_str(),
                            rec.args[2].c_str(), rec.args[3].c_str()),
        &free);
    if (!text || !*text) {
        Log(LOG_ERR,
            "Can not get the log szEvent id = %s, szLang = %s, szArg1 = [%s], szArg2 = [%s], "
            "szArg3 = [%s], szArg4 = [%s], szSource = %s",
            Hex(rec.id).c_str(), lang.c_str(), rec.args[0].c_str(), rec.args[1].c_str(),
            rec.args[2].c_str(), rec.args[3].c_str(), rec.source.c_str());
        // A record without text is logged and skipped, and the export goes on.
        return true;
    }
    const time_t t = time_t(rec.time);
    struct tm tmv;
    char when[32] = "";
    // If localtime_r fails, the time column stays empty.
    if (localtime_r(&t, &tmv)) strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tmv);
    // The tab-separated columns are level number, level name, local time, source, user and text.
    return fprintf(out, "%d\t%s\t%s\t%s\t%s\t%s\n", int(rec.level), levels.Name(rec.level).c_str(), when,
                   rec.source.c_str(), rec.user.c_str(), text.get()) >= 0;
}

}  // namespace

extern "C" {

// Writes each default as key, tab, "=", tab and the quoted value into a uniquely named file of
// mode 0644. It returns 0 only if every line was written and Commit reports kOk.
int VEXOLogIConfCreate(void) {
    vexo::RewriteFile out(SZF_VEXO_LOG_CONF, vexo::RewriteFile::kUnique, 0644);
    if (!out.Open()) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    for (const auto& kv : kConfLines) {
        if (!out.Printf("%s\t=\t\"%s\"\n", kv[0], kv[1])) return -1;
    }
    return out.Commit() == vexo::RewriteFile::kOk ? 0 : -1;
}

// Encodes one event as a record and writes it into the ring of the log at szPath under the file's
// lock. Any exception becomes -1 with the out-of-memory code.
int VEXOLogIWriteRecord(const char* szPath, int level, long eventId, const char* szArg1,
                        const char* szArg2, const char* szArg3, const char* szArg4) {
    try {
        // A null or empty path is logged and fails without an error code.
        if (!szPath || !*szPath) {
            Log(LOG_ERR, "logfile %s open error while writing!", szPath ? szPath : "(null)");
            return -1;
        }
        // Fills the record from the caller's values plus the clock, program name and user taken
        // from the seams.
        auto& seams = GetSeams();
        vexo::evlog::Record rec;
        rec.level = uint16_t(level);
        rec.time = uint32_t(seams.now());
        rec.id = uint32_t(eventId);
        rec.source = seams.programName();
        rec.user = UserName();
        rec.args[0] = Arg(szArg1);
        rec.args[1] = Arg(szArg2);
        rec.args[2] = Arg(szArg3);
        rec.args[3] = Arg(szArg4);
        std::vector<uint8_t> bytes;
        // Encoding happens before the file is opened, so an oversized record leaves the log
        // untouched.
        if (!vexo::evlog::EncodeRecord(rec, &bytes)) {
            Log(LOG_ERR, "sdk/vexolog1 : record of event %s longer than 65535 bytes",
                Hex(rec.id).c_str());
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }

        const std::string phys = vexo::Path(szPath);
        LockedLog log;
        // Opened non-blocking and created with mode 0600 when missing. Open succeeds even if the
        // lock stayed refused, and the record is written regardless.
        if (!log.Open(phys, O_RDWR | O_NONBLOCK | O_CREAT, 0600)) {
            Log(LOG_ERR, "logfile %s open error while writing!", szPath);
            VLIBErrSet(VLIB_ERR_OPEN);
            return -1;
        }
        // The ring receives the size fstat saw after locking, or -1 when fstat failed; a negative
        // gMaxSize is clamped to 0.
        vexo::evlog::FdStore store(log.fd.get(), int64_t(log.st.st_size));
        if (vexo::evlog::WriteRecord(store, uint32_t(std::max(gMaxSize, 0)), bytes) != 0) {
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        }
        // A mode change dirties the inode: only when it is not 0600 already.
        const bool private0600 = log.st.st_size >= 0 && (log.st.st_mode & 07777) == 0600;
        // The lock and descriptor are released before chmod, which works by path.
        log.Close();
        if (!private0600) chmod(phys.c_str(), 0600);
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// Builds a compacted image of the log with CompactImage, given cbDrop (negative counts as 0). It
// writes the image to a uniquely named copy and commits that over szPath.
int VEXOLogIShrink(long cbDrop, const char* szPath) {
    try {
        if (!szPath) return -1;
        const std::string phys = vexo::Path(szPath);
        struct stat st;
        // A missing file is logged and fails without an error code.
        if (stat(phys.c_str(), &st) != 0) {
            Log(LOG_ERR, "sdk/vexolog1 : logfile %s not existed while shrinking", szPath);
            return -1;
        }
        // The writer's lock keeps records written meanwhile from landing in
        // the file the copy replaces.
        LockedLog log;
        if (!log.Open(phys, O_RDONLY | O_NONBLOCK, 0)) {
            Log(LOG_ERR, "logfile %s open error while shrinking!", szPath);
            VLIBErrSet(VLIB_ERR_OPEN);
            return -1;
        }
        vexo::evlog::FdStore store(log.fd.get());
        bool wrapped = false;
        const std::vector<uint8_t> image =
            vexo::evlog::CompactImage(store, uint64_t(std::max(cbDrop, 0L)), &wrapped);

        vexo::RewriteFile copy(szPath, vexo::RewriteFile::kUnique, 0600);
        bool opened = false;
        // Creating the copy is tried kTries times with kRetryMs pauses.
        for (int i = 0; i < vexo::evlog::kTries && !opened; ++i) {
            if (i) GetSeams().sleepMs(vexo::evlog::kRetryMs);
            opened = copy.Open();
        }
        if (!opened) {
            Log(LOG_ERR, "sdk/vexolog1 : cannot create a copy of %s", szPath);
            VLIBErrSet(VLIB_ERR_OPEN);
            return -1;
        }
        if (!copy.Write(reinterpret_cast<const char*>(image.data()), image.size())) {
            if (wrapped) Log(LOG_ERR, "sdk/vexolog1 : line 533");
            else Log(LOG_ERR, "sdk/vexolog1 : line %d", 736);
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        }
        // A rename failure gets its own code, while a write failure inside Commit is reported like
        // a failed Write.
        switch (copy.Commit()) {
        case vexo::RewriteFile::kOk: break;
        case vexo::RewriteFile::kWriteFailed:
            if (wrapped) Log(LOG_ERR, "sdk/vexolog1 : line 533");
            else Log(LOG_ERR, "sdk/vexolog1 : line %d", 736);
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        case vexo::RewriteFile::kRenameFailed:
            Log(LOG_ERR, "sdk/vexolog1 : rename over %s failed", szPath);
            VLIBErrSet(VLIB_ERR_RENAME);
            return -1;
        }
        // The lock on the old file is released only after the rename. Writers blocked on it then
        // see through Replaced that the path names the new file, and they reopen it.
        log.Close();
        chmod(phys.c_str(), 0600);
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// Shrinks the class's log when it is larger than cbSize; for a 150000-byte file and cbSize 131072,
// VEXOLogIShrink is asked to drop 18928 bytes. Unknown classes and a missing file return 0, and
// the file checked is the class's default path.
int VEXOLogChangeSize(int cbSize, int logClass) {
    const ClassInfo* c = FindClass(logClass);
    if (!c) return 0;
    if (cbSize < 0) {
        Log(LOG_ERR, "VEXOLogChangeSize : bad size %d", cbSize);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    struct stat st;
    if (stat(vexo::Path(c->defaultPath).c_str(), &st) != 0) {
        Log(LOG_ERR, "VEXOLogChangeSize : logfile %s not existed", c->defaultPath);
        return 0;
    }
    if (st.st_size > cbSize) return VEXOLogIShrink(long(st.st_size - cbSize), c->defaultPath);
    return 0;
}

// Picks the class's file and maximum from the configuration, trims the file to that maximum and
// writes the event.
int VEXOLogSet(int logClass, int level, long eventId, const char* szArg1, const char* szArg2,
               const char* szArg3, const char* szArg4) {
    try {
        if (logClass <= 0 || logClass > 7) {
            Log(LOG_ERR, "logclass error!");
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        // The none class is refused without an error code.
        if (logClass == VEXO_LOG_CLASS_NONE) return -1;
        // Management events use the system class's row.
        const int writeClass = logClass == VEXO_LOG_CLASS_MAN ? VEXO_LOG_CLASS_SYS : logClass;
        const ClassInfo& c = *FindClass(writeClass);
        // Without a configuration file, one is created. The maximum is then set to 131072 for the
        // system class and 65536 for others, regardless of the sizes written into the new file.
        if (!ConfExists()) {
            if (VEXOLogIConfCreate() != 0) return -1;
            gMaxSize = writeClass == VEXO_LOG_CLASS_SYS ? 131072 : 65536;
            VEXOLogChangeSize(gMaxSize, writeClass);
        } else {
            if (writeClass != VEXO_LOG_CLASS_SYS) Log(LOG_INFO, "VEXO : log file %s opened", SZF_VEXO_LOG_CONF);
            // A configured size sets the maximum and trims the file to it; otherwise the class
            // default applies and nothing is trimmed.
            const int size = ConfSize(c.sizeKey);
            if (size > 0) {
                gMaxSize = size;
                VEXOLogChangeSize(size, writeClass);
            } else {
                gMaxSize = c.defaultSize;
            }
        }
        const std::string path = ConfPath(c);
        const char* args[4] = {szArg1, szArg2, szArg3, szArg4};
        // Null arguments become "" and empty ones " ". Substitute leaves the placeholder of an
        // empty argument, so an empty string shows as a blank while a null one leaves its "@n" in
        // the text.
        for (const char*& a : args) {
            if (!a) a = "";
            else if (!*a) a = " ";
        }
        return VEXOLogIWriteRecord(path.c_str(), level, eventId, args[0], args[1], args[2], args[3]);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// Stores cbSize as the class's maximum in the configuration, creating the file first when it is
// missing, and trims the log at once.
int VEXOLogSetSize(int cbSize, int logClass) {
    try {
        // Sizes below the ring's minimum are refused before anything is written.
        if (cbSize < int(vexo::evlog::kMinLogSize)) {
            Log(LOG_ERR, "VEXOLogSetSize : size %d too small for a log", cbSize);
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        const std::string value = std::to_string(cbSize);
        if (!ConfExists()) {
            if (VEXOLogIConfCreate() != 0) {
                Log(LOG_ERR, "logconf file created error while set size coz the logconf not exist!");
                return -1;
            }
            Log(LOG_INFO, "logconf file not exist! created one!");
        }
        // Class 7 is refused here even though it has a row, and so is any class without one.
        const ClassInfo* c = logClass == 7 ? nullptr : FindClass(logClass);
        if (!c) {
            Log(LOG_ERR, "VEXOLogSetSize : log class %d has no size setting", logClass);
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        // The format here is key, "=", tab and the quoted value, without the tab before "=" that
        // VEXOLogIConfCreate writes.
        if (VLIBFileSetKeyValue(SZF_VEXO_LOG_CONF, c->sizeKey, value.c_str(), "%s=\t\"%s\"\n") <= 0) {
            Log(LOG_ERR, "error occured in setkeyvalue in %s.", SZF_VEXO_LOG_CONF);
            return -1;
        }
        // The new size takes effect at once, because a larger file is shrunk to it.
        return VEXOLogChangeSize(cbSize, logClass) == 0 ? 0 : -1;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// Returns a malloc'd text for eventId in szLang with @1 to @4 filled in, or nullptr. The caller
// frees it with free().
char* VEXOLogGetEventText(long eventId, const char* szLang, const char* szArg1, const char* szArg2,
                          const char* szArg3, const char* szArg4) {
    try {
        if (!ValidLang(szLang)) {
            Log(LOG_ERR, "sdk/vexolog1 : bad language [%s]", szLang ? szLang : "(null)");
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return nullptr;
        }
        const uint32_t id = uint32_t(eventId);
        const std::string key = Hex(id);
        // The section is the id with its low 20 bits cleared, so id 0x11300005 is looked up as key
        // "11300005" in section "11300000".
        const std::string section = Hex(id & 0xFFF00000u);
        // The cache holds one language's texts.
        if (gTextCache && gTextLang != szLang) FreeTextCache();
        if (!gTextCache) {
            gTextCache = PshVLIBSzHashAlloc(2048);
            if (!gTextCache) {
                Log(LOG_ERR, "malloc event hash failed");
                return nullptr;
            }
            gTextLang = szLang;
        }
        const char* text = SzVLIBSzHashGetValue(gTextCache, key.c_str());
        // On a miss, the whole section is read into a temporary hash and copied into the cache, so
        // later ids of that section need no file read.
        if (!text) {
            const std::string file = EventsFile(szLang);
            std::unique_ptr<VLIBSZHASH, decltype(&VLIBSzHashFree)> loaded(PshVLIBSzHashAlloc(2048),
                                                                          &VLIBSzHashFree);
            if (!loaded) {
                Log(LOG_ERR, "malloc event hash failed");
                return nullptr;
            }
            // VLIBFileGetSection takes the hash by address and can replace it. Ownership is
            // released for the call and taken back on the returned pointer.
            VLIBSZHASH* raw = loaded.release();
            const int n = VLIBFileGetSection(file.c_str(), section.c_str(), &raw);
            loaded.reset(raw);
            // A missing section caches nothing, so each later miss in it reads the file again.
            if (n <= 0) {
                Log(LOG_ERR, "section %s not found in %s", section.c_str(), file.c_str());
                return nullptr;
            }
            for (int i = 0; i < raw->nBucket; ++i) {
                const VLIBSZHASHBUCKET& b = raw->rgBucket[i];
                if (b.pszKey && VLIBSzHashSetValue(&gTextCache, b.pszKey, b.pszValue) < 0) return nullptr;
            }
            text = SzVLIBSzHashGetValue(gTextCache, key.c_str());
            if (!text) {
                // An id absent from a loaded section is cached as "". Later lookups then return
                // nullptr at the empty-text check without rereading the file.
                VLIBSzHashSetValue(&gTextCache, key.c_str(), "");
                Log(LOG_ERR, "event %s not found in %s", key.c_str(), section.c_str());
                return nullptr;
            }
        }
        // An empty cached entry marks an id known to be missing and yields nullptr.
        if (!*text) return nullptr;
        const char* args[4] = {szArg1, szArg2, szArg3, szArg4};
        const std::string out = Substitute(text, args);
        char* result = static_cast<char*>(malloc(out.size() + 1));
        if (!result) {
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        memcpy(result, out.c_str(), out.size() + 1);
        return result;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}

// Writes each readable record of the log as one text line into the output file, using the
// language's texts.
int VEXOLogExportFile(const char* szLogPath, const char* szOutput, const char* szLang) {
    try {
        // Defaults are output "./output" and language "enu".
        const char* output = szOutput ? szOutput : "./output";
        const std::string lang = szLang ? szLang : "enu";
        // The language names a directory of texts, never a path.
        if (!ValidLang(lang.c_str())) {
            Log(LOG_ERR, "sdk/vexolog1 : bad language [%s]", lang.c_str());
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        struct stat st;
        if (!szLogPath || !*szLogPath || stat(vexo::Path(szLogPath).c_str(), &st) != 0) {
            Log(LOG_ERR, "Kestrova log file %s not exist", szLogPath ? szLogPath : "");
            return -1;
        }
        // "w+" truncates the output before the log is locked, so a later failure leaves it empty
        // or partial.
        std::unique_ptr<FILE, vexo::FileCloser> out(fopen(vexo::Path(output).c_str(), "w+"));
        if (!out) {
            Log(LOG_ERR, "output log file open failed [%d].\n", errno);
            VLIBErrSet(VLIB_ERR_OPEN);
            return -1;
        }
        const std::string phys = vexo::Path(szLogPath);
        LockedLog log;
        // Unlike the writer, export requires the lock to be held.
        if (!log.Open(phys, O_RDONLY | O_NONBLOCK, 0) || !log.locked) {
            Log(LOG_ERR, "log file lock failed");
            VLIBErrSet(VLIB_ERR_LOCK);
            return -1;
        }
        LevelNames levels(lang);
        bool outputOk = true;
        vexo::evlog::FdStore store(log.fd.get());
        uint32_t end = 0, write = 0;
        // WalkRecords reports end, where the readable records stop, and write, the stored write
        // position. Once a line fails to write, later records are still walked but no longer
        // written.
        const int walked = vexo::evlog::WalkRecords(
            store,
            [&](const uint8_t* data, size_t len) {
                if (outputOk) outputOk = WriteRecordLine(out.get(), data, len, lang, levels);
            },
            &end, &write);
        // A walk failure returns -1 without an error code; the output's owner closes it.
        if (walked != 0) return -1;
        // A damaged tail is cut off for later writers, before the lock goes.
        if (end != write) {
            // Opened read-write by path while the read-only descriptor still holds the lock.
            vexo::UniqueFd rw(open(phys.c_str(), O_RDWR | O_CLOEXEC));
            vexo::evlog::FdStore wstore(rw.get());
            if (rw.get() < 0 || !vexo::evlog::StoreWrite(wstore, end))
                Log(LOG_ERR, "sdk/vexolog1 : cannot store the end of %s", szLogPath);
        }
        // Taken out of the unique_ptr so that fflush and fclose failures can be seen and reported.
        FILE* f = out.release();
        if (fflush(f) != 0) outputOk = false;
        if (fclose(f) != 0) outputOk = false;
        if (!outputOk) {
            Log(LOG_ERR, "output log file write failed");
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// An unknown class gives an empty path, which VEXOLogExportFile reports as a missing file. The
// text cache is freed after every export.
int VEXOLogExport(int logClass, const char* szOutput, const char* szLang) {
    const ClassInfo* c = FindClass(logClass);
    std::string path;
    try {
        if (c) path = ConfPath(*c);
    } catch (...) {
        // An exception here returns -1 without setting an error code.
        return -1;
    }
    const int r = VEXOLogExportFile(path.c_str(), szOutput ? szOutput : "./output", szLang ? szLang : "enu");
    FreeTextCache();
    return r;
}

// Passes a non-negative count to write() unchanged, so the result may be a partial count. A
// negative count fails with EINVAL, and any -1 is logged.
ssize_t VEXOLogWriteByte(int fd, const void* pvBytes, int count) {
    ssize_t r;
    if (count < 0) {
        errno = EINVAL;
        r = -1;
    } else {
        r = write(fd, pvBytes, size_t(count));
    }
    if (r == -1) Log(LOG_ERR, "VEXOLogWriteByte(): write() error!, input count is [%d]", count);
    return r;
}

int VEXOLogWastingAppend(long value) {
    // Appends value as one decimal line to "wasting" in the current working directory.
    FILE* f = fopen("wasting", "a");
    if (!f) {
        Log(LOG_ERR, "sdk/vexolog1 : cannot open wasting");
        return -1;
    }
    fprintf(f, "%ld\n", value);
    fclose(f);
    return 0;
}

}  // extern "C"
