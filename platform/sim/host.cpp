// Simulated host name: <simdir>/hostname.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host.h"
#include "platform.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
const size_t kHostMax = 64;  // the kernel's limit, terminator excluded
}

// The whole file, including any trailing newline, is the name; a missing file gives an empty name.
// A 5-byte name needs len of at least 6 for its terminator.
int GetHostname(char* buf, size_t len) {
    if (Fault("host.get")) {
        errno = EIO;
        return -1;
    }
    std::ifstream in(SimDir() + "/hostname");
    std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (name.size() + 1 > len) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, name.c_str(), name.size() + 1);
    return 0;
}

// Exactly len bytes are written, with no terminator, replacing the old file.
int SetHostname(const char* name, size_t len) {
    if (Fault("host.set")) {
        errno = EIO;
        return -1;
    }
    if (len > kHostMax) {
        errno = EINVAL;
        return -1;
    }
    std::ofstream out(SimDir() + "/hostname", std::ios::trunc);
    out.write(name, std::streamsize(len));
    out.close();
    // Checked after close, so a failure to open, write or flush all give EIO.
    if (!out) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
