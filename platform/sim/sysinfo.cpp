// Simulated uptime and file-system space.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform.h"
#include "sysinfo.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {

int Uptime(long* seconds) {
    if (Fault("sysinfo")) {
        errno = EFAULT;
        return -1;
    }
    long value = 0;
    // A missing or unreadable file leaves value at 0, so the uptime reads as zero instead of
    // failing.
    std::ifstream(SimDir() + "/uptime") >> value;
    *seconds = value;
    return 0;
}

int StatFs(const char* logical, FsSpace* space) {
    if (Fault("statfs")) {
        errno = EIO;
        return -1;
    }
    std::ifstream in(SimDir() + "/statfs");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path;
        uint64_t bsize = 0, bfree = 0;
        // The first line whose path equals the logical path exactly wins. Lines with fewer than
        // three readable fields are skipped.
        if (fields >> path >> bsize >> bfree && path == logical) {
            space->blockSize = bsize;
            space->freeBlocks = bfree;
            return 0;
        }
    }
    // With no matching line, the real statfs is asked at the physical path under the root.
    return lnx::StatFs(Path(logical).c_str(), space);
}

int StatFsInfo(const char* logical, FsInfo* info) {
    if (Fault("statfs")) {
        errno = EIO;
        return -1;
    }
    std::ifstream in(SimDir() + "/statfs");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, type;
        uint64_t bsize = 0, bfree = 0;
        if (!(fields >> path >> bsize >> bfree) || path != logical) continue;
        uint64_t bavail = bfree, blocks = bfree, value = 0;
        // Optional fields fill in order: available, then total, then type. E.g. "/data 4096 100
        // 80" gives 80 available and 100 total.
        if (fields >> value) {
            bavail = value;
            if (fields >> value) {
                blocks = value;
                fields >> type;
            }
        }
        info->blockSize = bsize;
        info->freeBlocks = bfree;
        info->availBlocks = bavail;
        info->totalBlocks = blocks;
        // The type is parsed with base 0, so 0x... is accepted; a missing type gives 0.
        info->type = type.empty() ? 0 : uint32_t(strtoul(type.c_str(), nullptr, 0));
        return 0;
    }
    return lnx::StatFsInfo(Path(logical).c_str(), info);
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
