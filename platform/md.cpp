#include "md.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace md {

int GetArrayInfo(int fd, ArrayInfo* info) {
    return IsSim() ? sim::md::GetArrayInfo(fd, info) : lnx::md::GetArrayInfo(fd, info);
}
int GetDiskInfo(int fd, DiskInfo* info) {
    return IsSim() ? sim::md::GetDiskInfo(fd, info) : lnx::md::GetDiskInfo(fd, info);
}
int GetSyncInfo(int fd, SyncInfo* info) {
    return IsSim() ? sim::md::GetSyncInfo(fd, info) : lnx::md::GetSyncInfo(fd, info);
}
int DevNumbers(const char* device, unsigned* major, unsigned* minor) {
    return IsSim() ? sim::md::DevNumbers(device, major, minor) : lnx::md::DevNumbers(device, major, minor);
}

}  // namespace md
}  // namespace plat
}  // namespace vexo
