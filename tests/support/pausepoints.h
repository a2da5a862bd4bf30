// The FIFOs of the simulation's pause points (PausePoint in platform.h), made
// in the sandbox and held open by the test before any process reaches one,
// so no open ever waits. Every wait is a handshake: a process says it
// stopped, or its end says it never will.
#ifndef VEXO_TEST_PAUSEPOINTS_H
#define VEXO_TEST_PAUSEPOINTS_H

namespace vexo {
namespace test {

class Sandbox;

class PausePoints {
public:
    explicit PausePoints(const Sandbox& sb);
    ~PausePoints();
    PausePoints(const PausePoints&) = delete;
    PausePoints& operator=(const PausePoints&) = delete;

    bool Ready() const { return paused_ >= 0 && resume_ >= 0; }
    // True once a process stands at a pause point; false when `ended` (a
    // descriptor that turns readable or hangs up when the process ends, or -1
    // for none) does so first.
    bool WaitForPause(int ended = -1);
    // Lets one process that stands at a pause point go on.
    bool Resume();

private:
    int paused_ = -1;
    int resume_ = -1;
};

}  // namespace test
}  // namespace vexo

#endif
