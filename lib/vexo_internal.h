// Shared mechanisms of the library: the path root, syslog lines, the one
// file-rewrite helper, the one program runner, the shell-word quoter and the
// process-state reset used by tests. C++ only; never part of the C API.
#ifndef VEXO_INTERNAL_H
#define VEXO_INTERNAL_H

#include <sys/types.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vlib_err.h"

namespace vexo {

// ---- Path root -----------------------------------------------------------
// Every absolute path resolves under VEXO_ROOT (unset or empty: "/"). Logical
// paths are stored and compared as they are; Path() maps one at the moment
// it is opened, created, renamed, removed, listed, stat'ed or run. A path
// already under the root, and a relative path, are returned unchanged.
std::string Root();
std::string Path(const char* logical);
inline std::string Path(const std::string& logical) { return Path(logical.c_str()); }

// ---- Syslog ----------------------------------------------------------------
void Log(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Key=value line formats ----------------------------------------------------
// Applies a caller's key=value line format by substituting the first two "%s"
// with key and value; everything else is literal text (a caller's format is
// never handed to printf). NULL means "%s=%s\n".
std::string FormatKeyValue(const char* format, const std::string& key, const std::string& value);
// The key of a key=value line as the key readers and BlVLIBILineHasKey
// compare it (the line taken up to a NUL); false for a comment or empty line.
bool LineKey(const char* line, std::string* key);
// VLIBFileSetKeyValue's edit made on a file's text in memory ("" for a
// missing file), for a call that sets many keys and writes the file once.
// The caller checks the key and value as the setter does.
void SetKeyValueInText(std::string* text, const char* key, const char* value, const char* format);
// VLIBFileRemoveLines for several keys in one rewrite: every line whose key
// (LineKey) is one of keys goes. The count removed (0 with 0x1D00 set), or
// -1 with VLIBFileRemoveLines' codes.
int FileRemoveKeyLines(const char* path, const std::vector<std::string>& keys);

// A key of the main settings file as it stood before a switch wrote it, for
// the switch to put back when the service it switches cannot be started, so
// that a retry finds the old state and switches again.
class InfoKeyUndo {
public:
    explicit InfoKeyUndo(const char* key);
    // Writes the old value back under the settings lock, or removes the key
    // when there was none. The last-error code stays that of the failure
    // being undone; false (logged) when the key could not be put back.
    bool Restore() const;

private:
    std::string key_, value_;
    bool had_ = false;
};

// ---- Errors ----------------------------------------------------------------
// Sets the last-error code unless this call already recorded a failure:
// the first failure of a path wins.
inline void SetErrOnce(bool& recorded, int code) {
    if (!recorded) { VLIBErrSet(code); recorded = true; }
}

// ---- RAII owners -------------------------------------------------------------
struct FileCloser { void operator()(FILE* f) const { if (f) fclose(f); } };

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    int get() const { return fd_; }
    int release() { int f = fd_; fd_ = -1; return f; }
    void reset(int fd = -1);
private:
    int fd_;
};

// ---- File rewrite ------------------------------------------------------------
// The one way a configuration or account file is rewritten.
//
//   RewriteLock guard("/etc/fstab");       // before the file is read
//   RewriteFile rw("/etc/fstab");          // logical path
//   if (!rw.Open()) -> could not create the copy (errno set)
//   rw.Write(...), rw.Puts(...), rw.Printf(...)  or fwrite to rw.Stream()
//   switch (rw.Commit()) { kOk, kWriteFailed, kRenameFailed }
//
// Open() creates the copy beside the file as a new file, mode 0600 at first,
// then gives it the original's mode and owner (or the caller's mode for a new
// file) before anything is written. The copy is written under the file's
// RewriteLock, which Open() takes unless this thread holds it already, and
// has one name per file, "<file>.rwcopy": a writer killed half way (a power
// cut, an out-of-memory kill) leaves at most that one copy, and the next
// writer of the file replaces it. Where the lock cannot be had (its file
// cannot be made), or this thread already writes a copy of the same file,
// the copy is the writer's own instead: the path, the process id and a
// per-process counter (UniqueTempName). Only the writers that build a fixed
// set of copies over several steps under their own lock (the account files)
// ask for kDotTmp, path + ".tmp"; they take no rewrite lock.
// A file holding secrets gets a forced mode instead, whatever mode the old
// file had: the caller's ForceMode(), or the mode the system's own secret
// files always have (shadow, smbpasswd, the rsync secrets, ...), so that
// every writer of them, the generic setters included, leaves them private.
// Only a regular file lends its mode and owner: a link at the name is
// replaced, never followed. Commit() flushes, fsyncs, closes and renames the
// copy over the original; CommitNew() links it in where nothing is at the
// name (a link there, dangling or not, included) and so never replaces
// anything. Until then a reader sees the old file whole, or no file. Either
// lets the rewrite lock go; a failed one removes the copy. When the object
// goes away without a successful commit the copy is removed; a ".tmp" copy
// stays when KeepCopyOnFailure() was called (the account writers rename
// their set later).
//
// Under the simulation a fault line "copy <logical path>" makes Open() fail
// as a full disk would (ENOSPC), so tests reach the failure paths, and the
// pause point "commit <logical path>" (platform.h) stops a writer whose copy
// is whole and synced, just before it takes the file's place.
class RewriteLock;
class RewriteFile {
public:
    enum TempKind { kDotTmp, kUnique };
    enum Result { kOk = 0, kWriteFailed, kRenameFailed };

