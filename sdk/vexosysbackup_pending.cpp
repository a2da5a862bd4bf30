// PLACEHOLDERS for the category exports and imports of the configuration
// backup that are not built yet. Each one logs that its category is missing,
// records the row's failure event and fails, so that an export or import
// that selects it reports -1 instead of silently leaving the category out.
// The module that builds a category replaces its pair here with the real
// functions (same names, declared in vexo_sysbackup.h) and removes it from
// this file; when none is left, the file goes.
#include <syslog.h>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_sysbackup.h"

namespace {

int NotBuilt(const char* fn, long eventId) {
    vexo::Log(LOG_ERR, "%s(%d): category not built", fn, __LINE__);
    VEXOLogSet(VEXO_LOG_CLASS_SYS, 3, eventId, "", "", "", "");
    return -1;
}

}  // namespace

#define SYSBKP_PENDING(Name, ID)                                                              \
    int VEXOSysbkp##Name##Export(int) { return NotBuilt(__func__, SYSBKP_EVT_##ID##_EXPORT); } \
    int VEXOSysbkp##Name##Import(int, int, int) { return NotBuilt(__func__, SYSBKP_EVT_##ID##_IMPORT); }

extern "C" {

// Accounts, shares and quotas.
SYSBKP_PENDING(User, USER)
SYSBKP_PENDING(Group, GROUP)
SYSBKP_PENDING(Share, SHARE)
SYSBKP_PENDING(UserQuota, USER_QUOTA)

// Services and devices.
SYSBKP_PENDING(HDSleepTime, HDDSLEEP)
SYSBKP_PENDING(RunFtpd, RUNFTPD)
SYSBKP_PENDING(USBBkpSchedule, USBBKP_SCHEDULE)
SYSBKP_PENDING(USBBkpShareList, USBBKP_SHARELIST)
SYSBKP_PENDING(Photo, RUNPHOTO)
SYSBKP_PENDING(HttpPort, HTTPPORT)
SYSBKP_PENDING(USBCopySet, USBCOPYSET)
SYSBKP_PENDING(Web, RUNWEB)
SYSBKP_PENDING(DCache, DCACHE)
SYSBKP_PENDING(Fetchora, FETCHORA)
SYSBKP_PENDING(MySQL, RUNMYSQL)

}  // extern "C"
