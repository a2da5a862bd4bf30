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
#include <strings.h>
#include <ctime>
#include <string>

#include "../platform/disk.h"
#include "../platform/ipc.h"
#include "../platform/platform.h"
#include "vexo_internal.h"
#include "vexo_net.h"
#include "vexo_sata.h"
#include "vexo_storage.h"
#include "vexo_usbdisk.h"
#include "vexo_usbbkp.h"
#include "vlib_file.h"

// Keeps a 64-byte USB backup status record in System V shared memory, the identity sector on a
// backup disk, and converted AppleDouble copies. Every record access goes through
// VEXOUSBIProcessSharedInfo, which opens or creates a one-count semaphore, takes it, and then
// creates or attaches the segment to read it, write masked fields or clear it. The identity
// functions find the disk through the record's online flag and device name. They read or write one
// sector that carries a magic and a backup id, and compare that id with the one kept in the info
// file. The AppleDouble copy rewrites version 1 or 2 headers into a two-entry or five-entry
// layout, or hands the file to cp, and it stops when gUSBBKPCancel is set.
static_assert(sizeof(VEXOUSBBKPINFO) == VEXO_USBBKP_SHM_SIZE, "record is 64 bytes");
// The identity structure is read and written directly as the sector buffer, so its size must be
// exactly one sector.
static_assert(sizeof(USBBKPUBDI) == USBBKP_SECTOR_SIZE, "identity sector is 512 bytes");

// When nonzero, a running AppleDouble copy stops with -12. The flag is tested before the copy
// starts, before each chunk and after the conversion, and any output file already created is then
// unlinked.
volatile int gUSBBKPCancel = 0;

