// Flash access library: MTD geometry, the FIS directory, erase and lock of a
// whole partition, the board kernel's partition requests and the flash type.
#include "vexo_mtd.h"

#include <fcntl.h>
#include <syslog.h>
#include <cerrno>
#include <cstring>

#include "flash.h"
#include "vexo_internal.h"

namespace {

namespace pf = vexo::plat::flash;

// Closes the device node on every path.
struct Device {
    // The members initialise in declaration order, so node is opened before fd copies its
    // descriptor; swapping the two declarations would leave fd reading an empty handle.
    Device(const char* path, int flags) : node(pf::Open(path, flags)), fd(node.get()) {}
    vexo::UniqueFd node;
    // Callers test it for a negative value before any other call; node closes the descriptor when
    // Device leaves scope, on error returns too.
    const int fd;
};

// Reads exactly one FIS entry; false on a short read or an error.
bool ReadEntry(int fd, unsigned char* raw) {
    size_t done = 0;
    while (done < VEXO_FIS_ENTRY_SIZE) {
        // Asks only for the bytes still missing, so a read that returns part of an entry is joined
        // by the next one until the whole entry is in raw.
        ssize_t r = pf::Read(fd, raw + done, VEXO_FIS_ENTRY_SIZE - done);
        // A read cut short by a signal before it moved any data is tried again rather than counted
        // as a failure.
        if (r < 0 && errno == EINTR) continue;
        // Zero here means the device ended before a whole entry arrived, which is reported like an
        // error.
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// Opens the device read-write, reads its geometry for the size, then erases or locks the whole
// range from 0 to info.size. fn is only used to name the caller in the log lines.
int LockOrErase(const char* fn, const char* device, int op) {
    // op: 0 erase, 1 lock, anything else unlock.
    if (!device) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    Device dev(device, O_RDWR);
    if (dev.fd < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", fn, __LINE__, device, errno);
        return -1;
    }
    VEXOMTDINFO info;
    if (pf::GetInfo(dev.fd, &info) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", fn, __LINE__,
                  device, errno);
        return -1;
    }
    if (op == 0) {
        // Erase covers the full device size reported by GetInfo, not a caller-given range.
        if (pf::Erase(dev.fd, 0, info.size) != 0) {
            vexo::Log(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", device, errno);
            return -1;
        }
    } else if (pf::Lock(dev.fd, 0, info.size, op == 1) != 0) {
        vexo::Log(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

// Writes the entry into its on-flash byte layout: the name and pad are copied byte for byte, and
// each number is stored big-endian at a fixed offset. VEXOMTDFISEntryFromFlash reads back the same
// offsets, so a change to one must be made in the other.
void VEXOMTDFISEntryToFlash(const VEXOFISENTRY* entry, unsigned char raw[VEXO_FIS_ENTRY_SIZE]) {
    memcpy(raw, entry->name, sizeof entry->name);
    pf::PutBE32(raw + 16, entry->flash_base);
    pf::PutBE32(raw + 20, entry->mem_base);
    pf::PutBE32(raw + 24, entry->size);
    pf::PutBE32(raw + 28, entry->entry_point);
    pf::PutBE32(raw + 32, entry->data_length);
    memcpy(raw + 36, entry->pad, sizeof entry->pad);
    pf::PutBE32(raw + 248, entry->desc_cksum);
    pf::PutBE32(raw + 252, entry->file_cksum);
}

// Reverses VEXOMTDFISEntryToFlash with the same offsets, turning the big-endian words back into
// native integers.
void VEXOMTDFISEntryFromFlash(const unsigned char raw[VEXO_FIS_ENTRY_SIZE], VEXOFISENTRY* entry) {
    memcpy(entry->name, raw, sizeof entry->name);
    entry->flash_base = pf::GetBE32(raw + 16);
    entry->mem_base = pf::GetBE32(raw + 20);
    entry->size = pf::GetBE32(raw + 24);
    entry->entry_point = pf::GetBE32(raw + 28);
    entry->data_length = pf::GetBE32(raw + 32);
    memcpy(entry->pad, raw + 36, sizeof entry->pad);
    entry->desc_cksum = pf::GetBE32(raw + 248);
    entry->file_cksum = pf::GetBE32(raw + 252);
}

int VEXOMTDGetDeviceInfo(const char* device, VEXOMTDINFO* info, unsigned cbInfo) {
    // cbInfo may be larger than the struct, but never smaller, because GetInfo writes a whole
    // VEXOMTDINFO.
    if (!device || !info || cbInfo < sizeof(VEXOMTDINFO)) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // The caller's whole buffer is zeroed first, so it holds zeros if the open or the ioctl fails.
    memset(info, 0, cbInfo);
    Device dev(device, O_RDONLY);
    if (dev.fd < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (pf::GetInfo(dev.fd, info) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

// Reads entries from the start of the device until one whose first byte is 0xFF. With entries null
// it only counts; otherwise cbEntries is a byte capacity. Example: room for 3 entries and a 4th
// present makes used exceed cbEntries, so it returns -1. The result is the entry count, and
// *cbUsed gets the bytes used.
int VEXOMTDGetPartitionInfo(const char* device, VEXOFISENTRY* entries, int cbEntries, int* cbUsed) {
    if (!device || !cbUsed || (entries && cbEntries <= 0)) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    Device dev(device, O_RDONLY);
    if (dev.fd < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    int count = 0;
    long long used = 0;
    unsigned char raw[VEXO_FIS_ENTRY_SIZE];
    for (;;) {
        // Cleared so a read that hits the end of the device logs errno 0 rather than a value left
        // from earlier.
        errno = 0;
        if (!ReadEntry(dev.fd, raw)) {
            vexo::Log(LOG_ERR, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__,
                      device, errno);
            return -1;
        }
        if (raw[0] == 0xFF) break;
        // used counts in bytes, so cbEntries and *cbUsed are byte sizes, not entry counts.
        used += VEXO_FIS_ENTRY_SIZE;
        if (entries) {
            // Checked before the entry is written, so entries is never written past cbEntries
            // bytes.
            if (used > cbEntries) {
                vexo::Log(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
                return -1;
            }
            VEXOMTDFISEntryFromFlash(raw, &entries[count]);
        }
        ++count;
    }
    *cbUsed = int(used);
    return count;
}

int VEXOMTDModifyPartitionSize(const char* device, unsigned offset, unsigned size) {
    if (!device) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    Device dev(device, O_RDWR);
    if (dev.fd < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
                  device, errno);
        return -1;
    }
    // The new offset and size go to the board kernel through one request on the open device;
    // nothing is checked here.
    if (pf::SetPartitionSize(dev.fd, offset, size) != 0) {
        vexo::Log(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

int VEXOMTDModifyFISEntry(const char* device, const VEXOFISREQUEST* record) {
    if (!device || !record) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    Device dev(device, O_RDWR);
    if (dev.fd < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
                  device, errno);
        return -1;
    }
    // The record is passed by value; its contents go to the kernel unchecked.
    if (pf::SetFISEntry(dev.fd, *record) != 0) {
        vexo::Log(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
                  device, errno);
        return -1;
    }
    return 0;
}

int VEXOMTDErasePartition(const char* device) { return LockOrErase(__func__, device, 0); }

int VEXOMTDILock(const char* device, int lock) {
    // Only lock == 1 locks; 0, -1 or any other value becomes op 2 and unlocks.
    return LockOrErase(__func__, device, lock == 1 ? 1 : 2);
}

int VEXOMTDLockPartition(const char* device) { return VEXOMTDILock(device, 1); }

int VEXOMTDUnlockPartition(const char* device) { return VEXOMTDILock(device, 0); }

int BlVEXOMTDIsMSysFlash(void) {
    uint32_t word = 0;
    // 1 only when FlashType succeeds and the low bit of the word is set; a failed query reads as
    // 0.
    return pf::FlashType(&word) == 0 && (word & 1) ? 1 : 0;
}

}  // extern "C"
