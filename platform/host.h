// The machine's host name. The simulation keeps it in <simdir>/hostname
// (missing: an empty name) and fails on the faults "host.get" and
// "host.set" (EIO).
#ifndef VEXO_PLATFORM_HOST_H
#define VEXO_PLATFORM_HOST_H

#include <cstddef>

namespace vexo {
namespace plat {

// gethostname into buf of len bytes; 0, or -1 with errno set.
int GetHostname(char* buf, size_t len);
// sethostname; 0, or -1 with errno set.
int SetHostname(const char* name, size_t len);

namespace lnx {
int GetHostname(char* buf, size_t len);
int SetHostname(const char* name, size_t len);
}  // namespace lnx
namespace sim {
int GetHostname(char* buf, size_t len);
int SetHostname(const char* name, size_t len);
}  // namespace sim

}  // namespace plat
}  // namespace vexo

#endif
