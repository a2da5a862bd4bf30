// Another process holding a flock, for tests of what the library does while
// a lock is busy. flock conflicts between open files even within one
// process, but a real second holder also shows what other programs see.
#ifndef VEXO_TEST_LOCKHOLDER_H
#define VEXO_TEST_LOCKHOLDER_H

#include <sys/types.h>

#include <string>

namespace vexo {
namespace test {

// A child process that opens the file (a physical path, created when
// missing) and holds flock(op) on it until Stop() or destruction.
class LockHolder {
public:
    LockHolder(const std::string& physical, int op);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Locked() const { return locked_; }
    void Stop();

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool locked_ = false;
};

// Whether another process can take flock(op | LOCK_NB) on the file now.
bool ProbeFromChild(const std::string& physical, int op);

}  // namespace test
}  // namespace vexo

#endif
