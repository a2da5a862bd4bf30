#include "vexo_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform.h"

namespace vexo {

// ---- Path root -----------------------------------------------------------------
namespace {

// The root without its trailing slashes, read in place: every file access
// maps a path, and a copy of the root would cost an allocation each time.
std::string_view RootView() {
    const char* r = getenv("VEXO_ROOT");
    if (!r || !*r) return "/";
    size_t n = strlen(r);
    while (n > 1 && r[n - 1] == '/') --n;
    return std::string_view(r, n);
}

}  // namespace

std::string Root() { return std::string(RootView()); }

std::string Path(const char* logical) {
    if (!logical) return std::string();
    if (logical[0] != '/') return logical;
    const std::string_view root = RootView();
    if (root == "/") return logical;
    // Already physical (getcwd, argv[0]): never map twice.
    if (strncmp(logical, root.data(), root.size()) == 0 &&
        (logical[root.size()] == '/' || logical[root.size()] == '\0'))
        return logical;
    std::string out;
    out.reserve(root.size() + strlen(logical));
    out.append(root);
    return out.append(logical);
}

// ---- Syslog ----------------------------------------------------------------------
void Log(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(&text[0], size_t(n) + 1, fmt, ap2);
    va_end(ap2);
    plat::Syslog(priority, text.c_str());
}

// ---- Key=value line formats ------------------------------------------------------
std::string FormatKeyValue(const char* format, const std::string& key, const std::string& value) {
    const std::string fmt = format ? format : "%s=%s\n";
    std::string out;
    int used = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (used < 2 && fmt.compare(i, 2, "%s") == 0) {
            out += used++ == 0 ? key : value;
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

// ---- RAII ------------------------------------------------------------------------------
UniqueFd::~UniqueFd() { reset(); }
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

// ---- Reading files -------------------------------------------------------------------
bool AppendFile(const std::string& logical, std::string* text, bool* opened) {
    // Straight from the descriptor: a stream would add its own buffer and
    // system calls to every whole-file read.
    const UniqueFd fd(open(Path(logical).c_str(), O_RDONLY | O_CLOEXEC));
    if (opened) *opened = fd.get() >= 0;
    if (fd.get() < 0) return false;
    struct stat st;
    size_t chunk = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : 65536;
    for (;;) {
        const size_t at = text->size();
        text->resize(at + chunk);
        ssize_t n;
        do {
            n = read(fd.get(), &(*text)[at], chunk);
        } while (n < 0 && errno == EINTR);
        text->resize(at + (n > 0 ? size_t(n) : 0));
        if (n <= 0) return n == 0;
        if (size_t(n) == chunk) chunk = 65536;  // the file grew, or its size was not known
    }
}

// ---- File rewrite -------------------------------------------------------------------
std::string UniqueTempName(const std::string& path) {
    static unsigned long counter = 0;
    return path + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

namespace {

// The system's files that hold secrets and the mode each ends with after
// any write: hashes and passwords never stay readable through a loose mode
// an older file had.
struct SecretFile {
    std::string_view path;
    mode_t mode;
};
const SecretFile kSecretFiles[] = {
    {"/etc/shadow", 0600},
    {"/usr/vexo/etc/private/smbpasswd", 0600},
    {"/usr/vexo/etc/.htpasswd", 0600},
    {"/usr/vexo/etc/private/domacc.dat", 0600},
    {"/etc/rsyncd.secrets", 0640},  // the rsync daemon reads it through its group
    {"/etc/vexonetbkp.conf", 0600},
    {"/etc/ppp/pap-secrets", 0600},
};

}  // namespace

bool SecretFileMode(const std::string& physicalPath, mode_t* mode) {
    std::string_view physical = physicalPath;
    const std::string_view root = RootView();
    if (root != "/") {
        if (physical.compare(0, root.size(), root) != 0) return false;
        physical.remove_prefix(root.size());
    }
    for (const SecretFile& f : kSecretFiles) {
        if (physical == f.path) {
            *mode = f.mode;
            return true;
        }
    }
    return false;
}

// ---- Rewrite lock -------------------------------------------------------------------
namespace {

// The lock files this thread holds, with the process that took them: a child
// forked meanwhile finds none of them held. copyOpen: a RewriteFile of this
// thread writes the file's one copy name now.
struct HeldLock {
    pid_t pid;
    std::string path;
    bool copyOpen;
};
thread_local std::vector<HeldLock> tHeldLocks;

HeldLock* FindHeld(const std::string& lock) {
    const pid_t pid = getpid();
    for (HeldLock& h : tHeldLocks)
        if (h.pid == pid && h.path == lock) return &h;
    return nullptr;
}

std::string LockName(const std::string& physical) { return physical + ".rwlock"; }
std::string CopyName(const std::string& physical) { return physical + ".rwcopy"; }

// Every lock-file descriptor this process has open, taken or waited on. A
// flock belongs to the open file and fork() copies the descriptor: a child
// that kept it would hold its parent's lock after the parent let go, and wait
// on it for ever when it writes the same file. So a child closes them all at
// the fork. It never unlocks one: that would let the parent's lock go.
// Descriptors are opened and recorded, closed and forgotten, under the mutex,
// so no fork falls in between. Nothing here is made on first use under a
// guard a fork could copy half taken: the handlers are set as the library
// loads, and the list is never destroyed (a writer may run as the process exits).
std::mutex gLockFdsMutex;
std::vector<int>* gLockFds;

void ForkPrepare() { gLockFdsMutex.lock(); }
void ForkParent() { gLockFdsMutex.unlock(); }
void ForkChild() {
    if (gLockFds) {
        for (int fd : *gLockFds) close(fd);
        gLockFds->clear();  // keeps its storage: nothing is allocated or freed here
    }
    gLockFdsMutex.unlock();
}
[[maybe_unused]] const int gForkHandlers = pthread_atfork(ForkPrepare, ForkParent, ForkChild);

int OpenLockFile(const std::string& lock) {
    std::lock_guard<std::mutex> g(gLockFdsMutex);
    if (!gLockFds) gLockFds = new std::vector<int>;
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) gLockFds->push_back(fd);
    return fd;
}

// unlinkFirst: removed before it is let go, so no one locks a file that is gone.
void CloseLockFile(int fd, const char* unlinkFirst) {
    std::lock_guard<std::mutex> g(gLockFdsMutex);
    if (unlinkFirst) unlink(unlinkFirst);
    close(fd);
    for (auto it = gLockFds->begin(); it != gLockFds->end(); ++it) {
        if (*it == fd) {
            gLockFds->erase(it);
            break;
        }
    }
}

}  // namespace

RewriteLock::RewriteLock(const std::string& logicalPath) {
    const int savedErrno = errno;
    std::string lock = LockName(Path(logicalPath));
    if (FindHeld(lock)) {
        held_ = true;
        return;
    }
    for (;;) {
        const int fd = OpenLockFile(lock);
        if (fd < 0) break;
        int r;
        do {
            r = flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        struct stat held, named;
        const bool locked = r == 0 && fstat(fd, &held) == 0;
        // The writer before us removes the lock file as it lets go: a lock on
        // a file no longer at the name serializes nothing, so take the new one.
        if (locked && lstat(lock.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
            fd_ = fd;
            pid_ = getpid();
            tHeldLocks.push_back({pid_, lock, false});
            lock_ = std::move(lock);
            held_ = true;
            break;
        }
        CloseLockFile(fd, nullptr);
        if (!locked) break;
    }
    errno = savedErrno;
}

RewriteLock::~RewriteLock() {
    // In a child forked meanwhile the descriptor was closed at the fork (its
    // number may be another file's now) and the lock file is the parent's.
    if (lock_.empty() || pid_ != getpid()) return;
    const int savedErrno = errno;
    CloseLockFile(fd_, lock_.c_str());
    for (auto it = tHeldLocks.begin(); it != tHeldLocks.end(); ++it) {
        if (it->pid == pid_ && it->path == lock_) {
            tHeldLocks.erase(it);
            break;
        }
    }
    errno = savedErrno;
}

// ---- File rewrite under the lock ------------------------------------------------------
RewriteFile::RewriteFile(const std::string& logicalPath, TempKind kind, mode_t newFileMode)
    : logical_(logicalPath), target_(Path(logicalPath)), kind_(kind), newMode_(newFileMode) {
    if (kind == kDotTmp) temp_ = target_ + ".tmp";
    forced_ = SecretFileMode(target_, &newMode_);
}

RewriteFile::~RewriteFile() {
    // In a child forked meanwhile the copy is the parent's: the bytes buffered
    // for it are not written twice, and it stays.
    if (created_ && pid_ != getpid()) {
        if (out_) __fpurge(out_);
        created_ = false;
    }
    if (out_) fclose(out_);
    out_ = nullptr;
    Finish(kOk);
}

// The copy goes unless it took the file's place (or is a ".tmp" the caller
// keeps), and the file's one copy name and its lock are let go.
RewriteFile::Result RewriteFile::Finish(Result result) {
    const int savedErrno = errno;
    if (created_ && !committed_ && !(keep_ && kind_ == kDotTmp)) unlink(temp_.c_str());
    created_ = false;
    if (sharedName_) {
        if (HeldLock* h = FindHeld(LockName(target_))) h->copyOpen = false;
        sharedName_ = false;
    }
    lock_.reset();
    errno = savedErrno;
    return result;
}

bool RewriteFile::Open() {
    if (plat::IsSim() && plat::Fault(("copy " + logical_).c_str())) {
        errno = ENOSPC;
        return false;
    }
    // Always a new copy: never through a link planted at its name, never
    // into a leftover someone may hold open.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (kind_ == kUnique && !lock_) lock_.reset(new RewriteLock(logical_));
    // The file as it is under the lock lends mode and owner.
    struct stat st;
    const bool lends = lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // open() applies the umask itself; any other new mode is set explicitly.
    const bool asOpen = umask_ && !forced_ && !lends;
    const mode_t createMode = asOpen ? 0666 : 0600;
    int fd = -1;
    if (kind_ == kDotTmp) {
        fd = open(temp_.c_str(), flags, createMode);
        if (fd < 0 && errno == EEXIST && unlink(temp_.c_str()) == 0) fd = open(temp_.c_str(), flags, createMode);
    } else {
        HeldLock* held = lock_->Held() ? FindHeld(LockName(target_)) : nullptr;
        if (sharedName_ || (held && !held->copyOpen)) {
            // No live writer owns this name while we hold the lock: what is
            // there was left by one that died half way.
            if (held) held->copyOpen = true;
            sharedName_ = true;
            temp_ = CopyName(target_);
            fd = open(temp_.c_str(), flags, createMode);
            if (fd < 0 && errno == EEXIST && unlink(temp_.c_str()) == 0) fd = open(temp_.c_str(), flags, createMode);
        } else {
            // A name of our own that is taken (a dead process had our pid) is
            // passed over, never removed.
            errno = EEXIST;
            for (int tries = 0; fd < 0 && errno == EEXIST && tries < 8; ++tries) {
                temp_ = UniqueTempName(target_);
                fd = open(temp_.c_str(), flags, createMode);
            }
        }
    }
    if (fd < 0) return false;
    created_ = true;
    pid_ = getpid();
    // Mode and owner before any secret reaches the copy; a link at the name
    // lends neither.
    if (lends) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* not root: keep ours */ }
        fchmod(fd, forced_ ? newMode_ : st.st_mode & 07777);
    } else if (!asOpen) {
        fchmod(fd, newMode_);
    }
    out_ = fdopen(fd, "w");
    if (!out_) {
        close(fd);
        return false;
    }
    constexpr size_t kBuffer = 65536;
    buffer_.reset(new (std::nothrow) char[kBuffer]);
    if (buffer_) setvbuf(out_, buffer_.get(), _IOFBF, kBuffer);
    return true;
}

bool RewriteFile::Write(const char* data, size_t len) {
    if (!out_) return false;
    if (len == 0) return true;
    if (fwrite(data, 1, len, out_) != len) {
        failed_ = true;
        return false;
    }
    last_ = static_cast<unsigned char>(data[len - 1]);
    empty_ = false;
    return true;
}

bool RewriteFile::Puts(const char* text) { return Write(text, strlen(text)); }

bool RewriteFile::Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        failed_ = true;
        return false;
    }
    std::string text(size_t(n), '\0');
    vsnprintf(&text[0], size_t(n) + 1, fmt, ap2);
    va_end(ap2);
    return Write(text.data(), text.size());
}

bool RewriteFile::EndLine() {
    if (!empty_ && last_ != '\n') return Write("\n", 1);
    return true;
}

// Flush, fsync and close: true when the copy is whole on disk.
bool RewriteFile::CloseCopy() {
    bool ok = !failed_ && !ferror(out_);
    if (fflush(out_) != 0) ok = false;
    if (fsync(fileno(out_)) != 0) ok = false;
    if (fclose(out_) != 0) ok = false;
    out_ = nullptr;
    if (ok && plat::IsSim()) plat::PausePoint(("commit " + logical_).c_str());
    return ok;
}

RewriteFile::Result RewriteFile::Commit() {
    if (!out_) return kWriteFailed;
    if (!CloseCopy()) return Finish(kWriteFailed);
    if (rename(temp_.c_str(), target_.c_str()) != 0) return Finish(kRenameFailed);
    committed_ = true;
    return Finish(kOk);
}

RewriteFile::Result RewriteFile::CommitNew() {
    if (!out_) return kWriteFailed;
    if (!CloseCopy()) return Finish(kWriteFailed);
    // link() refuses any entry at the name, a dangling link included.
    if (link(temp_.c_str(), target_.c_str()) != 0) return Finish(kRenameFailed);
    return Finish(kOk);  // the copy's name goes; the file stays
}

// ---- The machine's disk tools under the simulation ------------------------------------
namespace {

bool DiskTool(const std::string& name) {
    static const char* const kTools[] = {"mount",   "umount", "mke2fs", "sfdisk", "resize2fs",     "quotacheck",
                                         "quotaon", "mdadm",  "dd",     "rsync",  "flash_eraseall"};
    if (name.compare(0, 4, "mkfs") == 0) return true;
    for (const char* t : kTools)
        if (name == t) return true;
    return false;
}

std::string RealPath(const std::string& p) {
    char* r = realpath(p.c_str(), nullptr);
    if (!r) return p;
    std::string out(r);
    free(r);
    return out;
}

// The file exec would start for a bare name ("" when PATH has none).
std::string Which(const std::string& name, const char* path) {
    if (!path) path = getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";  // execvp's default
    for (size_t start = 0;;) {
        const size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string file = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return file;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

bool RefusedTool(const std::string& name, const char* path) {
    if (name.find('/') != std::string::npos || !DiskTool(name)) return false;
    const std::string file = Which(name, path);
    if (file.empty()) return false;  // exec fails on its own
    // Symlinks resolved: a link in the sandbox to the machine's tool is the machine's tool.
    const std::string root = RealPath(Root());
    const std::string real = RealPath(file);
    if (root == "/" || (real.compare(0, root.size(), root) == 0 && real[root.size()] == '/')) return false;
    Log(LOG_ERR, "refused to start %s: it resolves to %s, outside the sandbox root %s", name.c_str(),
        real.c_str(), root.c_str());
    return true;
}

// Command words of a shell line: the first word of each simple command
// (after ; & | newline ( ) $( ` and the reserved words that start one), past
// leading assignments and redirections. A word with an expansion in it is
// not known before the shell runs and is passed over.
class ShellScan {
public:
    ShellScan(const std::string& line, const char* path) : s_(line), path_(path) {}
    bool Refused() {
        Scan(0, '\0');
        return refused_;
    }

private:
    struct Word {
        std::string text;
        bool started = false;
        bool expanded = false;
        size_t plain = std::string::npos;  // length before the first quote or expansion
        void Quote() {
            started = true;
            if (plain == std::string::npos) plain = text.size();
        }
        void Expand() {
            Quote();
            expanded = true;
        }
    };
    struct Level {
        Word w;
        bool command = true;       // the next word is a command word
        bool redirTarget = false;  // the next word is a redirection's file
    };

    static bool Assignment(const Word& w) {
        const size_t eq = w.text.find('=');
        if (eq == 0 || eq == std::string::npos || eq >= w.plain) return false;
        for (size_t i = 0; i < eq; ++i) {
            const char c = w.text[i];
            const bool ok = isalpha(static_cast<unsigned char>(c)) || c == '_' ||
                            (i > 0 && isdigit(static_cast<unsigned char>(c)));
            if (!ok) return false;
        }
        return true;
    }

    static bool Reserved(const Word& w) {
        if (w.plain != std::string::npos) return false;
        for (const char* r : {"!", "{", "if", "then", "else", "elif", "do", "while", "until"})
            if (w.text == r) return true;
        return false;
    }

    void Finish(Level& l) {
        if (!l.w.started) return;
        const Word w = std::move(l.w);
        l.w = Word();
        if (l.redirTarget) {
            l.redirTarget = false;
            return;
        }
        if (!l.command || Reserved(w) || Assignment(w)) return;
        l.command = false;
        if (!w.expanded && RefusedTool(w.text, path_)) refused_ = true;
    }

    // Past "$((...))" or "${...}" starting at i (the '$').
    size_t SkipBalanced(size_t i, char open, char close) const {
        int depth = 0;
        for (; i < s_.size(); ++i) {
            if (s_[i] == open) ++depth;
            else if (s_[i] == close && --depth == 0) return i + 1;
        }
        return i;
    }

    // A '$' at i: returns the index past what it expands.
    size_t Dollar(size_t i, Word& w) {
        w.Expand();
        if (s_.compare(i, 3, "$((") == 0) return SkipBalanced(i + 1, '(', ')');
        if (s_.compare(i, 2, "$(") == 0) return Scan(i + 2, ')');
        if (s_.compare(i, 2, "${") == 0) return SkipBalanced(i + 1, '{', '}');
        return i + 1;
    }

    size_t DoubleQuoted(size_t i, Word& w) {
        w.Quote();
        while (i < s_.size() && s_[i] != '"' && !refused_) {
            const char c = s_[i];
            if (c == '\\' && i + 1 < s_.size() && strchr("$`\"\\\n", s_[i + 1])) {
                if (s_[i + 1] != '\n') w.text += s_[i + 1];
                i += 2;
            } else if (c == '$') {
                i = Dollar(i, w);
            } else if (c == '`') {
                w.Expand();
                i = Scan(i + 1, '`');
            } else {
                w.text += c;
                ++i;
            }
        }
        return i + 1;
    }

    // Scans from i to the end of the line or past `end` (')' or '`').
    size_t Scan(size_t i, char end) {
        Level l;
        const size_t n = s_.size();
        while (i < n && !refused_) {
            const char c = s_[i];
            if (end != '\0' && c == end) {
                Finish(l);
                return i + 1;
            }
            switch (c) {
            case ' ': case '\t':
                Finish(l);
                ++i;
                break;
            case '\n': case ';': case '&': case '|': case '(': case ')':
                Finish(l);
                l.command = true;
                l.redirTarget = false;
                ++i;
                break;
            case '<': case '>':
                // "2>file": the digits name a descriptor, they are no word.
                if (l.w.started && l.w.plain == std::string::npos &&
                    l.w.text.find_first_not_of("0123456789") == std::string::npos)
                    l.w = Word();
                Finish(l);
                while (i < n && strchr("<>&|", s_[i])) ++i;
                l.redirTarget = true;
                break;
            case '#':
                if (l.w.started) {
                    l.w.text += c;
                    ++i;
                } else {
                    while (i < n && s_[i] != '\n') ++i;
                }
                break;
            case '\\':
                if (i + 1 < n && s_[i + 1] != '\n') {
                    l.w.Quote();
                    l.w.text += s_[i + 1];
                }
                i += 2;
                break;
            case '\'': {
                l.w.Quote();
                const size_t close = s_.find('\'', i + 1);
                l.w.text += s_.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
                i = close == std::string::npos ? n : close + 1;
                break;
            }
            case '"':
                i = DoubleQuoted(i + 1, l.w);
                break;
            case '$':
                i = Dollar(i, l.w);
                break;
            case '`':
                l.w.Expand();
                i = Scan(i + 1, '`');
                break;
            case '*': case '?': case '[':
                l.w.Expand();
                l.w.text += c;
                ++i;
                break;
            default:
                l.w.started = true;
                l.w.text += c;
                ++i;
            }
        }
        Finish(l);
        return i;
    }

    const std::string& s_;
    const char* path_;
    bool refused_ = false;
};

bool IsShell(const std::string& prog) {
    const std::string base = prog.substr(prog.rfind('/') + 1);
    return base == "sh" || base == "bash" || base == "dash";
}

}  // namespace

bool HostToolRefused(const std::vector<std::string>& argv, const char* path) {
    if (argv.empty() || !plat::IsSim()) return false;
    if (argv.size() >= 3 && argv[1] == "-c" && IsShell(argv[0])) return ShellScan(argv[2], path).Refused();
    return RefusedTool(argv[0], path);
}

// ---- Running programs ---------------------------------------------------------------
namespace {

// The child's word that it could not become the program, then its end.
[[noreturn]] void NotStarted(int reportFd) {
    if (reportFd >= 0) {
        const char byte = 1;
        if (write(reportFd, &byte, 1) != 1) { /* the parent then sees an exit 255 */ }
    }
    _exit(255);
}

// The child's environment when the options add to it: ours, with each added
// name's entry in place of the one it had (as setenv would leave it).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& a : added) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        bool replaced = false;
        for (auto& e : env)
            if (e.compare(0, eq + 1, a, 0, eq + 1) == 0) {
                e = a;
                replaced = true;
                break;
            }
        if (!replaced) env.push_back(a);
    }
    return env;
}

// What the child becomes, made before it starts: nothing is allocated
// between a fork and its exec.
struct ExecImage {
    std::vector<std::string> args, env;
    std::string prog;
    std::vector<char*> av, ev;
    char** envp = environ;

