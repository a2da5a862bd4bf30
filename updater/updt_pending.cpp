// PLACEHOLDERS for upgrade steps whose modules are not built yet. Each logs
// that its step is not built and fails, unless the package at hand leaves it
// nothing to do. The module that builds a step removes it from this file:
//   user and group accounts: VEXOUserGet, VEXOUserSet, VEXOGroupGet,
//     VEXOGroupSet (vexo_user.h)
//   service control: VEXOServiceNetStartStop (a first version: the start
//     scripts only, without the daemons, events and pid files)
#include <syslog.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_result.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

namespace {

int NotBuilt(const char* step) {
    vexo::Log(LOG_ERR, "%s(%d): step not built yet", step, __LINE__);
    return -1;
}

const char* const kRcDir = "/usr/vexo/etc/rc.d/";
// Start scripts of all network services in stop and in start order.
const char* const kStopOrder[] = {
    "S81atalk.sh", "S99ftpd.sh", "S99iTunes.sh", "S86vexodms.sh", "S66vexoindexd.sh", "S25download.sh",
    "S20pgsql.sh", "S21mysql.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
};
const char* const kStartOrder[sizeof kStopOrder / sizeof kStopOrder[0]] = {
    "S81atalk.sh", "S99ftpd.sh", "S20pgsql.sh", "S21mysql.sh", "S25download.sh", "S66vexoindexd.sh",
    "S86vexodms.sh", "S99iTunes.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
};

}  // namespace

extern "C" {

int VEXOUserGet(int, int, const char*, VEXOUSERINFO*, int, int*) { return NotBuilt("VEXOUserGet"); }
int VEXOUserSet(int, const VEXOUSER*, int) { return NotBuilt("VEXOUserSet"); }
int VEXOGroupGet(int, int, const char*, VEXOGROUPINFO*, int, int*) { return NotBuilt("VEXOGroupGet"); }
int VEXOGroupSet(int, int, const char*, VEXOGROUPINFO*) { return NotBuilt("VEXOGroupSet"); }

int VEXOServiceNetStartStop(int action) {
    if (action != 1 && action != 2) return 0;
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SMB | VLIB_LOCK_APPLE | VLIB_LOCK_EX_NB,
                        VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to stop net  error=%d ,strerr=%s", "VEXOServiceNetStartStop",
                  __LINE__, VLIBErrGet(), strerror(errno));
        return -1;
    }
    const char* const* scripts = action == 1 ? kStopOrder : kStartOrder;
    for (size_t i = 0; i < sizeof kStopOrder / sizeof kStopOrder[0]; ++i) {
        std::string path = std::string(kRcDir) + scripts[i];
        VLIBSysExec(path.c_str(), action == 1 ? "stop" : "start", nullptr, nullptr, nullptr);
    }
    return 0;
}

}  // extern "C"
