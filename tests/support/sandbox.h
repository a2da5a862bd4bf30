// Sandbox test kit: a fresh appliance root per test. Every path the library
// touches resolves under it; fake tools stand in for appliance programs and
// the simulated platform stands in for hardware. Roots live in
// <build>/sandboxes and are removed with the sandbox (VEXO_KEEP_SANDBOX=1
// keeps them); what a killed test left is removed by the next sandbox made.
#ifndef VEXO_TEST_SANDBOX_H
#define VEXO_TEST_SANDBOX_H

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vexo {
namespace test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    // Physical path of a logical one.
    std::string P(const std::string& logical) const;

    void Write(const std::string& logical, const std::string& content, int mode = 0644) const;
    std::string Read(const std::string& logical) const;
    bool Exists(const std::string& logical) const;
    void Mkdir(const std::string& logical) const;

    // A fake program at a logical path ("/usr/vexo/bin/x") or, for a bare
    // name, in the sandbox's /bin (first in PATH). Each run appends one line
    // to the tool log: the name as called and its arguments, separated by
    // single blanks. It prints `out` and exits with `exitCode`.
    void FakeTool(const std::string& nameOrPath, int exitCode = 0, const std::string& out = "") const;
    // A fake program with a shell body of the test's own.
    void ScriptTool(const std::string& nameOrPath, const std::string& body) const;
    // The machine's own program by bare name behind a wrapper in the
    // sandbox's /bin (a disk tool is never taken from the machine otherwise):
    // every path operand ("/x", "key=/x") must lie under the root, reading
    // /dev/zero and /dev/null excepted. False when the machine has no such
    // program.
    bool HostTool(const std::string& name) const;
    std::vector<std::string> ToolCalls() const;
    std::vector<std::string> SyslogLines() const;
    // Simulated faults (see platform.h): one "name" or "name=N" per call.
    void InjectFault(const std::string& fault) const;

private:
    std::string root_;
    std::string oldPath_;
    std::string oldRoot_;
    std::string oldPlatform_;
    std::string oldSimDir_;
    bool hadRoot_ = false;
};

// Fixture: a fresh sandbox and a reset of process-wide state per test.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    Sandbox sb;
};

std::vector<std::string> SplitLines(const std::string& text);
// Whether any of the lines holds `text`.
bool Contains(const std::vector<std::string>& lines, const std::string& text);
// The names a directory holds (physical path), without "." and "..".
std::set<std::string> Entries(const std::string& physical);

}  // namespace test
}  // namespace vexo

#endif
