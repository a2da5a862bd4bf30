// Simulated System V objects: files under <simdir>/ipc (rules in ipc.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ipc.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace ipc {

namespace {

// mkdir runs on every call; its failure, e.g. EEXIST, is ignored.
std::string Dir() {
    const std::string dir = SimDir() + "/ipc";
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Ids are the keys themselves, since SemGet and ShmGet return the key as the id.
std::string SemFile(int id) { return Dir() + "/sem." + std::to_string(id); }
std::string ShmFile(int id) { return Dir() + "/shm." + std::to_string(id); }

// Returns true only when the named fault fires, after setting errno to err; otherwise errno is
// untouched.
bool Fail(const char* fault, int err = EIO) {
    if (!Fault(fault)) return false;
    errno = err;
    return true;
}

// The semaphore file, opened and locked for one read-modify-write.
class SemState {
public:
    // An exclusive flock is taken right after open and lasts as long as fd_ stays open, so one
    // load, change and Save is a single step across processes; a missing file leaves Ok false.
    explicit SemState(int id) : fd_(open(SemFile(id).c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_.get() < 0) return;
        flock(fd_.get(), LOCK_EX);
        char buf[128] = {0};
        ssize_t n = pread(fd_.get(), buf, sizeof buf - 1, 0);
        if (n < 0) n = 0;
        buf[n] = '\0';
        const char* v = strstr(buf, "val=");
        const char* p = strstr(buf, "pid=");
        // A missing field reads as 0.
        value = v ? atoi(v + 4) : 0;
        pid = p ? atoi(p + 4) : 0;
    }
    bool Ok() const { return fd_.get() >= 0; }
    bool Save() {
        const std::string text = "val=" + std::to_string(value) + "\npid=" + std::to_string(pid) + "\n";
        // Truncating first keeps a shorter new text from leaving old bytes behind.
        if (ftruncate(fd_.get(), 0) != 0) return false;
        return pwrite(fd_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }
    int value = 0;
    int pid = 0;

private:
    UniqueFd fd_;
};

// Address to length, so ShmDetach can unmap the whole mapping; it holds this process's attachments
// only.
std::map<void*, size_t>& Mapped() {
    static std::map<void*, size_t> mapped;
    return mapped;
}

}  // namespace

int SemGet(int key, int /*nsems*/, int flags) {
    if (Fail("ipc.semget")) return -1;
    const std::string path = SemFile(key);
    struct stat st;
    const bool exclusive = (flags & plat::ipc::kCreate) && (flags & plat::ipc::kExclusive);
    // Only a lookup without kCreate whose stat misses: the file is created as another process
    // would, then ENOENT is still returned.
    if (!(flags & plat::ipc::kCreate) && Fault("ipc.semrace") && stat(path.c_str(), &st) != 0) {
        // Another process creates the set right after this look-up missed it.
        UniqueFd other(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const char text[] = "val=0\npid=0\n";
        if (other.get() >= 0 && write(other.get(), text, sizeof text - 1) < 0) return -1;
        errno = ENOENT;
        return -1;
    }
    // An existing set returns its key unless both kCreate and kExclusive are given, which gives
    // EEXIST.
    if (stat(path.c_str(), &st) == 0) {
        if (!exclusive) return key;
        errno = EEXIST;
        return -1;
    }
    if (!(flags & plat::ipc::kCreate)) {
        errno = ENOENT;
        return -1;
    }
    if (Fail("ipc.semcreate")) return -1;
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // Losing the O_EXCL race to another creator still succeeds unless the call is exclusive.
    if (fd.get() < 0) return errno == EEXIST && !exclusive ? key : -1;
    const char text[] = "val=0\npid=0\n";
    if (write(fd.get(), text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) return -1;
    return key;
}

int SemOp(int id, int delta, bool nowait) {
    if (Fail("ipc.semop", EINVAL)) return -1;
    SemState s(id);
    if (!s.Ok()) {
        errno = EINVAL;
        return -1;
    }
    // A result below zero fails without changing anything: value 1 and delta -2 give EAGAIN when
    // nowait, else EDEADLK.
    if (s.value + delta < 0) {
        // Waiting would block forever in a test: only the non-waiting form exists here.
        errno = nowait ? EAGAIN : EDEADLK;
        return -1;
    }
    s.value += delta;
    // The last process to change the value is recorded, as SemGetPid reports.
    s.pid = static_cast<int>(getpid());
    return s.Save() ? 0 : -1;
}

int SemSetVal(int id, int value) {
    if (Fail("ipc.semsetval")) return -1;
    SemState s(id);
    if (!s.Ok()) {
        errno = EINVAL;
        return -1;
    }
    // The recorded pid is left as it was.
    s.value = value;
    return s.Save() ? 0 : -1;
}

int SemGetVal(int id) {
    if (Fail("ipc.semgetval")) return -1;
    SemState s(id);
    if (!s.Ok()) {
        errno = EINVAL;
        return -1;
    }
    return s.value;
}

int SemGetPid(int id) {
    if (Fail("ipc.semgetpid")) return -1;
    SemState s(id);
    if (!s.Ok()) {
        errno = EINVAL;
        return -1;
    }
    return s.pid;
}

int SemRemove(int id) {
    // Every unlink failure is reported as EINVAL.
    if (unlink(SemFile(id).c_str()) == 0) return 0;
    errno = EINVAL;
    return -1;
}

int ShmGet(int key, size_t size, int flags) {
    if (Fail("ipc.shmget")) return -1;
    const std::string path = ShmFile(key);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // An existing segment smaller than asked gives EINVAL; an equal or larger one is accepted
        // as it is.
        if (static_cast<size_t>(st.st_size) < size) {
            errno = EINVAL;
            return -1;
        }
        return key;
    }
    if (!(flags & plat::ipc::kCreate)) {
        errno = ENOENT;
        return -1;
    }
    if (Fail("ipc.shmcreate")) return -1;
    // The low nine bits of flags become the file's permissions.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, flags & 0777));
    if (fd.get() < 0) return -1;
    // Like a new kernel segment: zeros.
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return -1;
    return key;
}

void* ShmAttach(int id) {
    if (Fail("ipc.shmat", EACCES)) return nullptr;
    UniqueFd fd(open(ShmFile(id).c_str(), O_RDWR | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_size <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // The whole current file is mapped shared, so writes reach the file and other processes
    // mapping it; the mapping stays valid after fd is closed.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return nullptr;
    Mapped()[p] = size;
    return p;
}

int ShmDetach(void* address) {
    auto it = Mapped().find(address);
    if (it == Mapped().end()) {
        errno = EINVAL;
        return -1;
    }
    // Only addresses ShmAttach returned in this process are accepted; the entry is removed even if
    // munmap fails.
    const int rc = munmap(address, it->second);
    Mapped().erase(it);
    return rc;
}

}  // namespace ipc
}  // namespace sim
}  // namespace plat
}  // namespace vexo
