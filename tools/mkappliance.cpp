// mkappliance: lays out a simulated appliance under a root directory: the
// simulated flash, settings files, installed VERSION and an upgrade package.
//
//   mkappliance ROOT [--pikkel] [--doc] [--installed M.m.p.b] [--package M.m.p.b]
//               [--workdir /volume1/upd@te] [--image FILE=PATH | FILE=@BYTES]...
//
// Run the updater on it with VEXO_ROOT=ROOT VEXO_PLATFORM=sim. The flash's
// bytes live on the simulated chip (ROOT/.sim/flash/chip); ROOT/dev/mtdN are
// empty placeholders. Copy a device out with the build's dd stand-in:
//   VEXO_ROOT=ROOT VEXO_PLATFORM=sim vexo_simdd if=ROOT/dev/mtdN of=FILE
#include <limits.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simflash.h"

namespace {

// Prints the usage to stderr. main returns its 2 directly as the exit status for every malformed
// argument.
int Usage() {
    fprintf(stderr,
            "usage: mkappliance ROOT [--pikkel] [--doc] [--installed M.m.p.b] [--package M.m.p.b]\n"
            "                   [--workdir DIR] [--image FILE=PATH | FILE=@BYTES]...\n");
    return 2;
}

bool SplitVersion(const std::string& v, std::string* out) {
    std::vector<std::string> parts;
    std::stringstream ss(v);
    std::string p;
    while (std::getline(ss, p, '.')) parts.push_back(p);
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) out[i] = parts[size_t(i)];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A first argument starting with '-' is taken as a missing ROOT.
    if (argc < 2 || argv[1][0] == '-') return Usage();
    // The mkdir result is ignored so that an existing ROOT is reused. realpath then rejects a ROOT
    // that still cannot be resolved, and otherwise makes the path absolute. The 4096-byte buffer
    // holds its result.
    mkdir(argv[1], 0755);
    char resolved[4096];
    if (!realpath(argv[1], resolved)) {
        fprintf(stderr, "mkappliance: cannot use %s\n", argv[1]);
        return 1;
    }
    const std::string root = resolved;
    vexo::test::Appliance app;
    bool doc = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last does not match its branch, so it ends in
        // Usage.
        const bool hasValue = i + 1 < argc;
        if (a == "--pikkel") {
            app.pikkel = true;
        } else if (a == "--doc") {
            doc = true;
        } else if ((a == "--installed" || a == "--package") && hasValue) {
            std::string v[4];
            if (!SplitVersion(argv[++i], v)) return Usage();
            // The targets default to the installed version's fields and are redirected for
            // --package.
            std::string* dst[4] = {&app.major, &app.minor, &app.phase, &app.build};
            if (a == "--package") {
                dst[0] = &app.newMajor;
                dst[1] = &app.newMinor;
                dst[2] = &app.newPhase;
                dst[3] = &app.newBuild;
            }
            for (int k = 0; k < 4; ++k) *dst[k] = v[k];
        } else if (a == "--workdir" && hasValue) {
            app.workDir = argv[++i];
        } else if (a == "--image" && hasValue) {
            const std::string image = argv[++i];
            const size_t eq = image.find('=');
            // The split is at the first '=', so PATH may itself contain '='. A missing or leading
            // '=' is rejected.
            if (eq == std::string::npos || eq == 0) return Usage();
            const std::string file = image.substr(0, eq), src = image.substr(eq + 1);
            if (!src.empty() && src[0] == '@') {
                // The size after '@' is parsed with base 0, so 0x-prefixed hex is accepted. A
                // later --image for the same FILE replaces the earlier one.
                app.images[file] = vexo::test::DefaultImage(file + ".new", uint32_t(strtoul(src.c_str() + 1, nullptr, 0)));
            } else {
                std::ifstream in(src, std::ios::binary);
                if (!in) {
                    fprintf(stderr, "mkappliance: cannot read %s\n", src.c_str());
                    return 1;
                }
                std::ostringstream data;
                data << in.rdbuf();
                app.images[file] = data.str();
            }
        } else {
            return Usage();
        }
    }

    // The list runs parents before children so that each mkdir finds its parent. The empty entry
    // is the root itself, and mkdir errors are ignored.
    static const char* const kTree[] = {"", "/etc", "/etc.defaults", "/tmp", "/tmp/lock", "/var",
                                        "/var/log", "/var/run", "/usr", "/usr/vexo", "/usr/vexo/etc",
                                        "/usr/vexo/etc/rc.d", "/bin", "/dev", "/.sim", "/volume1"};
    for (const char* d : kTree) mkdir((root + d).c_str(), 0755);
    setenv("VEXO_ROOT", root.c_str(), 1);
    setenv("VEXO_SIM_DIR", (root + "/.sim").c_str(), 1);
    // A build error is printed and gives exit status 1. The disk-on-chip flash is laid out only
    // after the normal build.
    try {
        vexo::test::BuildAppliance(app);
        if (doc) vexo::test::LayOutFlash(vexo::test::DocFlash());
    } catch (const std::exception& e) {
        fprintf(stderr, "mkappliance: %s\n", e.what());
        return 1;
    }
    printf("appliance laid out under %s (%s edition%s), package in %s\n", root.c_str(),
           app.pikkel ? "pikkel" : "normal", doc ? ", disk-on-chip flash" : "", app.workDir.c_str());
    return 0;
}
