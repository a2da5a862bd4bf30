// Media helpers: thumbnail and video-conversion queues, the media indexer,
// media file types, the USB printer soft reset and the system daemon's
// signal. Log lines carry the source name "gpl/vexomisc" and its line
// numbers, as the appliance's tools expect to find them.
#include "vlib_media.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"
#include "printer.h"
#include "vexo_internal.h"
#include "vlib_file.h"
#include "vlib_proc.h"
#include "vlib_section.h"

namespace {

const char kSrc[] = "gpl/vexomisc";
// Room for one queue line: the path and its newline.
constexpr size_t kQueueLine = 4097;
constexpr int kQueueOpenRetries = 16;
// Nine opens in all, with eight one-second waits between them, before a busy printer is given up
// on.
constexpr int kPrinterOpenTries = 9;

// Feature flags: -1 until read from the factory file.
int gFeatures = -1;
// The reset hook puts the cache back to unread, so the next VEXOIMediaFeatures call reads the
// factory file again.
void ResetFeatures() { gFeatures = -1; }
vexo::ResetHook gFeaturesReset(&ResetFeatures);

// True only when the lookup returns a positive result and the value reads "yes" in any letter
// case; every other outcome counts as off.
bool FeatureOn(const char* key) {
    char value[16] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, key, value, sizeof value, 0) <= 0) return false;
    return strcasecmp(value, "yes") == 0;
}

// Last-error code kept across core calls whose failure is not ours to report.
struct KeepErr {
    // The code is captured at construction and written back by the destructor, undoing whatever
    // the calls inside the scope set.
    int saved = VLIBErrGet();
    ~KeepErr() { VLIBErrSet(saved); }
};

const char* const kImageExt[] = {"bmp", "jpg", "jpeg", "jpe", "png", nullptr};
const char* const kVideoExt[] = {"avi", "mpg", "mpeg", "wmv", "mov", "asf", nullptr};
const char* const kMediaShares[] = {"photo", "video", "music", nullptr};