    explicit ExecImage(const RunOptions& o) : args(o.argv), prog(o.mapProgram ? Path(o.argv[0]) : o.argv[0]) {
        for (auto& a : args) av.push_back(&a[0]);
        av.push_back(nullptr);
        if (o.env.empty()) return;
        env = ChildEnvironment(o.env);
        for (auto& e : env) ev.push_back(&e[0]);
        ev.push_back(nullptr);
        envp = ev.data();
    }
    ExecImage(const ExecImage&) = delete;
    ExecImage& operator=(const ExecImage&) = delete;
    // Found through PATH, as execvp finds it.
    bool Searched() const { return prog.find('/') == std::string::npos; }
};

void ChildExec(const RunOptions& o, const ExecImage& image, int inFd, int outFd, int reportFd) {
    int devnull = open("/dev/null", O_RDWR);
    int in = inFd >= 0 ? inFd : devnull;
    int out = outFd >= 0 ? outFd : devnull;
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (!o.outputFile.empty() && out >= 0) dup2(out, 2);
    else if (devnull >= 0) dup2(devnull, 2);
    for (int fd : {devnull, inFd, outFd})
        if (fd > 2) close(fd);
    if (o.inChild) o.inChild();
    environ = image.envp;  // execvp searches the PATH given here
    if (o.newSession) {
        setsid();
        if (chdir("/") != 0) NotStarted(reportFd);
    }
    if (image.Searched()) execvp(image.prog.c_str(), image.av.data());
    else execv(image.prog.c_str(), image.av.data());
    NotStarted(reportFd);
}

// Starts the program without copying our address space. A fork marks all our
// memory copy-on-write, and every page we touch after it then faults once:
// in a large process that costs more than the program's start. The pid, or
// -1 when it did not become the program; the fork path then runs it and
// reports the failure as it always has.
// childPath: the options give the child a PATH of its own.
pid_t Spawn(const RunOptions& o, const ExecImage& image, bool childPath, int inFd, int outFd) {
    // posix_spawnp searches our PATH, not the child's: leave that to the fork path.
    if (image.Searched() && childPath) return -1;
    struct Actions {
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        bool ok;
        Actions() {
            ok = posix_spawn_file_actions_init(&fa) == 0;
            if (ok && posix_spawnattr_init(&attr) != 0) {
                posix_spawn_file_actions_destroy(&fa);
                ok = false;
            }
        }
        ~Actions() {
            if (!ok) return;
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&fa);
        }
    } a;
    if (!a.ok) return -1;
    bool ok = true;
    auto stream = [&](int from, int to) {
        ok = ok && (from >= 0 ? posix_spawn_file_actions_adddup2(&a.fa, from, to)
                              : posix_spawn_file_actions_addopen(&a.fa, to, "/dev/null", O_RDWR, 0)) == 0;
    };
    stream(inFd, 0);
    stream(outFd, 1);
    stream(!o.outputFile.empty() ? outFd : -1, 2);
    if (o.newSession) {
        ok = ok && posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSID) == 0 &&
             posix_spawn_file_actions_addchdir_np(&a.fa, "/") == 0;
    }
    if (!ok) return -1;
    pid_t pid = -1;
    const char* prog = image.prog.c_str();
    const int r = image.Searched() ? posix_spawnp(&pid, prog, &a.fa, &a.attr, image.av.data(), image.envp)
                                   : posix_spawn(&pid, prog, &a.fa, &a.attr, image.av.data(), image.envp);
    return r == 0 ? pid : -1;
}

}  // namespace

