// Named, reference-counted lock files under /tmp/lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "platform.h"
#include "vexo_internal.h"
#include "vlib_lock.h"

extern "C" {

VLIBFILELOCK VLIBLockTable[] = {
    {nullptr, "/tmp/lock/lock_vexoinfo", VLIB_LOCK_VEXOINFO, 0, 0},
    {nullptr, "/tmp/lock/lock_pw", VLIB_LOCK_PW, 0, 0},
    {nullptr, "/tmp/lock/lock_gr", VLIB_LOCK_GR, 0, 0},
    {nullptr, "/tmp/lock/lock_rc", VLIB_LOCK_RC, 0, 0},
    {nullptr, "/tmp/lock/lock_host", VLIB_LOCK_HOST, 0, 0},
    {nullptr, "/tmp/lock/lock_smb", VLIB_LOCK_SMB, 0, 0},
    {nullptr, "/tmp/lock/lock_exports", VLIB_LOCK_EXPORTS, 0, 0},
    {nullptr, "/tmp/lock/lock_nw", VLIB_LOCK_NW, 0, 0},
    {nullptr, "/tmp/lock/lock_apple", VLIB_LOCK_APPLE, 0, 0},
    {nullptr, "/tmp/lock/lock_snmp", VLIB_LOCK_SNMP, 0, 0},
    {nullptr, "/tmp/lock/lock_win", VLIB_LOCK_WIN, 0, 0},
    {nullptr, "/tmp/lock/lock_tapebkp", VLIB_LOCK_TAPEBKP, 0, 0},
    {nullptr, "/tmp/lock/lock_connect", VLIB_LOCK_CONNECT, 0, 0},
    {nullptr, "/tmp/lock/lock_usbidmap", VLIB_LOCK_USBIDMAP, 0, 0},
    {nullptr, "/tmp/lock/lock_duseruid", VLIB_LOCK_DUSERUID, 0, 0},
    {nullptr, "/tmp/lock/lock_dusergid", VLIB_LOCK_DUSERGID, 0, 0},
    {nullptr, "/tmp/lock/lock_fstab", VLIB_LOCK_FSTAB, 0, 0},
    {nullptr, "/tmp/lock/lock_hotswap", VLIB_LOCK_HOTSWAP, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // extern "C"

namespace {

constexpr int kPassPauseMs = 50;

bool Held(const VLIBFILELOCK& row) { return row.pFile != nullptr; }

// Opens a lock file for reading, close-on-exec so that no program started
// from this process (fork+exec, system(), popen()) keeps the lock alive.
FILE* OpenLockFile(const char* logical) {
    return fopen(vexo::Path(logical).c_str(), "re");  // "e": O_CLOEXEC
}

// Drops one reference of a held row; the last one unlocks and closes the
// file. Returns 0, or the code of the first failure (the row is free anyway
// when the file was closed).
int ReleaseRow(VLIBFILELOCK& row) {
    if (row.nRef > 1) {
        --row.nRef;
        return 0;
    }
    int code = 0;
    if (flock(fileno(row.pFile), LOCK_UN) != 0) code = VLIB_ERR_UNLOCK;
    if (fclose(row.pFile) != 0 && code == 0) code = VLIB_ERR_UNLOCK;
    row.pFile = nullptr;
    row.nRef = 0;
    row.mode = 0;
    return code;
}

// Gives back what one pass took: rows it opened are closed, rows whose
// count it raised are lowered by one. Nothing else is touched.
void UndoPass(uint32_t touched) {
    for (VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row)
        if ((touched & row->idBit) && Held(*row)) ReleaseRow(*row);
}

bool IsExclusive(int op) { return (op & LOCK_EX) != 0; }
bool IsShared(int op) { return (op & LOCK_SH) != 0; }

enum PassResult { kPassOk, kPassBusy, kPassRefused, kPassInitFailed };

PassResult OnePass(uint32_t bits, int op) {
    uint32_t counted = 0, touched = 0;
    bool initDone = false;
    for (VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        if (!(bits & row->idBit)) continue;
        if (Held(*row)) {
            ++row->nRef;
            touched |= row->idBit;
            // Never upgrade our own shared lock: another process waiting for
            // it exclusively would deadlock with us.
            if (IsShared(row->mode) && IsExclusive(op)) {
                UndoPass(touched);
                return kPassRefused;
            }
            counted |= row->idBit;
            continue;
        }
        FILE* f = OpenLockFile(row->szPath);
        if (!f && !initDone) {
            // The lock directory or file is missing (a fresh /tmp): make
            // them and try once more.
            initDone = true;
            if (VLIBFileLockInit() != 0) {
                UndoPass(touched);
                return kPassInitFailed;
            }
            f = OpenLockFile(row->szPath);
        }
        if (!f) continue;  // not counted: the pass fails below
        row->pFile = f;
        row->nRef = 1;
        row->mode = op;
        touched |= row->idBit;
        if (flock(fileno(f), op) != 0) {
            UndoPass(touched);
            return kPassBusy;
        }
        counted |= row->idBit;
    }
    if (counted == bits) return kPassOk;
    UndoPass(touched);
    return kPassBusy;
}

void ResetLocks() { VLIBFileLockCloseAll(); }
vexo::ResetHook gReset(&ResetLocks);

}  // namespace

extern "C" {

int VLIBFileLockInit(void) {
    const std::string dir = vexo::Path(SZD_VLIB_LOCK);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (mkdir(dir.c_str(), 0700) != 0 || chmod(dir.c_str(), 0755) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) cannot create %s (errno %d)", __FUNCTION__, __LINE__,
                      SZD_VLIB_LOCK, errno);
            VLIBErrSet(VLIB_ERR_CREATE);
            return -1;
        }
    }
    for (const VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        const std::string path = vexo::Path(row->szPath);
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            vexo::Log(LOG_ERR, "%s(%d) cannot create %s (errno %d)", __FUNCTION__, __LINE__,
                      row->szPath, errno);
            VLIBErrSet(VLIB_ERR_OPEN);
            return -1;
        }
        close(fd);
    }
    return 0;
}

