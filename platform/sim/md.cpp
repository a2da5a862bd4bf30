// Simulated md arrays: state in <simdir>/md/mdN (rules in md.h).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <linux/raid/md_u.h>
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

// Sets errno and returns -1.
int Fail(int err) {
    errno = err;
    return -1;
}

// The array name is the base name of the fd's path, e.g. "md0".
std::string NameOf(int fd) { return BaseName(FdPath(fd)); }

// The array's state; false when it is not active.
bool Load(const std::string& name, State* kv) {
    // Lines are split at their first '='; lines without one are skipped.
    std::ifstream in(SimDir() + "/md/" + name);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) (*kv)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

long long Num(const State& kv, const char* key) {
    auto it = kv.find(key);
    // Decimal; a missing key reads as 0.
    return it == kv.end() ? 0 : strtoll(it->second.c_str(), nullptr, 10);
}

bool ArrayFault(const std::string& name, const std::string& op) {
    // Fault names are "md.<name>.<op>".
    return Fault(("md." + name + "." + op).c_str());
}

// Opens the state of the array behind fd; -1 with errno set.
int Begin(int fd, const char* op, State* kv, std::string* nameOut = nullptr) {
    // Checks run in order: no path gives EBADF, a fault EIO, and no state file ENODEV.
    const std::string name = NameOf(fd);
    if (name.empty()) return Fail(EBADF);
    if (ArrayFault(name, op)) return Fail(EIO);
    if (!Load(name, kv)) return Fail(ENODEV);
    if (nameOut) *nameOut = name;
    return 0;
}

int ArrayInfoOf(const State& kv, plat::md::ArrayInfo* info) {
    *info = plat::md::ArrayInfo();
    // The version is always reported as 0.90.
    info->majorVersion = 0;
    info->minorVersion = 90;
    info->level = int32_t(Num(kv, "level"));
    // The driver's field is an int: a size past it reads -1.
    const long long size = Num(kv, "size");
    // E.g. a size of 3000000000 reads -1.
    info->size = size > INT32_MAX ? -1 : int32_t(size);
    info->raidDisks = int32_t(Num(kv, "raid_disks"));
    info->state = int32_t(Num(kv, "state"));
    // Counts the keys disk0 to disk26 that exist, whatever they hold.
    for (int k = 0; k < 27; ++k)
        if (kv.count("disk" + std::to_string(k))) ++info->nrDisks;
    return 0;
}

int DiskInfoOf(const State& kv, const std::string& name, plat::md::DiskInfo* info) {
    // info->number is the input and selects both the fault, e.g. "disk_2", and the state key.
    if (ArrayFault(name, "disk_" + std::to_string(info->number))) return Fail(EIO);
    info->major = info->minor = info->raidDisk = 0;
    // An absent or malformed entry reports zero numbers with state 8.
    info->state = 8;
    auto it = kv.find("disk" + std::to_string(info->number));
    if (it != kv.end()) {
        int ma = 0, mi = 0, st = 0;
        // "8 17 6" gives major 8, minor 17 and state 6, with raidDisk set to the asked number.
        if (sscanf(it->second.c_str(), "%d %d %d", &ma, &mi, &st) == 3) {
            info->major = ma;
            info->minor = mi;
            info->state = st;
            info->raidDisk = info->number;
        }
    }
    return 0;
}

int SyncWordsOf(const State& kv, plat::md::SyncWords* w) {
    auto req = kv.find("syncreq");
    // A syncreq of "0" rejects the request as unknown; a missing sync key reports zeros.
    if (req != kv.end() && req->second == "0") return Fail(ENOTTY);
    unsigned long long a = 0, d = 0, t = 0;
    auto it = kv.find("sync");
    if (it != kv.end()) sscanf(it->second.c_str(), "%llu %llu %llu", &a, &d, &t);
    // Three 32-bit words: figures past them cannot be carried.
    if (a > UINT32_MAX || d > UINT32_MAX || t > UINT32_MAX) return Fail(EOVERFLOW);
    *w = plat::md::SyncWords{uint32_t(a), uint32_t(d), uint32_t(t)};
    return 0;
}

}  // namespace

// The driver matches the whole request number (direction, size, type and
// number): anything else is not its request.
int Request(int fd, unsigned long request, void* arg) {
    const char* op = nullptr;
    if (request == GET_ARRAY_INFO) op = "array";
    else if (request == GET_DISK_INFO) op = "disk";
    else if (request == plat::md::kSyncStatus) op = "sync";
    // An unknown request gives EBADF when the fd has no path, otherwise ENOTTY; a null arg is
    // rejected before any state is read.
    if (!op) {
        if (NameOf(fd).empty()) return Fail(EBADF);
        return Fail(ENOTTY);
    }
    if (!arg) return Fail(EFAULT);
    State kv;
    std::string name;
    if (Begin(fd, op, &kv, &name) != 0) return -1;
    if (request == GET_ARRAY_INFO) return ArrayInfoOf(kv, static_cast<plat::md::ArrayInfo*>(arg));
    if (request == GET_DISK_INFO) return DiskInfoOf(kv, name, static_cast<plat::md::DiskInfo*>(arg));
    return SyncWordsOf(kv, static_cast<plat::md::SyncWords*>(arg));
}

int ArrayNumber(int fd) {
    const std::string name = NameOf(fd);
    // atoi stops at the first non-digit, so "md12p1" gives 12.
    if (name.size() < 3 || name.compare(0, 2, "md") != 0 || !isdigit((unsigned char)name[2])) return Fail(EBADF);
    return atoi(name.c_str() + 2);
}

int DevNumbers(const char* device, unsigned* major, unsigned* minor) {
    if (!device) return Fail(EINVAL);
    const std::string name = BaseName(device);
    if (Fault(("md.dev." + name).c_str())) return Fail(EIO);
    struct stat st;
    // The node must exist, even for sd names whose numbers are computed below.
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
