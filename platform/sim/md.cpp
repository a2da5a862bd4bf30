// Simulated md arrays: state in <simdir>/md/mdN (rules in md.h).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "md.h"
#include "impl.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace md {

namespace {

using State = std::map<std::string, std::string>;

int Fail(int err) {
    errno = err;
    return -1;
}

std::string NameOf(int fd) { return BaseName(FdPath(fd)); }

// The array's state; false when it is not active.
bool Load(const std::string& name, State* kv) {
    std::ifstream in(SimDir() + "/md/" + name);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) (*kv)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

long Num(const State& kv, const char* key) {
    auto it = kv.find(key);
    return it == kv.end() ? 0 : strtol(it->second.c_str(), nullptr, 10);
}

bool ArrayFault(const std::string& name, const std::string& op) {
    return Fault(("md." + name + "." + op).c_str());
}

// Opens the state of the array behind fd; -1 with errno set.
int Begin(int fd, const char* op, State* kv, std::string* nameOut = nullptr) {
    const std::string name = NameOf(fd);
    if (name.empty()) return Fail(EBADF);
    if (ArrayFault(name, op)) return Fail(EIO);
    if (!Load(name, kv)) return Fail(ENODEV);
    if (nameOut) *nameOut = name;
    return 0;
}

}  // namespace

int GetArrayInfo(int fd, plat::md::ArrayInfo* info) {
    State kv;
    if (Begin(fd, "array", &kv) != 0) return -1;
    *info = plat::md::ArrayInfo();
    info->majorVersion = 0;
    info->minorVersion = 90;
    info->level = int32_t(Num(kv, "level"));
    info->size = int32_t(Num(kv, "size"));
    info->raidDisks = int32_t(Num(kv, "raid_disks"));
    info->state = int32_t(Num(kv, "state"));
    for (int k = 0; k < 27; ++k)
        if (kv.count("disk" + std::to_string(k))) ++info->nrDisks;
    return 0;
}

int GetDiskInfo(int fd, plat::md::DiskInfo* info) {
    State kv;
    std::string name;
    if (Begin(fd, "disk", &kv, &name) != 0) return -1;
    if (ArrayFault(name, "disk_" + std::to_string(info->number))) return Fail(EIO);
    info->major = info->minor = info->raidDisk = 0;
    info->state = 8;
    auto it = kv.find("disk" + std::to_string(info->number));
    if (it != kv.end()) {
        int ma = 0, mi = 0, st = 0;
        if (sscanf(it->second.c_str(), "%d %d %d", &ma, &mi, &st) == 3) {
            info->major = ma;
            info->minor = mi;
            info->state = st;
            info->raidDisk = info->number;
        }
    }
    return 0;
}

int GetSyncInfo(int fd, plat::md::SyncInfo* info) {
    State kv;
    if (Begin(fd, "sync", &kv) != 0) return -1;
    unsigned a = 0, d = 0, t = 0;
    auto it = kv.find("sync");
    if (it != kv.end()) sscanf(it->second.c_str(), "%u %u %u", &a, &d, &t);
    *info = plat::md::SyncInfo{a, d, t};
    return 0;
}

int DevNumbers(const char* device, unsigned* major, unsigned* minor) {
    if (!device) return Fail(EINVAL);
    const std::string name = BaseName(device);
    if (Fault(("md.dev." + name).c_str())) return Fail(EIO);
    struct stat st;
    if (stat(Path(device).c_str(), &st) != 0) return -1;
    // sdXN: the kernel's numbering of SCSI disk partitions.
    if (name.size() >= 3 && name.compare(0, 2, "sd") == 0 && islower((unsigned char)name[2])) {
        const std::string part = name.substr(3);
        bool digits = true;
        for (char c : part) digits = digits && isdigit((unsigned char)c);
        if (digits) {
            *major = 8;
            *minor = unsigned(name[2] - 'a') * 16 + (part.empty() ? 0 : unsigned(atoi(part.c_str())));
            return 0;
        }
    }
    *major = unsigned(major(st.st_rdev));
    *minor = unsigned(minor(st.st_rdev));
    return 0;
}

}  // namespace md
}  // namespace sim
}  // namespace plat
}  // namespace vexo
