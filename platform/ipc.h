// System V semaphores and shared memory: the USB backup status record is
// shared with other processes of the appliance through one semaphore set and
// one segment. Tests must never touch the machine's real IPC objects.
//
// The simulation keeps each object as a file under <simdir>/ipc:
//   sem.<key>  "val=N\npid=P\n" (one semaphore; pid of the last operation)
//   shm.<key>  the segment's bytes; attaching maps the file shared, so
//              processes of one test see the same bytes
// Creating a semaphore set gives value 0 and pid 0. Missing objects fail with
// ENOENT unless the create flag is given; create with the exclusive flag fails
// with EEXIST when the object exists. A non-waiting decrement below zero
// fails with EAGAIN. Faults (EIO; ipc.semop EINVAL, ipc.shmat EACCES): ipc.semget, ipc.semcreate,
// ipc.semop, ipc.semsetval,
// ipc.semrace (a look-up without create misses the set, which another process
// creates at once with value 0), ipc.semgetval, ipc.semgetpid, ipc.shmget,
// ipc.shmcreate, ipc.shmat.
#ifndef VEXO_PLATFORM_IPC_H
#define VEXO_PLATFORM_IPC_H

#include <sys/types.h>
#include <cstddef>

namespace vexo {
namespace plat {
namespace ipc {

// Flags of SemGet/ShmGet.
constexpr int kCreate = 01000;     // IPC_CREAT
constexpr int kExclusive = 02000;  // IPC_EXCL: with kCreate, fails with EEXIST when the object exists

// Semaphore set of nsems semaphores; its id, or -1 with errno.
int SemGet(int key, int nsems, int flags);
// Adds delta to semaphore 0; without waiting when nowait; no undo. 0 or -1.
int SemOp(int id, int delta, bool nowait);
int SemSetVal(int id, int value);
// Value of semaphore 0 and pid of the last process that operated on it; -1
// with errno.
int SemGetVal(int id);
int SemGetPid(int id);
int SemRemove(int id);

// Segment of size bytes with the given mode and flags; its id, or -1.
int ShmGet(int key, size_t size, int flags);
// Attaches the segment; NULL with errno on failure.
void* ShmAttach(int id);
int ShmDetach(void* address);

}  // namespace ipc

namespace lnx {
namespace ipc {
int SemGet(int key, int nsems, int flags);
int SemOp(int id, int delta, bool nowait);
int SemSetVal(int id, int value);
int SemGetVal(int id);
int SemGetPid(int id);
int SemRemove(int id);
int ShmGet(int key, size_t size, int flags);
void* ShmAttach(int id);
int ShmDetach(void* address);
}  // namespace ipc
}  // namespace lnx

namespace sim {
namespace ipc {
int SemGet(int key, int nsems, int flags);
int SemOp(int id, int delta, bool nowait);
int SemSetVal(int id, int value);
int SemGetVal(int id);
int SemGetPid(int id);
int SemRemove(int id);
int ShmGet(int key, size_t size, int flags);
void* ShmAttach(int id);
int ShmDetach(void* address);
}  // namespace ipc
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
