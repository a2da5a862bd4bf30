#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "md.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace md {

static_assert(sizeof(plat::md::ArrayInfo) == sizeof(mdu_array_info_t), "array record");
static_assert(sizeof(plat::md::DiskInfo) == sizeof(mdu_disk_info_t), "disk record");

int GetArrayInfo(int fd, plat::md::ArrayInfo* info) {
    mdu_array_info_t a;
    memset(&a, 0, sizeof a);
    if (ioctl(fd, GET_ARRAY_INFO, &a) != 0) return -1;
    memcpy(info, &a, sizeof a);
    return 0;
}

int GetDiskInfo(int fd, plat::md::DiskInfo* info) {
    mdu_disk_info_t d;
    memset(&d, 0, sizeof d);
    d.number = info->number;
    if (ioctl(fd, GET_DISK_INFO, &d) != 0) return -1;
    memcpy(info, &d, sizeof d);
    return 0;
}

namespace {

// A stock driver has no resync-status request: the same three words come
// from the array's sysfs files (sync_completed reads "done / total" or "none").
int SyncFromSysfs(int fd, plat::md::SyncInfo* info) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    const std::string dir = "/sys/block/md" + std::to_string(minor(st.st_rdev)) + "/md/";
    std::ifstream completed(dir + "sync_completed");
    std::ifstream action(dir + "sync_action");
    if (!completed || !action) {
        errno = ENODEV;
        return -1;
    }
    std::string line, act;
    std::getline(completed, line);
    std::getline(action, act);
    unsigned long long done = 0, total = 0;
    *info = plat::md::SyncInfo{0, 0, 0};
    if (sscanf(line.c_str(), "%llu / %llu", &done, &total) == 2) {
        info->active = 1;
        info->done = uint32_t(done);
        info->total = uint32_t(total);
    } else if (act == "resync" || act == "recover" || act == "reshape") {
        info->active = 1;  // pending: nothing done yet
    }
    return 0;
}

}  // namespace

int GetSyncInfo(int fd, plat::md::SyncInfo* info) {
    uint32_t words[3] = {0, 0, 0};
    if (ioctl(fd, plat::md::kSyncStatus, words) == 0) {
        *info = plat::md::SyncInfo{words[0], words[1], words[2]};
        return 0;
    }
    if (errno == ENOTTY || errno == EINVAL) return SyncFromSysfs(fd, info);
    return -1;
}

int DevNumbers(const char* device, unsigned* major, unsigned* minor) {
    struct stat st;
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    if (stat(Path(device).c_str(), &st) != 0) return -1;
    *major = unsigned(major(st.st_rdev));
    *minor = unsigned(minor(st.st_rdev));
    return 0;
}

}  // namespace md
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
