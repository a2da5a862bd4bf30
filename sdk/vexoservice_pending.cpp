// PLACEHOLDERS for calls of service control into modules that are not built
// yet: small first versions that read what service control needs and nothing
// more. The module that builds a call removes it from this file (and its
// declaration from vexo_service.h):
//   workgroup and WINS: BlVEXOWinSambaEnabled
//   Windows domain membership: WINIClearValidShareCache
//   AppleTalk and AFP: VEXOAppleQueryNetwork, VEXOAppleTestAppleRunning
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

const int kSambaLockTimeout = 10;
const char kWebfmDir[] = "/tmp/webfm";
const char kValidShare[] = "webfm.domain.validshare";
const char kAfpdConf[] = "/usr/vexo/etc/afpd.conf";
const char kAtalkdPid[] = "/var/run/atalkd.pid";
const char kAfpdPid[] = "/var/run/afpd.pid";
const char kStartApple[] = "/var/tmp/startapple";

}  // namespace

extern "C" {

int BlVEXOWinSambaEnabled(void) {
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, kSambaLockTimeout);
    if (!lock.Held()) return 0;
    char value[16];
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, "runsamba", value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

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

int VEXOAppleQueryNetwork(void) {
    vexo::FileLock lock(VLIB_LOCK_APPLE | VLIB_LOCK_SH_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kAfpdConf).c_str(), "re"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    char line[256];
    if (!fgets(line, sizeof line, in.get())) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    char* cursor = line;
    const char* words[3] = {};
    for (const char*& w : words)
        if (!(w = VLIBStrTok(&cursor, " \t\r\n"))) return -1;
    int bits = 0;
    if (strcmp(words[1], "-tcp") == 0) bits |= 0x1;
    if (strcmp(words[2], "-ddp") == 0) bits |= 0x2;
    return bits;
}

int VEXOAppleTestAppleRunning(void) {
    char value[16] = "";
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, "runafp", value, sizeof value, 0);
    if (r <= 0) {
        vexo::Log(LOG_ERR, "%s:%s(%d) Can't read key SZK_RUNAFP. szValue = [%s], nRet = [%d]", "vexoatnet.cpp",
                  __FUNCTION__, __LINE__, value, r);
        return -1;
    }
    if (strcmp(value, "no") == 0) return 0;
    if (!BlVLIBPidFileIsAlive(kAtalkdPid)) return 0;
    struct stat st;
    if (stat(vexo::Path(kStartApple).c_str(), &st) == 0) return 1;
    return BlVLIBPidFileIsAlive(kAfpdPid) ? 1 : 0;
}

}  // extern "C"