namespace {

using vexo::Log;
namespace ipc = vexo::plat::ipc;

// The number of non-blocking tries LockSemaphore makes before it gives up; there is no pause
// between tries.
constexpr int kSemAttempts = 7;

// AppleDouble files are big-endian on every machine.
void PutBE32(unsigned char* p, unsigned int v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Reads an AppleDouble header field; for example, bytes 00 02 00 00 give 0x00020000, which is
// kAdV2.
unsigned int GetBE32(const unsigned char* p) {
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

// The peer tasks attach the status segment natively: its words are in host order.
void PutWord(unsigned char* p, unsigned int v) { memcpy(p, &v, sizeof v); }

// memcpy lets a word be read at any offset of the segment with no alignment assumed.
unsigned int GetWord(const unsigned char* p) {
    unsigned int v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The semaphore set, created with value 1 on the first call of the system.
int OpenSemaphore() {
    // This first call only attaches an existing set; ENOENT means no set exists yet.
    int sem = ipc::SemGet(VEXO_USBBKP_SEM_KEY, 1, 0);
    if (sem >= 0) return sem;
    if (errno != ENOENT) {
        Log(LOG_ERR, "Failed to get the semaphore [%d].", errno);
        return -1;
    }
    Log(LOG_ERR, "First time create the semaphore.");
    // Only the one caller that creates the set gives it its first value;
    // a caller that lost the race attaches to the winner's.
    sem = ipc::SemGet(VEXO_USBBKP_SEM_KEY, 1, ipc::kCreate | ipc::kExclusive);
    // EEXIST means another process created the set between the two calls, so this caller attaches
    // to that set and does not reset its value.
    if (sem < 0 && errno == EEXIST) {
        sem = ipc::SemGet(VEXO_USBBKP_SEM_KEY, 1, 0);
        if (sem >= 0) return sem;
    }
    if (sem < 0) {
        Log(LOG_ERR, "Failed to create the semaphore [%d].", errno);
        return -1;
    }
    // If the first value cannot be set, the set is removed so that a later caller creates it again
    // from the start.
    if (ipc::SemSetVal(sem, 1) < 0) {
        ipc::SemRemove(sem);
        return -1;
    }
    return sem;
}

// Takes the semaphore without waiting; a holder that died while holding it
// is found through the pid of the last operation and its hold given back.
bool LockSemaphore(int sem) {
    // Each try is a non-blocking decrement; when it fails, the semaphore's value and the pid of
    // the last operation decide whether a dead holder's unit is given back.
    for (int attempt = 0; attempt < kSemAttempts; ++attempt) {
        if (ipc::SemOp(sem, -1, true) == 0) return true;
        Log(LOG_ERR, "Failed to lock semaphore[%d/%d]", errno, attempt);
        const int value = ipc::SemGetVal(sem);
        if (value < 0) Log(LOG_ERR, "Failed to get semaphore value.(%d).", errno);
        const int pid = ipc::SemGetPid(sem);
        if (pid < 0) {
            Log(LOG_ERR, "Failed to get last process id which called semctl.(%d).", errno);
            // When the pid cannot be read, this try ends without any recovery.
            continue;
        }
        // Only a taken semaphore (value 0) of a real process can be given
        // back: pid 0 would address our own process group.
        if (value == 0 && pid > 0 && vexo::plat::Kill(pid, 0) < 0 && errno == ESRCH) {
            // The increment returns the dead holder's unit, and the next try can then take it. A
            // failed read of the value leaves value negative, which skips this step.
            if (ipc::SemOp(sem, 1, true) < 0) Log(LOG_ERR, "Failed to release semaphore(%d)", errno);
        }
    }
    // After every try has failed, the caller returns -1 without touching the segment.
    Log(LOG_ERR, "Exceeded semop error limit.");
    return false;
}

// The segment layout is flags at 0, values 1 to 3 at 4, 8 and 12, the device name at 16, value4 at
// 24 and reserved bytes from 28. The name and reserved bytes are copied exactly as stored, so the
// name may have no terminator.
void Decode(const unsigned char* seg, VEXOUSBBKPINFO* info) {
    info->flags = GetWord(seg);
    info->value1 = static_cast<int>(GetWord(seg + 4));
    info->value2 = static_cast<int>(GetWord(seg + 8));
    info->value3 = static_cast<int>(GetWord(seg + 12));
    memcpy(info->szDev, seg + 16, sizeof info->szDev);
    info->value4 = static_cast<int>(GetWord(seg + 24));
    memcpy(info->reserved, seg + 28, sizeof info->reserved);
}

// Only the fields selected by mask are written, and every other byte of the segment is kept.
// Reserved bytes are never written. For example, a mask of USB_BKP_MASK_FLAGS alone changes only
// the first word.
void Encode(const VEXOUSBBKPINFO* info, unsigned int mask, unsigned char* seg) {
    if (mask & USB_BKP_MASK_FLAGS) PutWord(seg, info->flags);
    if (mask & USB_BKP_MASK_VALUE1) PutWord(seg + 4, static_cast<unsigned>(info->value1));
    if (mask & USB_BKP_MASK_VALUE2) PutWord(seg + 8, static_cast<unsigned>(info->value2));
    if (mask & USB_BKP_MASK_VALUE3) PutWord(seg + 12, static_cast<unsigned>(info->value3));
    if (mask & USB_BKP_MASK_DEV) {
        // At most 7 characters: the name always ends inside its 8 bytes.
        unsigned char name[8] = {0};
        // For example, "sdb" gives three bytes followed by five zeros; "abcdefghij" gives
        // "abcdefg" followed by one zero.
        memcpy(name, info->szDev, strnlen(info->szDev, sizeof name - 1));
        memcpy(seg + 16, name, sizeof name);
    }
    if (mask & USB_BKP_MASK_VALUE4) PutWord(seg + 24, static_cast<unsigned>(info->value4));
}

// The work done while holding the semaphore; 0 or -1.
int WithSegment(VEXOUSBBKPINFO* info, int op, unsigned int mask) {
    // This is true only when this call made the segment, and it is used so that the first read
    // sees zeros.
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
    // Every path after a successful attach reaches the detach below.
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
        // Clean keeps the flags (bytes 0 to 3) and the device name (16 to 23), and zeroes values 1
        // to 3, value4 and all reserved bytes.
        memset(seg + 4, 0, 12);
        memset(seg + 24, 0, VEXO_USBBKP_SHM_SIZE - 24);
        break;
    default:
        // An unknown op fails, but the segment is still detached and the caller still releases the
        // semaphore.
        rc = -1;
        break;
    }
    ipc::ShmDetach(seg);
    return rc;
}

}  // namespace

extern "C" {

// A null pInfo is turned away only for read and write, because clean never uses it. The result is
// 0 or -1. A failure to release the semaphore is logged but does not change that result.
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
        // The semaphore is released after every attempt on the segment, including a failed one.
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

// how 0 sets the bits, 1 clears them and 2 replaces the flags; for example, flags 0x5 with bits
// 0x4 and how 1 become 0x1. Only the flags word is written back.
int VEXOUSBSetBackupInfoStatus(unsigned int bits, int how) {
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBGetBackupInfo(&info) < 0) return -1;
    switch (how) {
    case 0: info.flags |= bits; break;
    case 1: info.flags &= ~bits; break;
    case 2: info.flags = bits; break;
    // An unknown how returns -1 after the read, and nothing is written.
    default: return -1;
    }
    return VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS);
}

int VEXOUSBCleanBackupInfo(void) {
    return VEXOUSBIProcessSharedInfo(nullptr, USB_BKP_OP_CLEAN, 0);
}

}  // extern "C"

