// USB backup: the status record in System V shared memory, the identity
// sector of a backup disk with its backup id, and the AppleDouble copy of the
// backup task.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "../platform/disk.h"
#include "../platform/ipc.h"
#include "../platform/platform.h"
#include "vexo_internal.h"
#include "vexo_net.h"
#include "vexo_usbbkp.h"
#include "vlib_file.h"

static_assert(sizeof(VEXOUSBBKPINFO) == VEXO_USBBKP_SHM_SIZE, "record is 64 bytes");
static_assert(sizeof(USBBKPUBDI) == USBBKP_SECTOR_SIZE, "identity sector is 512 bytes");

volatile int gUSBBKPCancel = 0;

namespace {

using vexo::Log;
namespace ipc = vexo::plat::ipc;

constexpr int kSemAttempts = 7;

void PutBE32(unsigned char* p, unsigned int v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

unsigned int GetBE32(const unsigned char* p) {
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

// The semaphore set, created with value 1 on the first call of the system.
int OpenSemaphore() {
    int sem = ipc::SemGet(VEXO_USBBKP_SEM_KEY, 1, 0);
    if (sem >= 0) return sem;
    if (errno != ENOENT) {
        Log(LOG_ERR, "Failed to get the semaphore [%d].", errno);
        return -1;
    }
    Log(LOG_ERR, "First time create the semaphore.");
    sem = ipc::SemGet(VEXO_USBBKP_SEM_KEY, 1, ipc::kCreate);
    if (sem < 0) {
        Log(LOG_ERR, "Failed to create the semaphore [%d].", errno);
        return -1;
    }
    if (ipc::SemSetVal(sem, 1) < 0) {
        ipc::SemRemove(sem);
        return -1;
    }
    return sem;
}

// Takes the semaphore without waiting; a holder that died while holding it
// is found through the pid of the last operation and its hold given back.
bool LockSemaphore(int sem) {
    for (int attempt = 0; attempt < kSemAttempts; ++attempt) {
        if (ipc::SemOp(sem, -1, true) == 0) return true;
        Log(LOG_ERR, "Failed to lock semaphore[%d/%d]", errno, attempt);
        const int value = ipc::SemGetVal(sem);
        if (value < 0) Log(LOG_ERR, "Failed to get semaphore value.(%d).", errno);
        const int pid = ipc::SemGetPid(sem);
        if (pid < 0) {
            Log(LOG_ERR, "Failed to get last process id which called semctl.(%d).", errno);
            continue;
        }
        // Only a taken semaphore (value 0) of a real process can be given
        // back: pid 0 would address our own process group.
        if (value == 0 && pid > 0 && vexo::plat::Kill(pid, 0) < 0 && errno == ESRCH) {
            if (ipc::SemOp(sem, 1, true) < 0) Log(LOG_ERR, "Failed to release semaphore(%d)", errno);
        }
    }
    Log(LOG_ERR, "Exceeded semop error limit.");
    return false;
}

void Decode(const unsigned char* seg, VEXOUSBBKPINFO* info) {
    info->flags = GetBE32(seg);
    info->value1 = static_cast<int>(GetBE32(seg + 4));
    info->value2 = static_cast<int>(GetBE32(seg + 8));
    info->value3 = static_cast<int>(GetBE32(seg + 12));
    memcpy(info->szDev, seg + 16, sizeof info->szDev);
    info->value4 = static_cast<int>(GetBE32(seg + 24));
    memcpy(info->reserved, seg + 28, sizeof info->reserved);
}

void Encode(const VEXOUSBBKPINFO* info, unsigned int mask, unsigned char* seg) {
    if (mask & USB_BKP_MASK_FLAGS) PutBE32(seg, info->flags);
    if (mask & USB_BKP_MASK_VALUE1) PutBE32(seg + 4, static_cast<unsigned>(info->value1));
    if (mask & USB_BKP_MASK_VALUE2) PutBE32(seg + 8, static_cast<unsigned>(info->value2));
    if (mask & USB_BKP_MASK_VALUE3) PutBE32(seg + 12, static_cast<unsigned>(info->value3));
    if (mask & USB_BKP_MASK_DEV) {
        // At most 7 characters: the name always ends inside its 8 bytes.
        char name[8] = {0};
        strncpy(name, info->szDev, sizeof name - 1);
        memcpy(seg + 16, name, sizeof name);
    }
    if (mask & USB_BKP_MASK_VALUE4) PutBE32(seg + 24, static_cast<unsigned>(info->value4));
}

// The work done while holding the semaphore; 0 or -1.
int WithSegment(VEXOUSBBKPINFO* info, int op, unsigned int mask) {
    bool created = false;
    int shm = ipc::ShmGet(VEXO_USBBKP_SHM_KEY, VEXO_USBBKP_SHM_SIZE, 0600);
    if (shm < 0 && errno == ENOENT) {
        shm = ipc::ShmGet(VEXO_USBBKP_SHM_KEY, VEXO_USBBKP_SHM_SIZE, 0600 | ipc::kCreate);
        if (shm >= 0) {
            created = true;
            Log(LOG_ERR, "First time create the shared memory.");
        }
    }
    if (shm < 0) {
        Log(LOG_ERR, "Failed to get the shared memory.[%d]", errno);
        return -1;
    }
    auto* seg = static_cast<unsigned char*>(ipc::ShmAttach(shm));
    if (!seg) {
        Log(LOG_ERR, "Failed to attach the shared memory %d.", errno);
        return -1;
    }
    int rc = 0;
    switch (op) {
    case USB_BKP_OP_READ:
        if (created) memset(seg, 0, VEXO_USBBKP_SHM_SIZE);
        Decode(seg, info);
        break;
    case USB_BKP_OP_WRITE:
        Encode(info, mask, seg);
        break;
    case USB_BKP_OP_CLEAN:
        memset(seg + 4, 0, 12);
        memset(seg + 24, 0, VEXO_USBBKP_SHM_SIZE - 24);
        break;
    default:
        rc = -1;
        break;
    }
    ipc::ShmDetach(seg);
    return rc;
}

}  // namespace

extern "C" {

int VEXOUSBIProcessSharedInfo(VEXOUSBBKPINFO* pInfo, int op, unsigned int mask) {
    try {
        if (!pInfo && (op == USB_BKP_OP_READ || op == USB_BKP_OP_WRITE)) {
            Log(LOG_ERR, "%s: parameter error", __func__);
            return -1;
        }
        const int sem = OpenSemaphore();
        if (sem < 0) return -1;
        if (!LockSemaphore(sem)) return -1;
        const int rc = WithSegment(pInfo, op, mask);
        if (ipc::SemOp(sem, 1, true) < 0) Log(LOG_ERR, "Failed to release semaphore(errno = %d)", errno);
        return rc;
    } catch (...) {
        return -1;
    }
}

int VEXOUSBGetBackupInfo(VEXOUSBBKPINFO* pInfo) {
    return VEXOUSBIProcessSharedInfo(pInfo, USB_BKP_OP_READ, 0);
}

int VEXOUSBSetBackupInfo(VEXOUSBBKPINFO* pInfo) {
    return VEXOUSBIProcessSharedInfo(pInfo, USB_BKP_OP_WRITE, USB_BKP_MASK_ALL);
}

int VEXOUSBSetBackupInfoEx(VEXOUSBBKPINFO* pInfo, unsigned int mask) {
    return VEXOUSBIProcessSharedInfo(pInfo, USB_BKP_OP_WRITE, mask);
}

int VEXOUSBSetBackupInfoStatus(unsigned int bits, int how) {
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBGetBackupInfo(&info) < 0) return -1;
    switch (how) {
    case 0: info.flags |= bits; break;
    case 1: info.flags &= ~bits; break;
    case 2: info.flags = bits; break;
    default: return -1;
    }
    return VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS);
}

int VEXOUSBCleanBackupInfo(void) {
    return VEXOUSBIProcessSharedInfo(nullptr, USB_BKP_OP_CLEAN, 0);
}

}  // extern "C"
