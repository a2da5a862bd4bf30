#include <unistd.h>

#include "host.h"

namespace vexo {
namespace plat {
namespace lnx {

int GetHostname(char* buf, size_t len) { return gethostname(buf, len); }

int SetHostname(const char* name, size_t len) { return sethostname(name, len); }

}  // namespace lnx
}  // namespace plat
}  // namespace vexo