// ---- Identity sector ----------------------------------------------------------

namespace {

constexpr unsigned kSector = USBBKP_SECTOR_SIZE;

// "/dev/<name>" of a kernel disk name, given bare or with "/dev/"; empty
// (and 0x0D00) for anything else, which the sector access then refuses.
std::string DevPath(const char* dev) {
    std::string name;
    if (vexo::IsDiskDevice(dev, &name) || (dev && vexo::IsDiskName(name = dev))) return "/dev/" + name;
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return "";
}

bool ReadSector(const std::string& dev, unsigned lba, unsigned char* buf) {
    return VEXOReadOneSectorFromDev(dev.c_str(), int(lba), buf) == 0;
}

bool WriteSector(const std::string& dev, unsigned lba, const unsigned char* buf) {
    return VEXOWriteOneSectorToDev(dev.c_str(), int(lba), buf) == 0;
}

void FreshUbdi(USBBKPUBDI* u) {
    memset(u, 0, sizeof *u);
    memcpy(u->szMagic, USBBKP_UBDI_MAGIC, sizeof USBBKP_UBDI_MAGIC);
}

// Type 0x07 maps to 3 and 0x0B to 1. Any other type probes the first partition, for example
// "/dev/sdb1" for "/dev/sdb": reiserfs gives 0 and ext gives 2. Otherwise a default fs of ext3 in
// the defaults file gives 2, and anything else gives 0.
int FsIndexOf(const std::string& dev, unsigned char type) {
    if (type == 0x07) return 3;
    if (type == 0x0B) return 1;
    const std::string part = dev + "1";
    if (VEXODiskIsReiserFS(part.c_str())) return 0;
    if (VEXODiskIsExtFS(part.c_str())) return 2;
    char fs[16] = {0};
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "defaultfs", fs, sizeof fs, 0) > 0 &&
        strcmp(fs, "ext3") == 0)
        return 2;
    return 0;
}

}  // namespace