int ErrVLIBFileLock(unsigned int request, int timeout) {
    const uint32_t bits = request & ~VLIB_LOCK_OP_MASK;
    const int op = int(request & VLIB_LOCK_OP_MASK);
    // Only shared or exclusive, optionally non-blocking: anything else could
    // never be granted (or would "unlock") and would spin to the timeout.
    const int kind = op & ~LOCK_NB;
    if (kind != LOCK_SH && kind != LOCK_EX) {
        vexo::Log(LOG_ERR, "%s(%d) bad lock operation in request 0x%X", __FUNCTION__, __LINE__,
                  request);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Passes are counted in steps of 5 against timeout x 100: 20 per second
    // plus the first one.
    const int64_t limit = int64_t(timeout) * 100;
    for (int64_t counter = 0; timeout == -1 || counter <= limit; counter += 5) {
        switch (OnePass(bits, op)) {
        case kPassOk:
            return 0;
        case kPassInitFailed:
            return -1;
        case kPassRefused:
            vexo::Log(LOG_ERR, "%s(%d) request 0x%X: a shared lock held here cannot become exclusive",
                      __FUNCTION__, __LINE__, request);
            VLIBErrSet(VLIB_ERR_LOCK);
            return -1;
        case kPassBusy:
            break;
        }
        if (timeout == 0) break;
        vexo::plat::SleepMs(kPassPauseMs);
    }
    vexo::Log(LOG_ERR, "%s(%d) request 0x%X not granted within %d s", __FUNCTION__, __LINE__,
              request, timeout);
    VLIBErrSet(VLIB_ERR_LOCK);
    return -1;
}

int VLIBErrVLIBFileUnlock(unsigned int bits) {
    int result = 0;
    bool recorded = false;
    for (VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        if (!(bits & row->idBit) || !Held(*row)) continue;
        const char* path = row->szPath;
        if (int code = ReleaseRow(*row)) {
            vexo::Log(LOG_ERR, "%s(%d) cannot release %s (errno %d)", __FUNCTION__, __LINE__, path,
                      errno);
            vexo::SetErrOnce(recorded, code);
            result = -1;
        }
    }
    return result;
}

int VLIBFileLockCloseAll(void) {
    int result = 0;
    for (VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        if (Held(*row) && fclose(row->pFile) != 0) result = -1;
        row->pFile = nullptr;
        row->nRef = 0;
        row->mode = 0;
    }
    return result;
}

int VLIBFileLockCloseOthers(unsigned int bits) {
    int result = 0;
    for (VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        if (!Held(*row)) continue;
        if (bits & row->idBit) {
            row->nRef = 1;
            continue;
        }
        if (fclose(row->pFile) != 0) result = -1;
        row->pFile = nullptr;
        row->nRef = 0;
        row->mode = 0;
    }
    return result;
}

}  // extern "C"
