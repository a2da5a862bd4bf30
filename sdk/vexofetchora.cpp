// Download service settings kept as keys of the main settings file.
#include "vexo_download.h"

#include <syslog.h>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

const char kSrc[] = "vexofetchora.cpp";  // source name in "%s (%d)" lines

// Value of a key into buf; an absent key reads as "". False when the key
// cannot be read (file unreadable, value longer than buf).
bool ReadKey(const char* key, char* buf, int cbBuf, int line) {
    buf[0] = '\0';
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, buf, cbBuf, 0) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) There is an error here.", kSrc, line);
        return false;
    }
    return true;
}

int Decimal(const char* text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

}  // namespace

extern "C" {

int VEXODownloadInfoGet(VEXODOWNLOADINFO* pInfo) {
    if (!pInfo) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s (%d) There is an error here.", kSrc, __LINE__);
        return -1;
    }
    memset(pInfo, 0, sizeof *pInfo);
    char value[16];  // 15 characters
    if (!ReadKey(SZK_DOWNLOAD_ENABLED, value, sizeof value, __LINE__)) return -1;
    pInfo->enabled = strcmp(value, "yes") == 0;

    char when[sizeof pInfo->when];
    if (!ReadKey(SZK_DOWNLOAD_WHEN, when, sizeof when, __LINE__)) return -1;
    memcpy(pInfo->when, when[0] ? when : SZ_DOWNLOAD_WHEN_DEFAULT, sizeof pInfo->when);

    if (!ReadKey(SZK_DOWNLOAD_ORDER, value, sizeof value, __LINE__)) return -1;
    pInfo->order = strcmp(value, "user") == 0;

    int* const numbers[] = {&pInfo->ulRate, &pInfo->dlRate, &pInfo->startPort, &pInfo->endPort};
    const char* const keys[] = {SZK_DOWNLOAD_UL_RATE, SZK_DOWNLOAD_DL_RATE, SZK_DOWNLOAD_START_PORT,
                                SZK_DOWNLOAD_END_PORT};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        if (!ReadKey(keys[i], value, sizeof value, __LINE__)) return -1;
        *numbers[i] = Decimal(value);
    }

    if (!ReadKey(SZK_DOWNLOAD_PORT_MAP, value, sizeof value, __LINE__)) return -1;
    pInfo->portMapEnabled = strcmp(value, "yes") == 0;
    return 0;
}

}  // extern "C"