extern "C" {

// The MBR stores its fields little-endian; for example, bytes 3F 00 00 00 give 63. A null pointer
// gives 0.
unsigned int USBBKPIReadLE32(const unsigned char* pb) {
    if (!pb) return 0;
    return unsigned(pb[0]) | (unsigned(pb[1]) << 8) | (unsigned(pb[2]) << 16) | (unsigned(pb[3]) << 24);
}

// The id is the local time as fourteen digits, a dash, and the first card's MAC as twelve hex
// digits, which makes 27 characters. The buffer is zeroed first, and any result other than 1 from
// the card lookup fails.
int USBBKPGenBkpID(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf < USBBKP_BKPID_SIZE) return -1;
    memset(szBuf, 0, size_t(cbBuf));
    VEXONETCARD card;
    memset(&card, 0, sizeof card);
    if (VEXONetGetCard1(0, nullptr, &card) != 1) return -1;
    const time_t now = vexo::plat::Now();
    struct tm tm;
    if (!localtime_r(&now, &tm)) return -1;
    snprintf(szBuf, size_t(cbBuf), "%04d%02d%02d%02d%02d%02d-%02X%02X%02X%02X%02X%02X",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             card.mac[0], card.mac[1], card.mac[2], card.mac[3], card.mac[4], card.mac[5]);
    return 0;
}

int USBBKPIGetDevPath(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf <= 0) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBGetBackupInfo(&info) < 0) {
        Log(LOG_ERR, "%s: VEXOUSBGetBackupInfo() failed", __func__);
        return -1;
    }
    // The record's name may have no terminator, so the local copy is cut at its last byte.
    info.szDev[sizeof info.szDev - 1] = '\0';
    if (!(info.flags & USB_BKP_STATUS_ONLINE) || !info.szDev[0]) {
        Log(LOG_ERR, "%s: The disk [%s] is not on-line", __func__, info.szDev);
        return -1;
    }
    // A path that does not fit in the buffer counts as a failure, not as a truncated result.
    const int n = snprintf(szBuf, size_t(cbBuf), "/dev/%s", info.szDev);
    if (n < 0 || n >= cbBuf) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    return 0;
}

