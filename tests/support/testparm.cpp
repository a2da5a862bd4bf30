/*
 * Runs testparm on a config file through the shell, with its stdout and stderr sent to side files
 * named after the config. Stderr lines other than the usual banner become the complaint, and
 * stdout section headers become share names. The side files are removed before returning, and the
 * names come back sorted.
 */
#include "testparm.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace vexo {
namespace test {

namespace {
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
}  // namespace

std::vector<std::string> TestparmShares(const std::string& physConf, std::string* complaint) {
    const std::string out = physConf + ".testparm.out", err = physConf + ".testparm.err";
    // Each path is wrapped in single quotes so that spaces in it survive the shell.
    const std::string cmd = "testparm -s --suppress-prompt '" + physConf + "' >'" + out + "' 2>'" + err + "'";
    const int rc = system(cmd.c_str());
    std::vector<std::string> names;
    complaint->clear();
    // A nonzero exit does not end the run here: the stderr lines and section names below are still
    // collected after the exit status.
    if (rc != 0) *complaint = "testparm exit " + std::to_string(rc) + "\n";
    std::ifstream eo(err);
    for (std::string line; std::getline(eo, line);) {
        if (line.empty() || Has(line, "Load smb config files") || Has(line, "Loaded services file OK") ||
            Has(line, "Weak crypto") || Has(line, "Server role"))
            continue;
        *complaint += line + "\n";
    }
    std::ifstream so(out);
    // Only whole header lines count, so "[data]" yields "data". "[]" fails the size check, and
    // [global] is not a share.
    for (std::string line; std::getline(so, line);)
        if (line.size() > 2 && line[0] == '[' && line.back() == ']' && line != "[global]")
            names.push_back(line.substr(1, line.size() - 2));
    unlink(out.c_str());
    unlink(err.c_str());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace test
}  // namespace vexo
