#include "md.h"

#include <linux/raid/md_u.h>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace md {

static_assert(sizeof(ArrayInfo) == sizeof(mdu_array_info_t), "array record");
static_assert(sizeof(DiskInfo) == sizeof(mdu_disk_info_t), "disk record");
static_assert(sizeof(SyncWords) == 12, "resync-status words");

namespace {

int ArrayNumber(int fd) { return IsSim() ? sim::md::ArrayNumber(fd) : lnx::md::ArrayNumber(fd); }

// First line of a file of the array's sysfs directory; false when absent.
bool SysfsLine(int fd, const char* file, std::string* line) {
    const int n = ArrayNumber(fd);
    if (n < 0) return false;
    std::ifstream in(Path("/sys/block/md" + std::to_string(n) + "/md/" + file));
    return in && std::getline(in, *line);
}

// A stock driver has no resync-status request: sync_completed reads
// "done / total" (sectors, 64-bit) or "none", sync_action what runs.
int SyncFromSysfs(int fd, SyncInfo* info) {
    std::string completed, action;
    if (!SysfsLine(fd, "sync_completed", &completed) || !SysfsLine(fd, "sync_action", &action)) {
        errno = ENODEV;
        return -1;
    }
    *info = SyncInfo{0, 0, 0};
    uint64_t done = 0, total = 0;
    if (sscanf(completed.c_str(), "%" SCNu64 " / %" SCNu64, &done, &total) == 2) {
        info->active = 1;
        info->done = done;
        info->total = total;
    } else if (action == "resync" || action == "recover" || action == "reshape") {
        info->active = 1;  // pending: nothing done yet
    }
    return 0;
}

}  // namespace

int Request(int fd, unsigned long request, void* arg) {
    return IsSim() ? sim::md::Request(fd, request, arg) : lnx::md::Request(fd, request, arg);
}

int GetArrayInfo(int fd, ArrayInfo* info) {
    *info = ArrayInfo();
    return Request(fd, GET_ARRAY_INFO, info);
}

int GetDiskInfo(int fd, DiskInfo* info) {
    const int32_t number = info->number;
    *info = DiskInfo();
    info->number = number;
    return Request(fd, GET_DISK_INFO, info);
}

int GetSyncInfo(int fd, SyncInfo* info) {
    SyncWords w = {0, 0, 0};
    if (Request(fd, kSyncStatus, &w) == 0) {
        *info = SyncInfo{w.active, w.done, w.total};
        return 0;
    }
    if (errno == ENOTTY || errno == EINVAL) return SyncFromSysfs(fd, info);
    return -1;
}

int GetComponentSize(int fd, uint64_t* kib) {
    ArrayInfo a;
    if (GetArrayInfo(fd, &a) != 0) return -1;
    if (a.size >= 0) {
        *kib = uint64_t(a.size);
        return 0;
    }
    // The driver answers -1 when the size does not fit its int (a member
    // past 2 TiB); the 64-bit figure is in sysfs.
    std::string line;
    char* end = nullptr;
    if (SysfsLine(fd, "component_size", &line) && !line.empty() && line[0] >= '0' && line[0] <= '9') {
        errno = 0;
        const unsigned long long v = strtoull(line.c_str(), &end, 10);
        if (errno == 0 && (*end == '\0' || *end == '\n')) {
            *kib = v;
            return 0;
        }
    }
    errno = EOVERFLOW;
    return -1;
}

int DevNumbers(const char* device, unsigned* major, unsigned* minor) {
    return IsSim() ? sim::md::DevNumbers(device, major, minor) : lnx::md::DevNumbers(device, major, minor);
}

}  // namespace md
}  // namespace plat
}  // namespace vexo
