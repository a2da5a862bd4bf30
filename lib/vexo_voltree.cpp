/*
 * Removes directory trees on the data volumes and checks share paths, never following a link below
 * the volume and never entering another file system. Split breaks a logical path into "/volumeN"
 * and its components; OpenParent walks those components with O_NOFOLLOW directory descriptors,
 * comparing each device number with the volume's; Examine then classifies the last component.
 * CheckVolumeTree and RemoveVolumeTree share that classification, and RemoveAt deletes relative to
 * open descriptors. RemoveMountDir checks the external mount name and the mount table before
 * handing the path to RemoveTree.
 */
#include "vexo_voltree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "vexo_internal.h"
#include "vexo_storage.h"
#include "vlib_err.h"
#include "vlib_valid.h"

namespace vexo {
namespace {

// "/volumeN" and the components below it.
bool Split(const std::string& path, std::string* volume, std::vector<std::string>* comps) {
    if (!BlVLIBIsSharePath(path.c_str())) return false;
    const size_t slash = path.find('/', 1);
    *volume = path.substr(0, slash);
    // "/volume1/a/b" gives volume "/volume1" and comps {"a","b"}; the loop stops once at passes
    // the end, so a trailing slash adds an empty last component.
    size_t at = slash + 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        comps->push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Opens the parent of the last component without following any link below
// the volume. *dev gets the volume's file system.
int OpenParent(const std::string& volume, const std::vector<std::string>& comps, dev_t* dev) {
    // Only the volume directory itself is opened by path; every component below it is reached with
    // openat.
    UniqueFd fd(open(Path(volume).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    *dev = st.st_dev;
    // Stops before the last component: for {a,b,c} it opens a, then b, and returns b's descriptor;
    // with one component it returns the volume's.
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        UniqueFd next(openat(fd.get(), comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // O_NOFOLLOW makes a link component fail, and a device change marks a file system mounted
        // on the way; either refuses the whole path.
        if (next.get() < 0 || fstat(next.get(), &st) != 0 || st.st_dev != *dev) return -1;
        fd.reset(next.release());
    }
    return fd.release();
}

bool RemoveAt(int parent, const char* name, dev_t dev) {
    struct stat st;
    // Something already gone counts as removed, so a missing entry is no failure.
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // Anything that is not a directory, links included, is unlinked itself and never followed.
    if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    if (st.st_dev != dev) return false;  // a mount below: never entered
    // fdopendir owns fd only on success, hence the explicit close on failure.
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
    if (!dir) {
        close(fd);
        return false;
    }
    // Names are gathered before any removal so that deleting entries does not disturb the readdir
    // pass.
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    bool ok = true;
    // The call comes before "&& ok" so that one failure does not stop the removal of the remaining
    // siblings.
    for (const std::string& n : names) ok = RemoveAt(dirfd(dir.get()), n.c_str(), dev) && ok;
    // The directory stream is closed before the directory itself is removed.
    dir.reset();
    // AT_REMOVEDIR fails while anything is left inside, such as a skipped mount, so a partial
    // removal reports false.
    return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// 1 a directory, 0 nothing there, -1 refused; *parentFd is left open on 1.
int Examine(const std::string& logical, int* parentFd, std::string* last, dev_t* dev) {
    std::string volume;
    std::vector<std::string> comps;
    if (!Split(logical, &volume, &comps)) return -1;
    UniqueFd parent(OpenParent(volume, comps, dev));
    // A missing component on the way means nothing is there (0); any other failure refuses.
    if (parent.get() < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstatat(parent.get(), comps.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode) || st.st_dev != *dev) return -1;
    *last = comps.back();
    *parentFd = parent.release();
    return 1;
}

}  // namespace

int CheckVolumeTree(const std::string& logical) {
    int fd = -1;
    std::string last;
    dev_t dev = 0;
    const int r = Examine(logical, &fd, &last, &dev);
    // Only the classification is wanted, so the parent Examine left open is closed here.
    if (fd >= 0) close(fd);
    return r;
}

int RemoveVolumeTree(const std::string& logical) {
    int fd = -1;
    std::string last;
    dev_t dev = 0;
    const int r = Examine(logical, &fd, &last, &dev);
    if (r == 0) return 0;
    if (r < 0) {
        Log(LOG_ERR, "%s(%d) refused to remove %s: not a directory below a volume", __func__, __LINE__,
            logical.c_str());
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Takes ownership of the parent descriptor Examine left open on a result of 1.
    UniqueFd parent(fd);
    if (!RemoveAt(parent.get(), last.c_str(), dev)) {
        Log(LOG_ERR, "%s(%d) failed to remove %s", __func__, __LINE__, logical.c_str());
        VLIBErrSet(VLIB_ERR_RMDIR);
        return -2;
    }
    return 0;
}

bool SharePathOnVolume(const std::string& logical) {
    std::string volume;
    std::vector<std::string> comps;
    if (!Split(logical, &volume, &comps)) return false;
    struct stat st;
    if (stat(Path(volume).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string probe = volume;
    std::string deepest;
    bool link = false;
    // Stops at the first component that does not exist: for "/volume1/a/b" where only a exists,
    // deepest is "/volume1/a".
    for (const std::string& c : comps) {
        probe += "/" + c;
        if (lstat(Path(probe).c_str(), &st) != 0) break;
        link = link || S_ISLNK(st.st_mode);
        deepest = probe;
    }
    // Without a link on the way (and no "." or ".." in a share path) the
    // path stays below the volume's real root; only a link needs both
    // resolved.
    if (deepest.empty() || !link) return true;
    char real[PATH_MAX];
    if (!realpath(Path(volume).c_str(), real)) return false;
    const std::string root = real;
    if (!realpath(Path(deepest).c_str(), real)) return false;
    // Comparing with root plus "/" keeps "/volume12" from matching root "/volume1"; a component
    // resolving to the root itself also fails.
    return strncmp(real, (root + "/").c_str(), root.size() + 1) == 0;
}

namespace {

bool IsExternalMountDir(const std::string& p) {
    static const char kUsb[] = "/volumeUSB";
    static const char kSata[] = "/volumeSATA";
    std::string rest;
    // sizeof minus one leaves out the terminator. One or two digits without a leading zero are
    // accepted: "/volumeUSB1/usbshare" passes, "/volumeUSB0", "/volumeUSB123" and "/volumeUSB" do
    // not.
    if (p.compare(0, sizeof kUsb - 1, kUsb) == 0) {
        size_t i = sizeof kUsb - 1;
        const size_t digits = i;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
        if (i == digits || i - digits > 2 || p[digits] == '0') return false;
        rest = p.substr(i);
        return rest.empty() || rest == "/usbshare" || rest == "/usbbackup";
    }
    // The SATA place takes no number, only the optional share or backup directory.
    if (p.compare(0, sizeof kSata - 1, kSata) == 0) {
        rest = p.substr(sizeof kSata - 1);
        return rest.empty() || rest == "/satashare" || rest == "/satabackup";
    }
    return false;
}

}  // namespace

bool RemoveTree(const std::string& logical) {
    // Accepts only an absolute path other than "/" and without a trailing slash, so the last
    // component is never empty.
    if (logical.size() < 2 || logical[0] != '/' || logical.back() == '/') return false;
    const size_t slash = logical.rfind('/');
    // "/a" gives parent "/" and name "a"; "/x/y/a" gives parent "/x/y".
    const std::string parent = slash == 0 ? "/" : logical.substr(0, slash);
    const std::string name = logical.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    UniqueFd fd(open(Path(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT;
    struct stat st;
    if (fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // The device passed down is the target's own, so the walk stays on the file system the target
    // lives on.
    return RemoveAt(fd.get(), name.c_str(), st.st_dev);
}

int RemoveMountDir(const std::string& logical) {
    if (!IsExternalMountDir(logical)) {
        Log(LOG_ERR, "%s(%d) refused to remove %s: not an external disk's mount place", __func__, __LINE__,
            logical.c_str());
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // -1 (unreadable table) and 1 (mounted) both refuse.
    if (MountedAtOrBelow(logical) != 0) {
        Log(LOG_ERR, "%s(%d) refused to remove %s: a file system is mounted there", __func__, __LINE__,
            logical.c_str());
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (!RemoveTree(logical)) {
        Log(LOG_ERR, "%s(%d) failed to remove %s", __func__, __LINE__, logical.c_str());
        VLIBErrSet(VLIB_ERR_RMDIR);
        return -2;
    }
    return 0;
}

}  // namespace vexo