int USBBKPGetUBDIFromDev(const char* szDev, USBBKPUBDI* pUbdi) {
    if (!szDev || !pUbdi) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    // The caller's structure is the read buffer itself. An unusable device name gives an empty
    // path, which makes the read fail.
    if (!ReadSector(DevPath(szDev), USBBKP_UBDI_SECTOR, reinterpret_cast<unsigned char*>(pUbdi)) ||
        memcmp(pUbdi->szMagic, USBBKP_UBDI_MAGIC, sizeof USBBKP_UBDI_MAGIC) != 0) {
        Log(LOG_ERR, "%s(%d): magic not matched ", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int USBBKPSetUBDIToDev(const char* szDev, const USBBKPUBDI* pUbdi) {
    if (!szDev || !pUbdi) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    if (!WriteSector(DevPath(szDev), USBBKP_UBDI_SECTOR, reinterpret_cast<const unsigned char*>(pUbdi))) {
        Log(LOG_ERR, "%s: write sector %u of %s failed (%d)", __func__, USBBKP_UBDI_SECTOR, szDev, errno);
        return -1;
    }
    return 0;
}

// The fresh sector holds only the magic and zeros, so any backup id on the disk is erased.
int USBBKPInitUBDIToDev(const char* szDev) {
    USBBKPUBDI u;
    FreshUbdi(&u);
    return USBBKPSetUBDIToDev(szDev, &u);
}

int USBBKPGetUBDI(USBBKPUBDI* pUbdi) {
    char dev[32];
    // The path must fit in 32 bytes, or USBBKPIGetDevPath fails.
    if (USBBKPIGetDevPath(dev, sizeof dev) < 0) {
        Log(LOG_ERR, "%s: USBBKPIGetDevPath() failed", __func__);
        return -1;
    }
    return USBBKPGetUBDIFromDev(dev, pUbdi);
}

int USBBKPSetUBDI(const USBBKPUBDI* pUbdi) {
    char dev[32];
    if (USBBKPIGetDevPath(dev, sizeof dev) < 0) {
        Log(LOG_ERR, "%s: USBBKPIGetDevPath() failed", __func__);
        return -1;
    }
    return USBBKPSetUBDIToDev(dev, pUbdi);
}

int USBBKPGetBkpIDFromUSB(char* szBuf, int cbBuf) {
    // The check on cbBuf ensures that the id bytes copied below and the terminator fit in the
    // buffer.
    if (!szBuf || cbBuf < USBBKP_BKPID_SIZE) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    USBBKPUBDI u;
    if (USBBKPGetUBDI(&u) < 0) {
        Log(LOG_ERR, "%s: USBBKPGetUBDI() failed", __func__);
        return -1;
    }
    // The sector comes from a disk: its id need not be terminated.
    memcpy(szBuf, u.szBkpID, USBBKP_BKPID_SIZE - 1);
    szBuf[USBBKP_BKPID_SIZE - 1] = '\0';
    return 0;
}

int USBBKPSetBkpIDToUSB(const char* szID) {
    if (!szID) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    USBBKPUBDI u;
    if (USBBKPGetUBDI(&u) < 0) {
        Log(LOG_ERR, "%s: USBBKPGetUBDI() failed", __func__);
        // When the sector is unreadable or lacks the magic, a fresh one is built instead, so the
        // write below also installs the magic.
        FreshUbdi(&u);
    }
    memset(u.szBkpID, 0, sizeof u.szBkpID);
    // A longer id is cut to one byte less than the field size, and the rest of the field stays
    // zero.
    memcpy(u.szBkpID, szID, strnlen(szID, sizeof u.szBkpID - 1));
    if (USBBKPSetUBDI(&u) < 0) {
        Log(LOG_ERR, "%s: USBBKPSetUBDI() failed", __func__);
        return -1;
    }
    return 0;
}

int USBBKPGetBkpIDFromLocal(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf < USBBKP_BKPID_SIZE) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    szBuf[0] = '\0';
    // Only a negative result counts as failure; the buffer was emptied beforehand.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_USBBKP_ID, szBuf, cbBuf, 0) < 0) {
        szBuf[0] = '\0';
        Log(LOG_ERR, "%s: VLIBFileGetKeyValue() failed", __func__);
        return -1;
    }
    return 0;
}

int USBBKPSetBkpIDToLocal(const char* szID) {
    if (!szID) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    if (VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_USBBKP_ID, szID, "%s=\"%s\"\n") < 0) {
        Log(LOG_ERR, "%s: VLIBFileSetKeyValue() failed", __func__);
        return -1;
    }
    return 0;
}

int USBBKPSetBkpResult(unsigned long result) {
    char value[63];
    // The result is stored in hex; for example, 31 becomes "0x1F".
    snprintf(value, sizeof value, "0x%lX", result);
    if (VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_USBBKP_RESULT, value, "%s=\"%s\"\n") < 0) {
        Log(LOG_ERR, "%s: VLIBFileSetKeyValue() failed", __func__);
        return -1;
    }
    return 0;
}

int USBBKPSetBkpID(const char* szID) {
    // The local id is written first, so it stays changed even if the write to the disk then fails.
    if (USBBKPSetBkpIDToLocal(szID) < 0) {
        Log(LOG_ERR, "%s: USBBKPSetBkpIDToLocal() failed", __func__);
        return -1;
    }
    if (USBBKPSetBkpIDToUSB(szID) < 0) {
        Log(LOG_ERR, "%s: USBBKPSetBkpIDToUSB() failed", __func__);
        return -1;
    }
    return 0;
}

