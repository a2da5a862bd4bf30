// PLACEHOLDERS for calls of the group module and the account lookups into
// Windows domain membership, which is not built yet: small first versions
// that do what these callers need and nothing more. The module that builds a
// call removes it from this file (and its declaration from vexo_user.h):
//   Windows domain membership: IsDomainUG, VEXOWinGetDomainUG
#include <syslog.h>
#include <cstring>
#include <string>

#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_section.h"

namespace {

const char kSmbConf[] = "/usr/vexo/etc/smb.conf";
const char kWbinfo[] = "/usr/vexo/bin/wbinfo";
const char* const kDomainLists[] = {"/usr/vexo/etc/private/domain_user",
                                    "/usr/vexo/etc/private/domain_group"};

// Domain mode from "security" of [global]: 1 "ads" or "domain", 0 other, -1
// when it cannot be read.
int DomainMode() {
    VLIBSZHASH* global = PshVLIBSzHashAlloc(1024);
    if (!global) return -1;
    int mode = -1;
    if (VLIBFileGetSection(kSmbConf, "global", &global) >= 0) {
        if (const char* security = SzVLIBSzHashGetValue(global, "security"))
            mode = strcmp(security, "ads") == 0 || strcmp(security, "domain") == 0;
    }
    VLIBSzHashFree(global);
    return mode;
}

}  // namespace

extern "C" {

int IsDomainUG(const char* szName) {
    const int mode = DomainMode();
    if (mode < 0) {
        vexo::Log(LOG_ERR, "%s(%d) WINIQuery1 fail\n", "IsDomainUG", __LINE__);
        return -1;
    }
    return mode == 1 && !PpwVLIBGetLocalPwNam(szName) ? 2 : 1;
}

int VEXOWinGetDomainUG(int kind) {
    if (kind < 0 || kind > 1) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter\n", "VEXOWinGetDomainUG", __LINE__);
        return -1;
    }
    try {
        std::string out;
        vexo::RunOptions run;
        run.argv = {kWbinfo, kind == 0 ? "-u" : "-g"};
        run.captureOut = &out;
        if (vexo::Run(run) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) get domain user or group fail\n", "VEXOWinGetDomainUG", __LINE__);
            return -1;
        }
        vexo::RewriteFile list(kDomainLists[kind]);
        if (!list.Open() || !list.Write(out.data(), out.size()) ||
            list.Commit() != vexo::RewriteFile::kOk) {
            vexo::Log(LOG_ERR, "%s(%d) mv domain user/group file fail\n", "VEXOWinGetDomainUG", __LINE__);
            return -1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