// Directory that holds a file ("/" for a file at the top).
std::string DirOf(const std::string& path) {
    // "a/b/c.jpg" gives "a/b", "/c.jpg" gives "/", and a name with no slash gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Create mode fails with EEXIST when the queue exists, so only one writer creates and truncates
// it; append mode fails with ENOENT when it does not. O_SYNC makes each write reach storage before
// returning.
int OpenQueue(const char* queue, bool create) {
    const int flags = create ? O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR
                             : O_APPEND | O_SYNC | O_RDWR;
    return open(vexo::Path(queue).c_str(), flags | O_CLOEXEC, 0777);
}

int WriteQueue(const char* path, const char* queue) {
    const size_t len = strlen(path);
    // The daemon reads one path per line: a line break would queue paths the
    // caller never named, and a cut path would run into the next line.
    if (len + 1 >= kQueueLine || strpbrk(path, "\r\n")) {
        vexo::Log(LOG_ERR, "%s: %s(%d) - refused to queue a path that is not one line into %s", kSrc,
                  "VEXOWriteThumbQueue", __LINE__, queue);
        return -1;
    }
    int found;
    {
        // A lookup on a missing queue is expected to fail, so the caller's last-error code is
        // restored afterwards.
        KeepErr keep;
        char line[kQueueLine];
        found = VLIBFileGetLine(queue, path, line, sizeof line, VLIB_LINE_SUFFIX | VLIB_LINE_NOCASE);
        // A matching line of exactly the path's length means it is already queued and nothing is
        // written; a longer matching line does not count.
        if (found > 0 && strlen(line) == len) return 0;
    }
    bool create = found < 0;
    vexo::UniqueFd fd;
    int denied = 0, switches = 0;
    for (;;) {
        fd.reset(OpenQueue(queue, create));
        if (fd.get() >= 0) break;
        const int err = errno;
        // The daemon may create or remove the queue between the lookup and
        // the open: take the other way in rather than lose the path.
        if (((create && err == EEXIST) || (!create && err == ENOENT)) && switches < 4) {
            // At most four switches between create and append, so a queue that keeps appearing and
            // vanishing cannot loop forever.
            ++switches;
            create = !create;
            continue;
        }
        const int flags = create ? O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_RDWR : O_APPEND | O_SYNC | O_RDWR;
        vexo::Log(LOG_ERR, "(%s, %d) open(%s, %d) failed, reason=%s\n", kSrc, 1033, queue, flags,
                  strerror(err));
        // Only EACCES is waited out: denied starts at 0, so sixteen failures sleep and the
        // seventeenth returns -1.
        if (err != EACCES || denied++ >= kQueueOpenRetries) return -1;
        vexo::plat::SleepMs(1000);
    }
    if (flock(fd.get(), LOCK_EX) != 0) {
        vexo::Log(LOG_ERR, "%s: %s(%d) - failed to lock file descriptor of %s, reason=%s", kSrc,
                  "VEXOWriteThumbQueue", 1046, queue, strerror(errno));
        return -1;
    }
    const std::string text = std::string(path) + "\n";
    ssize_t w;
    // Only a write interrupted by a signal is retried; any other error or a short count leaves the
    // loop.
    while ((w = write(fd.get(), text.data(), text.size())) < 0 && errno == EINTR) {}
    int ret = 0;
    if (w != ssize_t(text.size())) {
        // A short write carries no errno of its own, so EIO is set to give the log a reason.
        if (w >= 0) errno = EIO;
        vexo::Log(LOG_ERR, "%s: %s(%d) - failed to write (%s, %d) into %s, reason=%s", kSrc,
                  "VEXOWriteThumbQueue", 1051, path, int(len), queue, strerror(errno));
        ret = -1;
    }
    flock(fd.get(), LOCK_UN);
    // A failed close also fails the call, so an error reported only at close is not lost.
    if (close(fd.release()) != 0) ret = -1;
    return ret;
}

// One daemon's queueing: its pid, then the queue. 1 queued, 0 daemon not
// running, -1 the queue write failed.
int QueueFor(const std::string& path, const char* pidFile, const char* queue, const char* notRunning,
             int line, pid_t* pid) {
    *pid = VLIBFileReadPid(pidFile);
    // notRunning is a format that receives kSrc and the given line number.
    if (*pid < 1) {
        vexo::Log(LOG_ERR, notRunning, kSrc, line);
        return 0;
    }
    return WriteQueue(path.c_str(), queue) == 0 ? 1 : -1;
}

int QueueMedia(const char* szPath, int flags) {
    const int features = VEXOIMediaFeatures();
    struct stat st;
    // A path that cannot be stat-ed, or is neither a directory nor a regular file, is skipped with
    // 0, not treated as an error.
    if (stat(vexo::Path(szPath).c_str(), &st) != 0) return 0;
    const bool dir = S_ISDIR(st.st_mode);
    if (!dir && !S_ISREG(st.st_mode)) return 0;

    int ret = 0;
    pid_t thumbPid = -1, flvPid = -1;
    bool thumbQueued = false, flvQueued = false;
    // Thumbnails need the photo feature and a directory or an image name; for a file, its
    // directory is what gets queued.
    if ((flags & VEXO_MEDIA_QUEUE_THUMB) && (features & VEXO_MEDIA_FEATURE_PHOTO) &&
        (dir || BlVEXOIsMediaFile(szPath, VEXO_MEDIA_IMAGE))) {
        const std::string target = dir ? std::string(szPath) : DirOf(szPath);
        int r = QueueFor(target, SZF_THUMB_PID, SZF_THUMB_QUEUE,
                         "%s(%d) Thumb daemon is not running .....\n", 1108, &thumbPid);
        if (r < 0) ret = -1;
        thumbQueued = r > 0;
    }
    // Video conversion needs both the photo and vidora features and queues the path itself, file
    // or directory.
    if ((flags & VEXO_MEDIA_QUEUE_FLV) && (features & VEXO_MEDIA_FEATURE_PHOTO) &&
        (features & VEXO_MEDIA_FEATURE_VIDORA) && (dir || BlVEXOIsMediaFile(szPath, VEXO_MEDIA_VIDEO))) {
        int r = QueueFor(szPath, SZF_FLV_PID, SZF_FLV_QUEUE, "%s(%d) FLV daemon is not running .....\n",
                         1123, &flvPid);
        if (r < 0) ret = -1;
        flvQueued = r > 0;
    }
    // Each daemon whose queue holds the path is told so; a pid that was not
    // read is never signalled (kill(-1) would reach every process).
    for (auto q : {std::make_pair(thumbQueued, thumbPid), std::make_pair(flvQueued, flvPid)}) {
        if (!q.first || q.second < 1) continue;
        if (vexo::plat::Kill(q.second, SIGUSR1) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) failed to signal %d, reason=%s", kSrc, __LINE__, int(q.second),
                      strerror(errno));
            ret = -1;
        }
    }
    return ret;
}

