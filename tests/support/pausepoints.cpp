#include "pausepoints.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sandbox.h"

namespace vexo {
namespace test {

PausePoints::PausePoints(const Sandbox& sb) {
    for (const char* f : {"/.sim/paused", "/.sim/resume"})
        if (mkfifo(sb.P(f).c_str(), 0600) != 0) return;
    // Both read-write: each always has a reader and a writer, so no open
    // waits, a paused process never sees the end of its resume FIFO, and
    // ours never reports a hang-up between two processes.
    paused_ = open(sb.P("/.sim/paused").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    resume_ = open(sb.P("/.sim/resume").c_str(), O_RDWR | O_CLOEXEC);
}

PausePoints::~PausePoints() {
    for (int fd : {paused_, resume_})
        if (fd >= 0) close(fd);
}

bool PausePoints::WaitForPause(int ended) {
    if (!Ready()) return false;
    pollfd wait[2] = {{paused_, POLLIN, 0}, {ended, POLLIN, 0}};
    for (;;) {
        const int n = poll(wait, ended >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        char c = 0;
        if ((wait[0].revents & POLLIN) && read(paused_, &c, 1) == 1) return true;
        if (wait[1].revents) return false;
        if (wait[0].revents & ~POLLIN) return false;
    }
}

bool PausePoints::Resume() { return Ready() && write(resume_, "r", 1) == 1; }

}  // namespace test
}  // namespace vexo
