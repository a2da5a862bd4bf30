// PLACEHOLDERS for upgrade steps whose modules are not built yet. Each logs
// that its step is not built and fails, unless the package at hand leaves it
// nothing to do. The module that builds a step removes it from this file.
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

[[maybe_unused]] int NotBuilt(const char* step) {
    vexo::Log(LOG_ERR, "%s(%d): step not built yet", step, __LINE__);
    return -1;
}

}  // namespace