bool InMediaShare(const char* path) {
    const size_t len = strlen(path);
    // The share name is read from offset 9 onward, so paths of nine bytes or fewer never match.
    if (len <= 9) return false;
    const char* share = path + 9;
    for (const char* const* name = kMediaShares; *name; ++name) {
        const size_t n = strlen(*name);
        // The share must match case-insensitively and be followed by '/': "Photo/x.jpg" at offset
        // 9 matches, "photos/x" does not.
        if (strncasecmp(share, *name, n) == 0 && share[n] == '/') return true;
    }
    return false;
}

int IndexMedia(const char* szPath, int mode) {
    if (!VEXOIMediaFeatures() || !InMediaShare(szPath)) return 0;
    const char* option = mode == VEXO_INDEX_ADD      ? "-a"
                         : mode == VEXO_INDEX_DELETE ? "-D"
                         : mode == VEXO_INDEX_ALL    ? "-A"
                                                     : nullptr;
    // Any mode other than the three known ones is logged and gives 255, as does an indexer that is
    // missing or not executable.
    if (!option) {
        vexo::Log(LOG_ERR, "%s (%d) unknow index mode. (%d)", kSrc, 924, mode);
        return 255;
    }
    if (access(vexo::Path(SZF_VEXOINDEX).c_str(), X_OK) != 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to run vexoindex, mode=%d. reason = %s", kSrc, 929, mode,
                  strerror(errno));
        return 255;
    }
    vexo::RunOptions o;
    o.argv = {SZF_VEXOINDEX, option, szPath};
    int ret = vexo::Run(o);
    if (ret < 0)
        vexo::Log(LOG_ERR, "%s (%d) vexoindex for %s failed to start or was killed", kSrc, __LINE__, szPath);
    return ret;
}

int ResetPrinter(const char* szDevice) {
    // The device path holds at most 15 characters; a longer name would be
    // cut to another device's, and a "/" would leave /dev/usb.
    char device[16];
    // "/dev/usb/" takes 9 of the 15 usable bytes, so names of up to six characters pass: "lp0"
    // gives "/dev/usb/lp0" with n = 12.
    const int n = snprintf(device, sizeof device, "/dev/usb/%s", szDevice);
    if (n < 0 || size_t(n) >= sizeof device || strchr(szDevice, '/') || !*szDevice) {
        vexo::Log(LOG_ERR, "%s:%d(%s) bad printer device name [%s]", kSrc, __LINE__, "VEXOResetPrinter",
                  szDevice);
        return -1;
    }
    vexo::UniqueFd fd;
    for (int attempt = 1;; ++attempt) {
        fd.reset(vexo::plat::printer::Open(device, O_RDONLY));
        if (fd.get() >= 0) break;
        const int err = errno;
        // Only EBUSY is retried; any other open error ends the call at once.
        if (err != EBUSY) {
            vexo::Log(LOG_ERR, "%s:%d(%s) open device [%s] error:(%d) %s", kSrc, 794, "VEXOResetPrinter",
                      device, err, strerror(err));
            return -1;
        }
        if (attempt >= kPrinterOpenTries) {
            vexo::Log(LOG_ERR, "%s:%d(%s) %s open retry excessed.", kSrc, 782, "VEXOResetPrinter", szDevice);
            return -1;
        }
        vexo::Log(LOG_ERR, "%s:%d(%s) %s device busy, retring...", kSrc, 787, "VEXOResetPrinter", szDevice);
        vexo::plat::SleepMs(1000);
    }
    if (vexo::plat::printer::SoftReset(fd.get()) != 0) {
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) ioctl LPIOC_SOFT_RESET error:(%d) %s", kSrc, 806, "VEXOResetPrinter",
                  err, strerror(err));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int VEXOIMediaFeatures(void) {
    // The three factory flags are read once into a bit mask, and the caller's last-error code is
    // kept across the lookups.
    if (gFeatures < 0) {
        KeepErr keep;
        int f = 0;
        if (FeatureOn("supportmediaservice")) f |= VEXO_MEDIA_FEATURE_SERVICE;
        if (FeatureOn("supportphoto")) f |= VEXO_MEDIA_FEATURE_PHOTO;
        if (FeatureOn("supportvidora")) f |= VEXO_MEDIA_FEATURE_VIDORA;
        gFeatures = f;
    }
    return gFeatures;
}

