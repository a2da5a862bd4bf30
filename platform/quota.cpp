/*
 * Forwards each quota call to the simulated or the Linux implementation, chosen on every call by
 * IsSim. Arguments and results pass through unchanged, so both sides keep the same contract of 0,
 * or -1 with errno.
 */
#include "quota.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace quota {

int Get(const char* device, int id, Block* block) {
    return IsSim() ? sim::quota::Get(device, id, block) : lnx::quota::Get(device, id, block);
}
int Set(const char* device, int id, const Block& block) {
    return IsSim() ? sim::quota::Set(device, id, block) : lnx::quota::Set(device, id, block);
}
// Sync and Off take only the device because they act on the whole device, not on one user id.
int Sync(const char* device) { return IsSim() ? sim::quota::Sync(device) : lnx::quota::Sync(device); }
int Off(const char* device) { return IsSim() ? sim::quota::Off(device) : lnx::quota::Off(device); }
int GetFormat(const char* device, uint32_t* format) {
    return IsSim() ? sim::quota::GetFormat(device, format) : lnx::quota::GetFormat(device, format);
}

}  // namespace quota
}  // namespace plat
}  // namespace vexo
