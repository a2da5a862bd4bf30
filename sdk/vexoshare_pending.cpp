// PLACEHOLDERS for functions of modules that are not built yet (volumes,
// USB backup share list), called by the
// share writer. Each one is the smallest stand-in that keeps the writer's
// callers working; remove it here when its module provides the real one.
#include "vexo_share.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

bool IsDir(const std::string& logical) {
    struct stat st;
    return stat(vexo::Path(logical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

// PLACEHOLDER (volumes): the mount table's line for /volumeN decides ("ro"
// first option: 1, else 2); no line: 0. Without a readable mount table an
// existing /volumeN counts as writable.
int VEXOVolHealthCheck(int volume, int* pState) {
    if (volume < 1 || volume > 4 || !pState) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        const std::string mountPoint = "/volume" + std::to_string(volume);
        std::ifstream mounts(vexo::Path("/proc/mounts"));
        if (!mounts) {
            *pState = IsDir(mountPoint) ? 2 : 0;
            return 0;
        }
        *pState = 0;
        std::string line;
        while (std::getline(mounts, line)) {
            std::istringstream in(line);
            std::string dev, dir, type, opts;
            if (!(in >> dev >> dir >> type >> opts) || dir != mountPoint) continue;
            *pState = opts.compare(0, 2, "ro") == 0 && (opts.size() == 2 || opts[2] == ',') ? 1 : 2;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// PLACEHOLDER (USB backup): the backup share list is empty.
int USBBKPGetBackupShares(char** pszList, int cbSize, int* pcbNeeded) {
    if (!pcbNeeded || (!pszList && cbSize != 0) || (pszList && cbSize <= 0)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    *pcbNeeded = 0;
    return 0;
}
int USBBKPDeleteBackupShare(char**, int, const char*) { return 0; }
int USBBKPRenameBackupShare(char**, int, const char*, const char*) { return 0; }

}  // extern "C"
