// PLACEHOLDERS for calls of service control into modules that are not built
// yet: small first versions that read what service control needs and nothing
// more. The module that builds a call removes it from this file (and its
// declaration from vexo_service.h):
//   Windows domain membership: WINIClearValidShareCache
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_service.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

namespace {

const char kWebfmDir[] = "/tmp/webfm";
const char kValidShare[] = "webfm.domain.validshare";

}  // namespace

extern "C" {

int WINIClearValidShareCache(void) {
    try {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(vexo::Path(kWebfmDir).c_str()), closedir);
        if (!dir) return -1;
        std::vector<std::string> doomed;
        while (struct dirent* e = readdir(dir.get()))
            if (strstr(e->d_name, kValidShare)) doomed.push_back(std::string(kWebfmDir) + "/" + e->d_name);
        for (const std::string& path : doomed) unlink(vexo::Path(path).c_str());
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
