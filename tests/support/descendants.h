// The processes a call leaves running after it returns: a mail sender that
// detached itself, a program started in the background. Each process forked
// while a Descendants is armed inherits the write end of its pipe (across
// exec too), so Wait() reads end-of-file exactly when the last of them has
// exited: no guess at how long they take. Start helpers that outlive the
// step under test (servers, lock holders) before arming, or Wait() waits
// for them too.
#ifndef VEXO_TEST_DESCENDANTS_H
#define VEXO_TEST_DESCENDANTS_H

namespace vexo {
namespace test {

class Descendants {
public:
    Descendants();  // armed
    ~Descendants();
    Descendants(const Descendants&) = delete;
    Descendants& operator=(const Descendants&) = delete;

    // Waits until every process started since arming has exited, then arms
    // again for the next step.
    void Wait();

private:
    void Arm();
    int read_ = -1;
    int write_ = -1;
};

}  // namespace test
}  // namespace vexo

#endif
