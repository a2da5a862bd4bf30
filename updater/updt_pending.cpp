// PLACEHOLDERS for upgrade steps whose modules are not built yet. Each logs
// that its step is not built and fails, unless the package at hand leaves it
// nothing to do. The module that builds a step removes it from this file:
//   disk-on-chip update: UPDTMSysUpdate
//   configuration migration: UpdateFTPPassivePortRange, UpdateRsyncdConf,
//     UPDTUpdatePhotoDB, UPDTUpdateConfig
//   service control: VEXOServiceNetStartStop (a first version: the start
//     scripts only, without the daemons, events and pid files)
#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_result.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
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

bool Exists(const char* path) {
    struct stat st;
    return lstat(vexo::Path(path).c_str(), &st) == 0;
}

// True when the configuration migration would change something: a file it
// removes is there, a crontab line it drops is there, or a flag asks for an
// account, /writeable or MTU repair.
bool ConfigHasWork() {
    const struct { int flag; const char* path; } removals[] = {
        {gfRemoveRcAtalk, "/usr/vexo/etc/rc.atalk"},
        {gfRemovePapdConf, "/usr/vexo/etc/papd.conf"},
        {gfRemoveProfile, "/etc/profile"},
        {gfRemoveJumboFrameScript, "/usr/vexo/etc/rc.d/S78JumboFrame.sh"},
        {1, "/usr/vexo/etc/manutil.conf"},
        {1, "/usr/vexo/etc/php.ini"},
    };
    for (const auto& r : removals)
        if (r.flag && Exists(r.path)) return true;
    if (gfFixFtpAccounts || gfSaveWriteable) return true;
    std::ifstream crontab(vexo::Path("/etc/crontab"));
    std::string line;
    while (std::getline(crontab, line))
        if (line.find("vacuumdb") != std::string::npos || line.find("/bin/rm -f /var/log/*.html") != std::string::npos)
            return true;
    char mtu[32] = "";
    return gfFixMTUValue && VLIBFileGetKeyValue(SZF_VEXO_INFO, "MTUValue", mtu, sizeof mtu, 0) > 0 &&
           (strcmp(mtu, "4074") == 0 || strcmp(mtu, "9000") == 0);
}

}  // namespace

extern "C" {

int UPDTMSysUpdate(char* phase) {
    *phase = 'P';
    UPDTSetProgress('P', 0);
    NotBuilt("UPDTMSysUpdate");
    return UPDT_ERR_PARTITION_INFO;
}

int UpdateFTPPassivePortRange(void) {
    char low[128] = "", high[128] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, "ftplowport", low, sizeof low, 0) >= 0 &&
        VLIBFileGetKeyValue(SZF_VEXO_INFO, "ftphighport", high, sizeof high, 0) >= 0 &&
        atol(high) - atol(low) + 1 <= 1024)
        return 0;
    return NotBuilt("UpdateFTPPassivePortRange");
}

int UpdateRsyncdConf(void) { return NotBuilt("UpdateRsyncdConf"); }
int UPDTUpdatePhotoDB(void) { return NotBuilt("UPDTUpdatePhotoDB"); }
int UPDTUpdateConfig(void) {
    if (!ConfigHasWork()) return 0;
    return NotBuilt("UPDTUpdateConfig");
}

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