int USBBKPIsSameBkpID(void) {
    char usb[USBBKP_BKPID_SIZE] = {0};
    char local[USBBKP_BKPID_SIZE] = {0};
    if (USBBKPGetBkpIDFromUSB(usb, sizeof usb) < 0) {
        Log(LOG_ERR, "%s: USBBKPGetBkpIDFromUSB() failed", __func__);
        return -1;
    }
    if (USBBKPGetBkpIDFromLocal(local, sizeof local) < 0) {
        Log(LOG_ERR, "%s: USBBKPGetBkpIDFromLocal() failed", __func__);
        return -1;
    }
    // An empty id on the disk never matches, even an empty local id. A mismatch and a read failure
    // both return -1.
    if (!usb[0] || strcmp(usb, local) != 0) {
        Log(LOG_ERR, "%s: magic un-matched! local=[%s], usb = [%s]", __func__, local, usb);
        return -1;
    }
    return 0;
}

int USBBKPIsDevBkpDisk(const char* szDev, USBBKPUBDI* pUbdi, int* pFsIndex) {
    if (!szDev || !pUbdi || !pFsIndex) {
        Log(LOG_ERR, "%s: parameter error", __func__);
        return -1;
    }
    try {
        const std::string dev = DevPath(szDev);
        unsigned char mbr[kSector];
        if (!ReadSector(dev, 0, mbr)) {
            Log(LOG_ERR, "%s: VEXOReadOneSectorFromDev failed.", __func__);
            return -1;
        }
        // Bytes 510 and 511 must hold the 0x55 0xAA boot signature.
        if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
            Log(LOG_ERR, "No DOS signature.");
            return -1;
        }
        // Byte 450 is the type byte of the first partition entry, which begins at byte 446.
        const unsigned char type = mbr[450];
        if (type != 0x07 && type != 0x0B && type != 0x83) {
            Log(LOG_ERR, "partition type is neither NTFS, FAT nor Linux.");
            return -1;
        }
        // Bytes 454 to 457 are the first partition's starting sector; a mismatch returns -1
        // without logging.
        if (USBBKPIReadLE32(mbr + 454) != USBBKP_PART1_START) return -1;
        *pFsIndex = FsIndexOf(dev, type);
        // *pFsIndex has already been written at this point, even if reading the identity sector
        // fails.
        return USBBKPGetUBDIFromDev(dev.c_str(), pUbdi);
    } catch (...) {
        return -1;
    }
}

}  // extern "C"

// ---- AppleDouble copy ------------------------------------------------------------

namespace {

constexpr unsigned kAdV1 = 0x00010000u;
constexpr unsigned kAdV2 = 0x00020000u;
// The header holds a magic of 4 bytes, a version of 4, 16 filler bytes and a 2-byte entry count.
constexpr int kAdHeader = 26;
// Each descriptor is a 12-byte entry of big-endian id, offset and length.
constexpr int kAdDesc = 12;
// The raw buffer in ReadDescriptors holds at most this many descriptors (156 bytes).
constexpr int kAdMaxDesc = 13;
constexpr size_t kChunk = 16384;
constexpr int kCancelled = -12;

// Find returns this zero offset and zero length for an id that is missing.
struct AdEntry { unsigned id = 0, offset = 0, length = 0; };

// EIO maps to -13. Any other errno, including 0 for a short read, maps to -5.
int IoError(int err) { return err == EIO ? -13 : -5; }
// ENOSPC maps to -9; a pwrite that writes nothing is treated as ENOSPC.
int WriteError(int err) { return err == EIO ? -13 : err == ENOSPC ? -9 : -5; }

bool Cancelled() { return gUSBBKPCancel != 0; }

int PlainCopy(const char* from, const char* to) {
    std::string out;
    vexo::RunOptions o;
    // "--" makes cp take names that begin with '-' as paths. cp's output is captured and dropped,
    // and any nonzero status gives -1.
    o.argv = {"/bin/cp", "-f", "--", vexo::Path(from), vexo::Path(to)};
    o.captureOut = &out;
    return vexo::Run(o) == 0 ? 0 : -1;
}

int WriteAll(int fd, const void* data, size_t len, off_t at) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = pwrite(fd, p, len, at);
        if (n <= 0) return WriteError(n < 0 ? errno : ENOSPC);
        p += n;
        len -= size_t(n);
        at += n;
    }
    return 0;
}