    explicit RewriteFile(const std::string& logicalPath, TempKind kind = kUnique,
                         mode_t newFileMode = 0644);
    ~RewriteFile();
    RewriteFile(const RewriteFile&) = delete;
    RewriteFile& operator=(const RewriteFile&) = delete;

    // Before Open(): the file ends with this mode whatever mode it had.
    void ForceMode(mode_t mode) {
        newMode_ = mode;
        forced_ = true;
    }
    // Before Open(): a new file gets 0666 less the umask, as open() makes
    // one, in place of the mode given (a secret file keeps its own).
    void ModeFromUmask() { umask_ = true; }
    bool Open();
    FILE* Stream() const { return out_; }
    bool Write(const char* data, size_t len);
    bool Puts(const char* text);
    bool Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Ends an unterminated last line before more is appended.
    bool EndLine();
    bool Failed() const { return failed_; }
    Result Commit();
    // For a file that must not exist yet: kRenameFailed with errno EEXIST
    // when anything is at the name.
    Result CommitNew();
    void KeepCopyOnFailure() { keep_ = true; }
    const std::string& TempPath() const { return temp_; }      // physical
    const std::string& TargetPath() const { return target_; }  // physical

private:
    bool CloseCopy();
    Result Finish(Result result);

    std::string logical_;
    std::string target_;
    std::string temp_;
    TempKind kind_;
    mode_t newMode_;
    bool forced_ = false;
    bool umask_ = false;
    std::unique_ptr<RewriteLock> lock_;
    bool sharedName_ = false;  // temp_ is the file's one copy name
    bool created_ = false;     // temp_ is a file this object made
    pid_t pid_ = 0;            // the process that made it
    std::unique_ptr<char[]> buffer_;  // outlives out_: a file of tens of KB goes out in one write
    FILE* out_ = nullptr;
    bool committed_ = false;
    bool keep_ = false;
    bool failed_ = false;
    int last_ = '\n';
    bool empty_ = true;
};

// Unique temporary name beside a file: the path, the process id, a hyphen and
// a per-process counter. Works on logical or physical paths alike.
std::string UniqueTempName(const std::string& path);

// The mode a secret file of the system always has (shadow, smbpasswd, ...);
// false for any other file. Takes a physical path.
bool SecretFileMode(const std::string& physical, mode_t* mode);

// Serializes one read-change-rename of a file across processes: the library's
// writers of key=value, section and line files hold it from before they read
// the file until the copy is renamed, so two writers of different keys both
// land; every RewriteFile copy but the account writers' ".tmp" set is written
// under it. It is an exclusive flock on a lock file of its own beside the file
// ("<file>.rwlock", removed again when released), never a lock a caller may
// hold, and it is held for one rewrite only: no caller's lock is waited on
// under it. Taken again by the same thread for the same file it does nothing.
// When the lock file cannot be made (no such directory, say) the rewrite goes
// on unlocked and fails or succeeds as it would have. A child forked at any
// moment holds none of these locks: it closes every lock-file descriptor it
// inherited (never unlocking one, which would let the parent's go), and a
// RewriteLock or RewriteFile it inherited leaves the parent's lock file and
// copy alone.
class RewriteLock {
public:
    explicit RewriteLock(const std::string& logicalPath);
    ~RewriteLock();
    RewriteLock(const RewriteLock&) = delete;
    RewriteLock& operator=(const RewriteLock&) = delete;
    // This thread holds the file's lock, through this object or an earlier one.
    bool Held() const { return held_; }

private:
    std::string lock_;  // physical; empty when nothing is held
    int fd_ = -1;
    pid_t pid_ = 0;     // the process that took it
    bool held_ = false;
};

// ---- Running programs -----------------------------------------------------------
struct RunOptions {
    // argv[0] is the program: absolute paths resolve under the root, bare
    // names through PATH.
    std::vector<std::string> argv;
    bool mapProgram = true;        // false: argv[0] is the machine's own (the shell)
    bool newSession = true;        // setsid() and chdir("/") in the child
    bool wait = true;              // false: return the pid at once
    std::string* captureOut = nullptr;   // standard output into this string
    const std::string* input = nullptr;  // fed to standard input
    std::string outputFile;        // logical path: stdout and stderr appended to it
    // Set to true when the child could not become the program (exec or its
    // preparation failed): the 255 it ends with is then no exit status.
    bool* notStarted = nullptr;
    // Called in the child once its standard streams are set, before the new
    // session and exec (closes what the child must not keep, e.g. lock files).
    void (*inChild)() = nullptr;
    // "NAME=value" entries added to the child's environment: a secret a tool
    // reads from there never shows in its argument vector.
    std::vector<std::string> env;
};

// Exit code of the program (0..255; 255 when it cannot be executed or is
// refused by HostToolRefused); -1 when the fork or the wait fails or the
// program is killed by a signal. A wait that fails with ECHILD counts as 0.
// Sets no error code. With wait=false the child's pid (or -1). SIGCHLD's
// SA_NOCLDWAIT is lifted for the wait.
int Run(const RunOptions& options);
// VLIBSysExec with word of a program that could not be started at all
// (*notStarted true; the result is 255 as VLIBSysExec gives it).
int SysExec(const char* path, const char* arg1, const char* arg2, bool* notStarted);

// True when an absolute program path names, under the root, a regular file
// this process may execute. The runner reports a missing program as exit
// 255 like any other status: callers that count a program as run ask first.
bool IsRunnable(const std::string& program);
int Run(std::initializer_list<std::string> argv);
// A shell line through /bin/sh -c. Only for pipes and globs: every value in
// the line must be quoted with ShellWord() and every path mapped with Path().
int RunShell(const std::string& line, std::string* captureOut = nullptr);

// Under the simulated platform no tool that can harm a disk is taken from the
// machine: true, after one syslog line, when argv names mount, umount, mkfs*,
// mke2fs, sfdisk, resize2fs, quotacheck, quotaon, mdadm, dd, flash_eraseall or
// rsync by bare name and PATH (or `path`) finds it outside the root. For
// "sh -c LINE" every command word of the line is checked. Run() refuses such
// a program with 255 (wait=false: -1) and starts nothing.
bool HostToolRefused(const std::vector<std::string>& argv, const char* path = nullptr);

// One shell word: single quotes, a quote inside written as '\''.
std::string ShellWord(const std::string& value);

// ---- Reading files -------------------------------------------------------------------
// A file's bytes appended to *text, read straight into it (sized by the file
// once, grown only when the file grew meanwhile). false when it cannot be
// opened (*opened false, when asked) or reading stopped on an error (what was
// read is kept).
bool AppendFile(const std::string& logical, std::string* text, bool* opened = nullptr);

// ---- Letter case -------------------------------------------------------------------
// The len bytes of text upper-cased into out (len bytes) as
// VLIBUnicodeUTF8StrUpper cases them; false, out undefined, when a byte is
// not ASCII.
bool UpperAscii(const char* text, size_t len, char* out);
// Whether UpperAscii now accepts ASCII: the letters a-z alone change, to
// A-Z, as UpperAsciiLetter changes them.
bool AsciiCasesPlainly();
inline char UpperAsciiLetter(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
// Eight bytes at a time, for the short names that come by the thousand.
inline uint64_t LoadWord(const char* at) {
    uint64_t w;
    memcpy(&w, at, 8);
    return w;
}
inline uint32_t LoadHalfWord(const char* at) {
    uint32_t w;
    memcpy(&w, at, 4);
    return w;
}
// f(word) for words that together hold every byte of the n at p (some
// twice, the rest of a short word zero), none read from past them.
template <typename F>
inline void ForWordsOf(const char* p, size_t n, F f) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) f(LoadWord(p + i));
        f(LoadWord(p + n - 8));
    } else if (n >= 4) {
        f(uint64_t(LoadHalfWord(p)) << 32 | LoadHalfWord(p + n - 4));
    } else if (n > 0) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        f(uint64_t(u[0]) << 16 | uint64_t(u[n / 2]) << 8 | u[n - 1]);
    }
}
constexpr uint64_t kByteOnes = 0x0101010101010101ull, kByteLow = 0x7f7f7f7f7f7f7f7full, kByteHigh = ~kByteLow;
// The top bit of each zero byte of w, and of no other.
inline uint64_t ZeroBytes(uint64_t w) { return ~(((w & kByteLow) + kByteLow) | w) & kByteHigh; }
// The top bit of each byte of w equal to c.
inline uint64_t BytesEqual(uint64_t w, char c) { return ZeroBytes(w ^ (kByteOnes * static_cast<unsigned char>(c))); }
// UpperAsciiLetter on each byte of w, every byte below 0x80 (no carry
// then crosses a byte).
inline uint64_t UpperAsciiWord(uint64_t w) {
    const uint64_t lower = (w + kByteOnes * (0x80 - 'a')) & ~(w + kByteOnes * (0x80 - 'z' - 1)) & kByteHigh;
    return w ^ (lower >> 2);
}

// ---- Process state -----------------------------------------------------------------
// Modules with process-wide state (caches, lock table, run state) register a
// reset; tests call ResetProcessState() between cases.
struct ResetHook {
    explicit ResetHook(void (*fn)());
};
void ResetProcessState();

}  // namespace vexo

#endif