int BlVEXOIsMediaFile(const char* szName, int type) {
    if (!szName) return 0;
    const char* const* exts = type == VEXO_MEDIA_IMAGE ? kImageExt : type == VEXO_MEDIA_VIDEO ? kVideoExt
                                                                                              : nullptr;
    // Null names, unknown types and names without a dot give 0; the text after the last dot is
    // compared in any case, so "a.b.JPG" matches "jpg".
    const char* dot = strrchr(szName, '.');
    if (!exts || !dot) return 0;
    for (const char* const* e = exts; *e; ++e)
        if (strcasecmp(dot + 1, *e) == 0) return 1;
    return 0;
}

int VEXOWriteThumbQueue(const char* szPath, const char* szQueue) {
    if (!szPath || !szQueue) {
        vexo::Log(LOG_ERR, "%s: %s(%d) - bad parameter", kSrc, "VEXOWriteThumbQueue", __LINE__);
        return -1;
    }
    // An exception thrown while building strings becomes -1 here instead of crossing the C
    // boundary.
    try {
        return WriteQueue(szPath, szQueue);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s: %s(%d) - out of memory", kSrc, "VEXOWriteThumbQueue", __LINE__);
        return -1;
    }
}

int VEXOQueueMediaFile(const char* szPath, int flags) {
    // A null path queues nothing and gives 0, the same result as a path that is not media.
    if (!szPath) return 0;
    try {
        return QueueMedia(szPath, flags);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d) failed to strdup %s, reason=%s\n", kSrc, 1099, szPath, strerror(ENOMEM));
        return -1;
    }
}

int VEXOIndexMediaPath(const char* szPath, int mode) {
    if (!szPath) return 0;
    try {
        return IndexMedia(szPath, mode);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s (%d) out of memory", kSrc, __LINE__);
        return -1;
    }
}

int VEXOResetPrinter(const char* szDevice) {
    if (!szDevice) {
        vexo::Log(LOG_ERR, "%s:%d(%s) bad parameter", kSrc, __LINE__, "VEXOResetPrinter");
        return -1;
    }
    try {
        return ResetPrinter(szDevice);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s:%d(%s) out of memory", kSrc, __LINE__, "VEXOResetPrinter");
        return -1;
    }
}

int VEXOSignalQarnd(int sig) {
    int pid;
    {
        // A missing or unreadable pid file must not change the caller's last-error code.
        KeepErr keep;
        pid = VLIBFileReadPid(SZF_QARND_PID);
    }
    // No running daemon is not a failure: 0 is returned without sending anything.
    if (pid < 1) return 0;
    if (vexo::plat::Kill(pid, sig) != 0) {
        vexo::Log(LOG_ERR, "%s(%d) failed to send signal %d to qarnd (%d), reason=%s", kSrc, __LINE__, sig,
                  pid, strerror(errno));
        return -1;
    }
    return 0;
}

}  // extern "C"