// Copies len bytes in chunks, testing the cancel flag before each one.
int CopyRange(int in, off_t from, int out, off_t to, unsigned len) {
    std::string buf(kChunk, '\0');
    while (len > 0) {
        if (Cancelled()) return kCancelled;
        const size_t want = len < kChunk ? len : kChunk;
        const ssize_t n = pread(in, &buf[0], want, from);
        // A short read, including the end of the file before len bytes, is an error.
        if (n != ssize_t(want)) return IoError(n < 0 ? errno : 0);
        if (int rc = WriteAll(out, buf.data(), want, to)) return rc;
        from += n;
        to += n;
        len -= unsigned(want);
    }
    return 0;
}

bool ReadDescriptors(int in, int count, AdEntry* entries) {
    unsigned char raw[kAdMaxDesc * kAdDesc];
    const size_t want = size_t(count) * kAdDesc;
    if (pread(in, raw, want, kAdHeader) != ssize_t(want)) return false;
    for (int i = 0; i < count; ++i) {
        entries[i].id = GetBE32(raw + i * kAdDesc);
        entries[i].offset = GetBE32(raw + i * kAdDesc + 4);
        entries[i].length = GetBE32(raw + i * kAdDesc + 8);
    }
    return true;
}

AdEntry Find(const AdEntry* entries, int count, unsigned id) {
    for (int i = 0; i < count; ++i)
        if (entries[i].id == id) return entries[i];
    AdEntry none;
    none.id = id;
    return none;
}

void PutEntry(std::string* out, unsigned id, unsigned offset, unsigned length) {
    unsigned char d[kAdDesc];
    PutBE32(d, id);
    PutBE32(d + 4, offset);
    PutBE32(d + 8, length);
    out->append(reinterpret_cast<char*>(d), kAdDesc);
}

std::string Header(const unsigned char* src, unsigned version, unsigned count) {
    unsigned char h[kAdHeader] = {0};
    memcpy(h, src, 4);  // the magic
    PutBE32(h + 4, version);
    h[24] = static_cast<unsigned char>(count >> 8);
    h[25] = static_cast<unsigned char>(count);
    return std::string(reinterpret_cast<char*>(h), kAdHeader);
}

// The converted file: header and descriptors, then Finder info and
// resource fork, each taken from its own source offset.
int Convert(int in, const unsigned char* srcHeader, int out, int mode, unsigned version) {
    // The converted file holds finder info (id 9) and the resource fork (id 2). A version 2 source
    // is read up to 13 descriptors; a version 1 source is read 5 in mode 0 and 13 in mode 1.
    const unsigned srcCount = (unsigned(srcHeader[24]) << 8) | srcHeader[25];
    AdEntry entries[kAdMaxDesc];
    int readCount;
    if (version == kAdV2) readCount = srcCount < kAdMaxDesc ? int(srcCount) : kAdMaxDesc;
    else readCount = mode == 0 ? 5 : kAdMaxDesc;
    if (!ReadDescriptors(in, readCount, entries)) return IoError(errno);
    const AdEntry finder = Find(entries, readCount, 9);
    const AdEntry rsrc = Find(entries, readCount, 2);
    // Missing finder info has length 0, so it also gives -30.
    if (finder.length != 32) return -30;
    // With 5 or 13 source entries, mode 0 packs the data right after the 50-byte header (26 + 2 ×
    // 12): finder info at 50 and the fork at 82. Any other count keeps them at 557 and 589.
    const bool packed = srcCount == 5 || srcCount == 13;
    unsigned finderAt = packed ? 50 : 557, rsrcAt = packed ? 82 : 589;
    std::string head;
    unsigned finderFrom = finder.offset, rsrcFrom = rsrc.offset;
    if (mode == 1) {
        // Version 1 kept: the classic five-entry layout, data from 557 on.
        head = Header(srcHeader, kAdV1, 5);
        PutEntry(&head, 3, 86, 0);
        PutEntry(&head, 4, 341, 0);
        PutEntry(&head, 7, 541, 0);
        finderAt = 557;
        rsrcAt = 589;
        // The output was truncated on open, so this call extends it with zeros up to 557, where
        // the data begins.
        if (ftruncate(out, 557) != 0) return WriteError(errno);
    } else {
        head = Header(srcHeader, kAdV2, 2);
        // A version 1 source is read from the fixed offsets 557 and 589, not from its descriptors.
        if (version == kAdV1) {
            finderFrom = 557;
            rsrcFrom = 589;
        }
    }
    // Both layouts end with these two descriptors, so mode 1 gets the five entries its header
    // counts.
    PutEntry(&head, 9, finderAt, 32);
    PutEntry(&head, 2, rsrcAt, rsrc.length);
    if (int rc = WriteAll(out, head.data(), head.size(), 0)) return rc;
    if (int rc = CopyRange(in, finderFrom, out, finderAt, 32)) return rc;
    return CopyRange(in, rsrcFrom, out, rsrcAt, rsrc.length);
}

