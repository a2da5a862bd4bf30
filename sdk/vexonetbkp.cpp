// Network backup served by this appliance: whether it is enabled, and its
// daemons' start scripts.
#include "vexo_netbkp.h"

#include <strings.h>
#include <syslog.h>
#include <cstring>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

namespace {

const char kSrc[] = "vexonetbkp.cpp";
const int kEnabledLockTimeout = 3;

// A script counts as run when the runner gave a status that is not negative.
bool RunScript(const char* script, const char* arg) {
    if (VLIBSysExec(script, arg, nullptr, nullptr, nullptr) >= 0) return true;
    vexo::Log(LOG_ERR, "%s %s(%d): failed to run %s %s", kSrc, "VEXONetBackupService", __LINE__, script, arg);
    return false;
}

}  // namespace

extern "C" {

int VEXONetBackupIsEnabled(void) {
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, kEnabledLockTimeout);
    if (!lock.Held()) return 0;
    char value[8];
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUNNETBKP, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int VEXONetBackupService(int action) {
    if (action != 1 && action != 2) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s %s(%d): bad action %d", kSrc, __FUNCTION__, __LINE__, action);
        return -1;
    }
    const char* arg = action == 1 ? "stop" : "start";
    if (!RunScript(SZ_RSYNCD_SCRIPT, arg) || !RunScript(SZ_NETBKPD_SCRIPT, arg)) return -1;
    char ssh[64] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORTSSH, ssh, sizeof ssh, 0) <= 0 || !ssh[0]) {
        VLIBErrSet(VLIB_ERR_READ);
        vexo::Log(LOG_ERR, "%s %s(%d): cannot read %s of %s", kSrc, __FUNCTION__, __LINE__, SZK_SUPPORTSSH,
                  SZF_VEXO_INFO_DEFAULTS);
        return -1;
    }
    if (strcmp(ssh, "yes") == 0 && !RunScript(SZ_SSHD_SCRIPT, arg)) return -1;
    return 0;
}

}  // extern "C"
