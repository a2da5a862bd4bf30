/*
 * Routes every semaphore and shared-memory call to the simulated or the Linux side, asking IsSim()
 * on each call. Ids and attached addresses come from one side and only have meaning there, so
 * IsSim() must not change between getting an object and using it.
 */
#include "ipc.h"

#include "platform.h"

namespace vexo {
namespace plat {
namespace ipc {

int SemGet(int key, int nsems, int flags) {
    return IsSim() ? sim::ipc::SemGet(key, nsems, flags) : lnx::ipc::SemGet(key, nsems, flags);
}
// A negative delta decrements the semaphore; with nowait, a decrement that cannot go ahead fails
// instead of blocking.
int SemOp(int id, int delta, bool nowait) {
    return IsSim() ? sim::ipc::SemOp(id, delta, nowait) : lnx::ipc::SemOp(id, delta, nowait);
}
int SemSetVal(int id, int value) {
    return IsSim() ? sim::ipc::SemSetVal(id, value) : lnx::ipc::SemSetVal(id, value);
}
int SemGetVal(int id) { return IsSim() ? sim::ipc::SemGetVal(id) : lnx::ipc::SemGetVal(id); }
int SemGetPid(int id) { return IsSim() ? sim::ipc::SemGetPid(id) : lnx::ipc::SemGetPid(id); }
int SemRemove(int id) { return IsSim() ? sim::ipc::SemRemove(id) : lnx::ipc::SemRemove(id); }
int ShmGet(int key, size_t size, int flags) {
    return IsSim() ? sim::ipc::ShmGet(key, size, flags) : lnx::ipc::ShmGet(key, size, flags);
}
// Unlike the other calls here, this one signals failure with a null pointer rather than -1.
void* ShmAttach(int id) { return IsSim() ? sim::ipc::ShmAttach(id) : lnx::ipc::ShmAttach(id); }
int ShmDetach(void* address) {
    return IsSim() ? sim::ipc::ShmDetach(address) : lnx::ipc::ShmDetach(address);
}

}  // namespace ipc
}  // namespace plat
}  // namespace vexo
