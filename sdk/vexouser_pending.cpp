// PLACEHOLDERS for the quota and volume calls of the user deletion (see
// vexouser_pending.h). The support checks read their factory settings; the
// quota cleaners log that they are not built and fail, which the deletion
// logs and goes past.
#include <syslog.h>
#include <strings.h>

#include "vexo_internal.h"
#include "vexouser_pending.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

bool FactoryYes(const char* key, bool anyCase) {
    char value[5] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, key, value, sizeof(value), 0) <= 0) return false;
    return anyCase ? strcasecmp(value, "yes") == 0 : std::string(value) == "yes";
}

int NotBuilt(const char* fn) {
    vexo::Log(LOG_ERR, "%s(%d): not built yet", fn, __LINE__);
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return -1;
}

}  // namespace

extern "C" {

int BlVEXOQuotaSupported(void) { return FactoryYes("supportquota", false) ? 1 : 0; }
int BlVEXORaidSupport(void) { return FactoryYes("supportraid", true) ? 1 : 0; }
int VEXOQuotaCleanRAID(VLIBSZLIST*) { return NotBuilt("VEXOQuotaCleanRAID"); }
int VEXOQuotaCleanDisk(VLIBSZLIST*) { return NotBuilt("VEXOQuotaCleanDisk"); }

}  // extern "C"