// Modes 0 and 1 convert to the two-entry version 2 layout and the five-entry version 1 layout.
// Modes 2 and 3 call cp, and modes 0 and 3 also check the target name first.
int AppleDoubleCopy(const char* from, const char* to, int mode) {
    if (!from || !to || mode < 0 || mode > 3) return -1;
    if (Cancelled()) return kCancelled;
    if (mode == 0 || mode == 3) {
        const char* slash = strrchr(to, '/');
        const std::string base = slash ? slash + 1 : to;
        // A name whose text after its first two characters is Icon followed by a carriage return,
        // in any case, gives -32.
        if (base.size() > 2 && strcasecmp(base.c_str() + 2, "Icon\r") == 0) return -32;
        // A name with any of these characters gives -33.
        if (base.find_first_of("\\/:*?\"><|\r\n") != std::string::npos) return -33;
    }
    if (mode >= 2) return PlainCopy(from, to);

    vexo::UniqueFd in(open(vexo::Path(from).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return -2;
    unsigned char header[kAdHeader];
    const ssize_t got = read(in.get(), header, sizeof header);
    // A file shorter than the 26-byte header gives -5.
    if (got != kAdHeader) return IoError(got < 0 ? errno : 0);
    const unsigned version = GetBE32(header + 4);
    const unsigned count = (unsigned(header[24]) << 8) | header[25];
    if (version != kAdV1 && version != kAdV2) return -1;
    // A version-2 file that needs no change, or is already two entries.
    if (version == kAdV2 && (mode == 1 || count == 2)) return PlainCopy(from, to);

    const std::string dest = vexo::Path(to);
    vexo::UniqueFd out(open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return WriteError(errno);
    int rc = Convert(in.get(), header, out.get(), mode, version);
    // A cancel that arrives during the conversion still fails the copy and removes the output.
    if (rc == 0 && Cancelled()) rc = kCancelled;
    if (rc == 0 && fchmod(out.get(), 0777) != 0) rc = errno == EIO ? -13 : -14;
    // release hands the descriptor to close, so a close error becomes a write error and the
    // descriptor is not closed twice.
    if (rc == 0 && close(out.release()) != 0) rc = WriteError(errno);
    // Every failure after the open, including a cancel, removes the partial output.
    if (rc != 0) unlink(dest.c_str());
    return rc;
}

}  // namespace

// An exception escaping the copy becomes -1 at this C boundary.
extern "C" int USBBKPAppleDoubleCopy(const char* szFrom, const char* szTo, int mode) {
    try {
        return AppleDoubleCopy(szFrom, szTo, mode);
    } catch (...) {
        return -1;
    }
}
