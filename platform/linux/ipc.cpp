// System V semaphores and shared memory, the real calls.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "ipc.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace ipc {

namespace {
// The argument type semctl expects for SETVAL; the program must declare it itself, and only val is
// used here.
union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};
}  // namespace

// Maps kCreate and kExclusive onto IPC_CREAT and IPC_EXCL and keeps the low nine permission bits,
// e.g. kCreate with 0600 becomes IPC_CREAT|0600.
int SemGet(int key, int nsems, int flags) {
    return semget(static_cast<key_t>(key), nsems, (flags & plat::ipc::kCreate ? IPC_CREAT : 0) |
                  (flags & plat::ipc::kExclusive ? IPC_EXCL : 0) | (flags & 0777));
}

int SemOp(int id, int delta, bool nowait) {
    // Every operation acts on semaphore 0 of the set; with nowait, a decrement that would block
    // fails at once with EAGAIN instead.
    struct sembuf op = {0, static_cast<short>(delta), static_cast<short>(nowait ? IPC_NOWAIT : 0)};
    return semop(id, &op, 1);
}

int SemSetVal(int id, int value) {
    SemArg arg;
    arg.val = value;
    return semctl(id, 0, SETVAL, arg);
}

int SemGetVal(int id) { return semctl(id, 0, GETVAL); }
int SemGetPid(int id) { return semctl(id, 0, GETPID); }
int SemRemove(int id) { return semctl(id, 0, IPC_RMID); }

int ShmGet(int key, size_t size, int flags) {
    return shmget(static_cast<key_t>(key), size, (flags & plat::ipc::kCreate ? IPC_CREAT : 0) |
                  (flags & plat::ipc::kExclusive ? IPC_EXCL : 0) | (flags & 0777));
}

void* ShmAttach(int id) {
    void* p = shmat(id, nullptr, 0);
    // shmat signals failure with (void*)-1; it becomes nullptr so callers test one value.
    return p == reinterpret_cast<void*>(-1) ? nullptr : p;
}

int ShmDetach(void* address) { return shmdt(address); }

}  // namespace ipc
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
