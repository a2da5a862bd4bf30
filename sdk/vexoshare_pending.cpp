// PLACEHOLDERS for functions of a module that is not built yet (the USB
// backup share list), called by the share writer. Each one is the smallest
// stand-in that keeps the writer's callers working; remove it here when its
// module provides the real one.
#include "vexo_share.h"

#include "vlib_err.h"

extern "C" {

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
