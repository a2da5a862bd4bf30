/*
 * Routes every disk request to the simulated or the Linux implementation, asking IsSim() again on
 * each call and passing arguments and results through untouched. A descriptor from Open therefore
 * only fits the later calls while IsSim() keeps giving the same answer.
 */
#include "disk.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace disk {

int Open(const char* device, int flags) {
    return IsSim() ? sim::disk::Open(device, flags) : lnx::disk::Open(device, flags);
}
int Examine(int fd, bool* isBlock, unsigned* major) {
    return IsSim() ? sim::disk::Examine(fd, isBlock, major) : lnx::disk::Examine(fd, isBlock, major);
}
int DriveCmd(int fd, unsigned char* args) {
    return IsSim() ? sim::disk::DriveCmd(fd, args) : lnx::disk::DriveCmd(fd, args);
}
int DriveReset(int fd) { return IsSim() ? sim::disk::DriveReset(fd) : lnx::disk::DriveReset(fd); }
int SetDma(int fd, long on) { return IsSim() ? sim::disk::SetDma(fd, on) : lnx::disk::SetDma(fd, on); }
int SgIo(int fd, const SgRequest& request) {
    return IsSim() ? sim::disk::SgIo(fd, request) : lnx::disk::SgIo(fd, request);
}
int ScsiCommand(int fd, unsigned char buffer[kScsiBufferSize]) {
    return IsSim() ? sim::disk::ScsiCommand(fd, buffer) : lnx::disk::ScsiCommand(fd, buffer);
}
int GetSize64(int fd, uint64_t* bytes) {
    return IsSim() ? sim::disk::GetSize64(fd, bytes) : lnx::disk::GetSize64(fd, bytes);
}
// Only the Linux side can answer this query; the simulated side reports ENOTTY.
int BoardBlockQuery(int fd, int* answer) {
    return IsSim() ? sim::disk::BoardBlockQuery(fd, answer) : lnx::disk::BoardBlockQuery(fd, answer);
}

}  // namespace disk
}  // namespace plat
}  // namespace vexo
