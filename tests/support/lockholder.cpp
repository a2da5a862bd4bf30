/*
 * Holds a flock in a forked child and probes for one from another child. The constructor blocks
 * until the child reports over a one-byte pipe whether it took the lock; the child then keeps it
 * until the release pipe's write end closes, which Stop() does before reaping it.
 */
#include "lockholder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

namespace vexo {
namespace test {

LockHolder::LockHolder(const std::string& physical, int op) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(release_[1]);
        int fd = open(physical.c_str(), O_RDONLY | O_CREAT, 0644);
        char ok = fd >= 0 && flock(fd, op) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        char c;
        // read returns 0 only once every write end of release_ is closed; the child closed its own
        // above, so this ends when the parent closes its end in Stop().
        while (read(release_[0], &c, 1) > 0) {}
        _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1) ok = 'n';
    close(ready[0]);
    locked_ = ok == 'y';
}

LockHolder::~LockHolder() { Stop(); }

void LockHolder::Stop() {
    if (pid_ <= 0) return;
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool ProbeFromChild(const std::string& physical, int op) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(physical.c_str(), O_RDONLY);
        _exit(fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test
}  // namespace vexo
