#include "updt_progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform.h"
#include "vexo_internal.h"
#include "vlib_err.h"

namespace {

const int kLockRetries = 20;
const useconds_t kLockPauseUs = 337;
// The message file holds a few short key="value" lines; anything larger was
// not made by us or the user interface.
const size_t kMessageFileMax = 64 * 1024;

// Our own status file: a regular file with no other name. Anything else at
// the name (a link, a node, a second name of another file, planted in /tmp
// by anyone) must never be written.
bool IsOwnFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Removes the entry at the name, never what it points to.
bool RemoveEntry(const std::string& file) {
    if (unlink(file.c_str()) == 0 || errno == ENOENT) return true;
    return (errno == EISDIR || errno == EPERM) && rmdir(file.c_str()) == 0;
}

// Opens the status file for writing without following a link; another entry
// at its name is removed and a new file made in its place. -1 on failure.
int OpenStatus(const std::string& file) {
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st;
        if (lstat(file.c_str(), &st) == 0 && !IsOwnFile(st) && !RemoveEntry(file)) return -1;
        int fd = open(file.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(file.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno != EEXIST) return -1;
        } else if (fd < 0 && errno != ELOOP) {
            return -1;
        }
        // Another entry may have come between the look and the open: look again.
        if (fd >= 0 && fstat(fd, &st) == 0 && IsOwnFile(st)) return fd;
        if (fd >= 0) close(fd);
    }
    return -1;
}

// A status file opened through OpenStatus and held under its flock: every
// read and write of it goes through this one checked descriptor, never
// through its name again. Unlocked and closed when it goes.
class LockedStatus {
public:
    LockedStatus() = default;
    ~LockedStatus() {
        if (locked_) flock(fd_.get(), LOCK_UN);
    }
    LockedStatus(const LockedStatus&) = delete;
    LockedStatus& operator=(const LockedStatus&) = delete;

    // 0; -1 when it cannot be opened or made, -2 when its lock stays busy.
    int Open(const char* path, bool retry) {
        fd_.reset(OpenStatus(vexo::Path(path)));
        if (fd_.get() < 0) return -1;
        const int tries = retry ? kLockRetries + 1 : 1;
        for (int i = 0; i < tries && !locked_; ++i) {
            if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) locked_ = true;
            else if (retry) usleep(kLockPauseUs);
        }
        return locked_ ? 0 : -2;
    }
    // The whole file when it holds at most limit bytes; otherwise *over, an
    // empty text, and no more than limit + 1 bytes read. False when it
    // cannot be read.
    bool ReadUpTo(size_t limit, std::string* text, bool* over) const {
        text->clear();
        *over = false;
        char buf[4096];
        while (text->size() <= limit) {
            const size_t want = std::min(sizeof buf, limit + 1 - text->size());
            const ssize_t n = pread(fd_.get(), buf, want, off_t(text->size()));
            if (n == 0) return true;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            text->append(buf, size_t(n));
        }
        text->clear();
        *over = true;
        return true;
    }
    // Writes text at offset 0; with cut, the file ends after it. 0 or -3.
    int Put(const char* text, size_t len, bool cut) const {
        if (pwrite(fd_.get(), text, len, 0) != ssize_t(len)) return -3;
        if (cut && ftruncate(fd_.get(), off_t(len)) != 0) return -3;
        return 0;
    }

private:
    vexo::UniqueFd fd_;
    bool locked_ = false;
};

// Writes text at offset 0 under the file's flock; truncates after it when
// asked. The shared body of the status-file writers.
int WriteStatus(const char* path, const char* text, bool retry, bool truncate) {
    LockedStatus file;
    if (int r = file.Open(path, retry)) return r;
    return file.Put(text, strlen(text), truncate);
}

