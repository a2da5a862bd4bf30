// Real tools behind thin wrappers for a simulated appliance: dd that never
// truncates a simulated partition and never leaves the root, and rm/mkdir
// and mv that refuse paths outside the root. Faults, read from <simdir>/faults:
//   dd.fail=N       the N-th dd call fails without copying
//   dd.powercut=N   the N-th dd call copies half of its input, then kills
//                   the caller's whole process group (a power cut)
#ifndef VEXO_TEST_SIMTOOLS_H
#define VEXO_TEST_SIMTOOLS_H

#include <string>

namespace vexo {
namespace test {

// Installs the wrappers as <root>/bin/{dd,rm,mkdir,mv} for the current
// VEXO_ROOT; a tool already there is kept.
void InstallApplianceTools();

// Copies the built updater into the package directory (a logical path) and
// runs it there by its path from "/", as the user interface starts it.
// Returns its exit code, or minus the signal that killed it.
int RunUpdaterIn(const std::string& workDir);

}  // namespace test
}  // namespace vexo

#endif