int Run(const RunOptions& o) {
    if (o.argv.empty()) return -1;
    const char* path = nullptr;
    for (const auto& e : o.env)
        if (e.compare(0, 5, "PATH=") == 0) path = e.c_str() + 5;
    if (HostToolRefused(o.argv, path)) return o.wait ? 255 : -1;
    struct sigaction old;
    bool restore = false;
    if (o.wait && sigaction(SIGCHLD, nullptr, &old) == 0 && (old.sa_flags & SA_NOCLDWAIT)) {
        struct sigaction tmp = old;
        tmp.sa_flags &= ~SA_NOCLDWAIT;
        if (tmp.sa_handler == SIG_IGN) tmp.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &tmp, nullptr);
        restore = true;
    }
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    int outFile = -1;
    if (o.input && pipe2(inPipe, O_CLOEXEC) != 0) inPipe[0] = inPipe[1] = -1;
    if (o.captureOut && pipe2(outPipe, O_CLOEXEC) != 0) outPipe[0] = outPipe[1] = -1;
    if (!o.outputFile.empty())
        outFile = open(Path(o.outputFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (o.notStarted) *o.notStarted = false;
    const int childOut = outPipe[1] >= 0 ? outPipe[1] : outFile;
    const ExecImage image(o);

    fflush(nullptr);
    // A child that must run code of ours before its exec needs a fork.
    pid_t pid = o.inChild ? -1 : Spawn(o, image, path != nullptr, inPipe[0], childOut);
    // Closed by a successful exec: a byte on it means the exec failed.
    int report[2] = {-1, -1};
    if (pid < 0) {
        if (o.notStarted && pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
        pid = fork();
        if (pid == 0) ChildExec(o, image, inPipe[0], childOut, report[1]);
    }
    for (int fd : {inPipe[0], outPipe[1], outFile, report[1]})
        if (fd >= 0) close(fd);
    if (report[0] >= 0) {
        if (pid > 0) {
            char byte;
            ssize_t r;
            while ((r = read(report[0], &byte, 1)) < 0 && errno == EINTR) {}
            *o.notStarted = r == 1;
        }
        close(report[0]);
    }

    int result = -1;
    if (pid > 0) {
        if (inPipe[1] >= 0) {
            // The child may not read it all; a closed pipe must not kill us.
            struct sigaction ign = {}, oldPipe;
            ign.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ign, &oldPipe);
            const std::string& in = *o.input;
            size_t off = 0;
            while (off < in.size()) {
                ssize_t w = write(inPipe[1], in.data() + off, in.size() - off);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                off += size_t(w);
            }
            close(inPipe[1]);
            inPipe[1] = -1;
            sigaction(SIGPIPE, &oldPipe, nullptr);
        }
        if (outPipe[0] >= 0) {
            char buf[4096];
            ssize_t r;
            while ((r = read(outPipe[0], buf, sizeof buf)) != 0) {
                if (r < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                o.captureOut->append(buf, size_t(r));
            }
        }
        if (!o.wait) {
            result = pid;
        } else {
            int status = 0;
            pid_t w;
            while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
            if (w < 0) result = errno == ECHILD ? 0 : -1;
            else if (WIFEXITED(status)) result = WEXITSTATUS(status);
            else result = -1;
        }
    }
    for (int fd : {inPipe[1], outPipe[0]})
        if (fd >= 0) close(fd);
    if (restore) sigaction(SIGCHLD, &old, nullptr);
    return result;
}

bool IsRunnable(const std::string& program) {
    struct stat st;
    const std::string path = Path(program);
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int Run(std::initializer_list<std::string> argv) {
    RunOptions o;
    o.argv = argv;
    return Run(o);
}

int RunShell(const std::string& line, std::string* captureOut) {
    RunOptions o;
    o.argv = {"/bin/sh", "-c", line};
    o.newSession = false;
    o.captureOut = captureOut;
    // The shell itself is the machine's; the paths in the line are mapped.
    o.mapProgram = false;
    return Run(o);
}

std::string ShellWord(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

// ---- Process state -------------------------------------------------------------------
namespace {
std::vector<void (*)()>& Hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}
}  // namespace

ResetHook::ResetHook(void (*fn)()) { Hooks().push_back(fn); }

void ResetProcessState() {
    VLIBErrSet(0);
    for (auto fn : Hooks()) fn();
}

}  // namespace vexo
