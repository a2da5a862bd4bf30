// Tools for a simulated appliance: dd that copies through the simulated
// flash (the stand-in vexo_simdd of the build, see simdd.cpp: the host's dd
// never touches the chip) and never leaves the root, and rm/mkdir and mv
// (the machine's own) that refuse paths outside the root. Faults, read from
// <simdir>/faults:
//   dd.fail=N       the N-th dd call fails without copying
//   dd.powercut=N   the N-th dd call copies half of what it would copy, then
//                   the power fails (plat::PowerCut: the program under test's
//                   whole process group is killed)
#ifndef VEXO_TEST_SIMTOOLS_H
#define VEXO_TEST_SIMTOOLS_H

#include <string>
#include <vector>

namespace vexo {
namespace test {

// Installs the wrappers as <root>/bin/{dd,rm,mkdir,mv} for the current
// VEXO_ROOT; a tool already there is kept.
void InstallApplianceTools();

// Runs a program (argv[0] a physical path) from "/" as the machine under
// test: in a process group of its own, exported as VEXO_SIM_POWERCUT_PGID,
// so that a simulated power cut stops all of it and nothing else. Returns
// its exit code, or minus the signal that killed it.
int RunAsMachine(const std::vector<std::string>& argv);

// Copies the built updater into the package directory (a logical path) and
// runs it there by its path (RunAsMachine), as the user interface starts it.
int RunUpdaterIn(const std::string& workDir);

// A TCP socket bound to a free port of 127.0.0.1 (*port), listening when
// backlog > 0; -1 on failure. The caller closes it.
int LoopbackListener(int* port, int backlog);

}  // namespace test
}  // namespace vexo

#endif
