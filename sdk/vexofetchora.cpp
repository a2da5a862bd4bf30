// Download service settings kept as keys of the main settings file.
#include "vexo_download.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

namespace {

const char kSrc[] = "vexofetchora.cpp";  // source name in "%s (%d)" lines

// Value of a key into buf; an absent key reads as "". False when the key
// cannot be read (file unreadable, value longer than buf).
bool ReadKey(const char* key, char* buf, int cbBuf, int line) {
    // Clearing first makes an absent key, which returns 0 and leaves the buffer alone, read as "".
    buf[0] = '\0';
    // Only a negative result is a failure. The line in the log is the caller's __LINE__, not this
    // one.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, buf, cbBuf, 0) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) There is an error here.", kSrc, line);
        return false;
    }
    return true;
}

// Out-of-range values are clamped to int: "99999999999" gives INT_MAX. Empty or non-numeric text
// gives 0.
int Decimal(const char* text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

void LogError(int line) { vexo::Log(LOG_ERR, "%s (%d) There is an error here.", kSrc, line); }

bool WriteKey(const char* key, const char* value, int line) {
    // Each key is written as key="value" on its own line, in the format passed here.
    if (VLIBFileSetKeyValue(SZF_VEXO_INFO, key, value, "%s=\"%s\"\n") < 0) {
        LogError(line);
        return false;
    }
    return true;
}

bool WriteNumber(const char* key, int value, int line) {
    // The number is written as decimal text, so -5 is stored as "-5".
    return WriteKey(key, std::to_string(value).c_str(), line);
}

}  // namespace

extern "C" {

// On a failed read it returns -1; the fields read so far stay filled and the rest stay zero.
int VEXODownloadInfoGet(VEXODOWNLOADINFO* pInfo) {
    if (!pInfo) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s (%d) There is an error here.", kSrc, __LINE__);
        return -1;
    }
    memset(pInfo, 0, sizeof *pInfo);
    char value[16];  // 15 characters
    // A value that does not fit the 16-byte buffer makes ReadKey fail, and then the whole call
    // fails.
    if (!ReadKey(SZK_DOWNLOAD_ENABLED, value, sizeof value, __LINE__)) return -1;
    pInfo->enabled = strcmp(value, "yes") == 0;

    // The buffer is as large as the struct field. An empty stored window falls back to
    // SZ_DOWNLOAD_WHEN_DEFAULT.
    char when[sizeof pInfo->when];
    if (!ReadKey(SZK_DOWNLOAD_WHEN, when, sizeof when, __LINE__)) return -1;
    memcpy(pInfo->when, when[0] ? when : SZ_DOWNLOAD_WHEN_DEFAULT, sizeof pInfo->when);

    if (!ReadKey(SZK_DOWNLOAD_ORDER, value, sizeof value, __LINE__)) return -1;
    // order is 1 only for "user", and 0 for anything else. This matches the setter, which writes
    // "request" for every order other than 1.
    pInfo->order = strcmp(value, "user") == 0;

    // The two arrays are paired by index, so the field at i is filled from the key at i. Their
    // orders must stay the same.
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

// Every key is written while one exclusive lock is held, then the scheduler is told to reload.
// Returns 0 or -1.
int VEXODownloadInfoSet(const VEXODOWNLOADINFO* pInfo) {
    // The window is written between double quotes on a line of its own:
    // refused before any key is written when it would break out of either.
    if (!pInfo || strnlen(pInfo->when, sizeof pInfo->when) == sizeof pInfo->when ||
        strpbrk(pInfo->when, "\"\r\n")) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        LogError(__LINE__);
        return -1;
    }
    try {
        // The lock is non-blocking with a timeout. If it is not held, nothing has been written
        // yet.
        vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            LogError(__LINE__);
            return -1;
        }
        // The writes stop at the first failure, and keys already written stay written.
        if (!WriteKey(SZK_DOWNLOAD_ENABLED, pInfo->enabled ? "yes" : "no", __LINE__) ||
            !WriteKey(SZK_DOWNLOAD_ORDER, pInfo->order == 1 ? "user" : "request", __LINE__) ||
            !WriteKey(SZK_DOWNLOAD_WHEN, pInfo->when, __LINE__) ||
            !WriteNumber(SZK_DOWNLOAD_UL_RATE, pInfo->ulRate, __LINE__) ||
            !WriteNumber(SZK_DOWNLOAD_DL_RATE, pInfo->dlRate, __LINE__) ||
            !WriteNumber(SZK_DOWNLOAD_START_PORT, pInfo->startPort, __LINE__) ||
            !WriteNumber(SZK_DOWNLOAD_END_PORT, pInfo->endPort, __LINE__) ||
            !WriteKey(SZK_DOWNLOAD_PORT_MAP, pInfo->portMapEnabled ? "yes" : "no", __LINE__))
            return -1;
        // The scheduler is signalled only when the SZF_DOING_DEFAULT marker is absent. A failed
        // signal returns -1 even though every key is already stored.
        if (access(vexo::Path(SZF_DOING_DEFAULT).c_str(), F_OK) != 0 && VEXODownloadSchedulerHup() != 0) {
            LogError(__LINE__);
            return -1;
        }
        lock.Release();
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXODownloadSchedulerHup(void) {
    const int pid = VLIBFileReadPid(SZF_DOWNLOAD_SCHEDULER_PID);
    // A PID of 0 or less, or a failed send of the signal, sets VLIB_ERR_SYSCALL.
    if (pid <= 0 || vexo::plat::Kill(pid, SIGHUP) != 0) {
        VLIBErrSet(VLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}

}  // extern "C"