// A field of a version text as a number; the development words sort below 0.
long FieldValue(const std::string& field) {
    long v = strtol(field.c_str(), nullptr, 10);
    if (v != 0) return v;
    if (strcasecmp(field.c_str(), "alpha") == 0) return -30;
    if (strcasecmp(field.c_str(), "beta") == 0) return -20;
    if (strcasecmp(field.c_str(), "rc") == 0) return -10;
    return 0;
}

std::vector<std::string> Fields(const char* text) {
    std::string t(text, strnlen(text, 32));
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t dot = t.find('.', pos);
        if (dot == std::string::npos) dot = t.size();
        if (dot > pos) out.push_back(t.substr(pos, dot - pos));
        pos = dot + 1;
    }
    return out;
}

}  // namespace

extern "C" {

int UPDTExecute(const char* command) {
    try {
        if (!command) return -1;
        // Exit status only when the command exited; a signal is a failure.
        int ret = vexo::RunShell(command);
        if (ret != 0) {
            vexo::Log(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__,
                      command, ret);
            return -1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

void UPDTLog(const char* message) {
    try {
        if (!message) return;
        time_t now = vexo::plat::Now();
        struct tm tm;
        char stamp[32];
        if (!localtime_r(&now, &tm) || strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm) == 0)
            stamp[0] = '\0';
        std::string line = std::string(stamp) + "\t" + message;
        VLIBFileAppendLine(SZF_UPDT_LOG, line.c_str());
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return;
    }
}

void UPDTLogLimitSize(void) {
    try {
        struct stat st;
        if (stat(vexo::Path(SZF_UPDT_LOG).c_str(), &st) == 0 && st.st_size > UPDT_LOG_LIMIT)
            VLIBFileTruncate(SZF_UPDT_LOG);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return;
    }
}

int UPDTWriteStatusFile(const char* path, const char* text, int retry) {
    try {
        if (!path || !text) return -1;
        return WriteStatus(path, text, retry != 0, false);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

void UPDTSetProgress(char phase, int value) {
    char text[64];
    snprintf(text, sizeof text, "%c:%d:      ", phase, value);
    UPDTWriteStatusFile(SZF_UPDT_PROGRESS, text, 1);
}

int UPDTSetMessage(const char* key, const char* value) {
    try {
        if (!key || !value) return -1;
        std::string text = std::string(key) + "=\"" + value + "\"";
        if (text.size() > 1023) text.resize(1023);
        // Cut after the text: a shorter message must not end in an older one's tail.
        return WriteStatus(SZF_UPDT_MESSAGE, text.c_str(), true, true);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int UPDTCompareVersion(const char* a, const char* b) {
    try {
        if (!a || !b) return 0;
        if (!*a != !*b) return *a ? 1 : -1;
        const std::vector<std::string> fa = Fields(a), fb = Fields(b);
        for (size_t i = 0; i < fa.size() && i < fb.size(); ++i) {
            long va = FieldValue(fa[i]), vb = FieldValue(fb[i]);
            if (va != vb) return va > vb ? 1 : -1;
        }
        if (fa.size() != fb.size()) return fa.size() > fb.size() ? 1 : -1;
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

}  // extern "C"

namespace updt {

int SetMessageKey(const char* key, const char* value) {
    try {
        // A line break would smuggle further lines into the file.
        if (!key || !value || strpbrk(key, "\r\n") || strpbrk(value, "\r\n")) return -1;
        LockedStatus file;
        if (int r = file.Open(SZF_UPDT_MESSAGE, true)) return r;
        std::string text;
        bool over = false;
        if (!file.ReadUpTo(kMessageFileMax, &text, &over)) return -3;
        // Not a file of ours: its bytes are neither kept nor copied, the
        // message replaces them.
        if (over)
            vexo::Log(LOG_WARNING, "%s(%d): %s is larger than %zu bytes, its content is replaced", "SetMessageKey",
                      __LINE__, SZF_UPDT_MESSAGE, kMessageFileMax);
        vexo::SetKeyValueInText(&text, key, value, "%s=\"%s\"\n");
        return file.Put(text.data(), text.size(), true);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // namespace updt
