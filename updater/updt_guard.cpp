/*
 * Keeps two pieces of state that span runs: an exclusive flock that makes a second updater report
 * busy, and a record file in the work directory holding the MTU value a run replaced. KeepOldMtu
 * writes and syncs the record before the MTU changes. FindOldMtu reads it back in a later run and
 * removes a record without digits. DropOldMtu or DropOldMtuOnceBack removes it. The record path is
 * built from gszWorkDir, so the work directory must be set first.
 */
#include "updt_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "updt_backup.h"
#include "updt_state.h"
#include "vexo_internal.h"
#include "vexo_netlink.h"
#include "vlib_file.h"
#include "vlib_lock.h"

namespace updt {

namespace {

std::string RecordPath() { return std::string(gszWorkDir) + "/" + SZF_UPDT_OLD_MTU; }

bool IsMtuText(const char* text) {
    const size_t len = strlen(text);
    // Accepts one to five digits only: "1500" passes; "", "15a0" and "123456" fail.
    return len > 0 && len <= 5 && strspn(text, "0123456789") == len;
}

}  // namespace

RunLock::~RunLock() {
    if (fd_ >= 0) close(fd_);  // closing lets the lock go
}

int RunLock::Take() {
    const std::string dir = vexo::Path(SZD_VLIB_LOCK);
    // EEXIST counts as success, so an existing lock directory is reused.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        vexo::Log(LOG_ERR, "%s(%d): cannot create %s, errno = %d", "main", __LINE__, SZD_VLIB_LOCK, errno);
        return -1;
    }
    const std::string path = vexo::Path(SZF_UPDT_LOCK);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        vexo::Log(LOG_ERR, "%s(%d): cannot open %s, errno = %d", "main", __LINE__, SZF_UPDT_LOCK, errno);
        return -1;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; on any failure
    // the descriptor is closed and reset, so the destructor closes nothing.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK) return 1;
    vexo::Log(LOG_ERR, "%s(%d): cannot lock %s, errno = %d", "main", __LINE__, SZF_UPDT_LOCK, err);
    return -1;
}

int KeepOldMtu(const char* value) {
    const std::string path = RecordPath();
    vexo::RewriteFile out(path, vexo::RewriteFile::kUnique, 0644);
    if (!out.Open() || !out.Printf("%s=\"%s\"\n", SZK_MTU_VALUE, value) || out.Commit() != vexo::RewriteFile::kOk ||
        !SyncPath(gszWorkDir)) {
        vexo::Log(LOG_ERR, "%s(%d): fail to keep the MTU value %s in %s", "main", __LINE__, value, path.c_str());
        return -1;
    }
    return 0;
}

bool FindOldMtu(char* buf, size_t size) {
    const std::string path = RecordPath();
    struct stat st;
    // lstat is used, so a symlink fails S_ISREG and is removed like a bad record.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) && VLIBFileGetKeyValue(path.c_str(), SZK_MTU_VALUE, buf, int(size), 0) > 0 &&
        IsMtuText(buf))
        return true;
    vexo::Log(LOG_ERR, "%s(%d): %s holds no MTU value, removed", "main", __LINE__, path.c_str());
    // buf is emptied so the caller never sees a partial or rejected value.
    buf[0] = '\0';
    DropOldMtu();
    return false;
}

void DropOldMtu() {
    if (unlink(RecordPath().c_str()) == 0) SyncPath(gszWorkDir);
}

void DropOldMtuOnceBack(const char* value) {
    char now[16] = "";
    // When the settings file cannot be read or holds another value, the record stays and a later
    // run's FindOldMtu tries again.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_MTU_VALUE, now, sizeof now, 0) > 0 && strcmp(now, value) == 0) {
        DropOldMtu();
        return;
    }
    vexo::Log(LOG_ERR, "%s(%d): the MTU value %s is not back, %s is kept", "main", __LINE__, value,
              RecordPath().c_str());
}

}  // namespace updt
