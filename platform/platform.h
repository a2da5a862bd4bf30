// The thin layer over hardware and kernel calls that tests must never make
// for real. One switch picks the implementation: VEXO_PLATFORM=sim selects the
// simulated one, whose state lives in files under VEXO_SIM_DIR (default
// <root>/.sim) so that external tools see the same state; anything else, or
// nothing, selects Linux.
#ifndef VEXO_PLATFORM_H
#define VEXO_PLATFORM_H

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace vexo {
namespace plat {

bool IsSim();
// Directory of the simulated state (physical path), created on demand.
std::string SimDir();

// Fault injection for the simulation: a line "name" or "name=N" in
// <simdir>/faults arms a fault; with =N it fires on the N-th check only
// (1-based, counted per process; several such lines arm several checks);
// with #K it fires on the first K checks counted over every process of the
// run. Never fires on Linux.
bool Fault(const char* name);
// A fault that carries a value: a line "name:V" arms it (every check) and
// "name:V=N" on the N-th check only, "name:V#K" on the first K checks of the
// run; when it fires, *value is V.
bool FaultValue(const char* name, long long* value);
// The value of the first line armed for name, without counting a check (for
// a fault that counts only the checks where its value applies).
bool FaultArmed(const char* name, long long* value);
// A pause point in library code: when the fault `name` fires, the process
// stops at this step until the test lets it go (the FIFOs of sim::Pause in
// impl.h), so a test can act there or kill the process. Never stops on Linux.
void PausePoint(const char* name);
// A simulated power cut: the machine stops. When VEXO_SIM_POWERCUT_PGID
// names a process group (a value of 2 or more: the program under test, put
// in a group of its own by the test kit), that whole group is killed with
// SIGKILL; the calling process is killed in any case.
[[noreturn]] void PowerCut();

// Clock and sleeping. The simulation keeps a virtual clock: sleeping advances
// it instead of waiting.
int64_t MonotonicMs();
time_t Now();
void SleepMs(int64_t ms);
// Virtual time slept so far in this process (0 on Linux). MonotonicMs also
// runs on with real time, which a busy machine stretches: a wait is judged
// on this alone.
int64_t VirtualMs();
// Simulation only: run after each virtual sleep, so a test can act while a
// call waits on the clock (another process lets a lock go, say) instead of
// guessing when that is. An empty function, or a reset, removes it.
void SetSleepHook(std::function<void()> hook);

// Signals to other processes. The simulation records "pid signal" lines in
// <simdir>/signals and delivers only to processes registered with AllowSignal
// (children a test started itself). A pid below 2 is refused on every
// platform (-1, ESRCH, one syslog line) and never reaches the kernel or the
// record. A pid listed on a line of
// <simdir>/processes stands for a process of the appliance: signals to it
// succeed, or fail with EPERM when the line reads "pid EPERM".
int Kill(pid_t pid, int sig);
void AllowSignal(pid_t pid);

// System log. The simulation appends "<priority> text" lines to
// <root>/var/log/syslog.sim so tests can read them.
void Syslog(int priority, const char* text);

}  // namespace plat
}  // namespace vexo

#endif
