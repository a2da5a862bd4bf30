/* Flash access: MTD geometry, the RedBoot FIS directory, erase, lock and
 * unlock of a whole partition, the board kernel's partition-size and
 * FIS-entry requests, and the flash type.
 *
 * Every function opens the device node (a logical path such as "/dev/mtd7"),
 * issues its request, closes the node and logs a failure to syslog. Results
 * are 0 (or a count) on success and -1 on failure; the last-error code is
 * not set. Structures hold host-order numbers; the on-flash FIS directory
 * and the board kernel's request records are big-endian, and the library
 * converts them explicitly. */
#ifndef VEXO_MTD_H
#define VEXO_MTD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MTD geometry (MEMGETINFO), 32 bytes. */
typedef struct {
    uint8_t type;
    uint8_t reserved[3];
    uint32_t flags;
    uint32_t size;       /* bytes of the partition */
    uint32_t erasesize;
    uint32_t oobblock;
    uint32_t oobsize;
    uint32_t ecctype;
    uint32_t eccsize;
} VEXOMTDINFO;

/* One FIS directory entry, 256 bytes on flash with big-endian words. The
 * name is NUL-padded but may fill all 16 bytes without a terminator. */
typedef struct {
    char name[16];
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint8_t pad[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
} VEXOFISENTRY;

#define VEXO_FIS_ENTRY_SIZE 256

/* The board kernel's FIS-entry request: the entry called name gets these
 * values. At most 15 characters of the name are sent. */
typedef struct {
    char name[16];
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
} VEXOFISREQUEST;

int VEXOMTDGetDeviceInfo(const char* device, VEXOMTDINFO* info, unsigned cbInfo);
/* Reads the FIS directory held by device up to the first entry whose first
 * byte is 0xFF. entries NULL: counts only. Returns the number of entries and
 * stores their bytes (256 each) in *cbUsed. */
int VEXOMTDGetPartitionInfo(const char* device, VEXOFISENTRY* entries, int cbEntries, int* cbUsed);
int VEXOMTDModifyPartitionSize(const char* device, unsigned offset, unsigned size);
int VEXOMTDModifyFISEntry(const char* device, const VEXOFISREQUEST* record);
int VEXOMTDErasePartition(const char* device);
int VEXOMTDILock(const char* device, int lock);
int VEXOMTDLockPartition(const char* device);
int VEXOMTDUnlockPartition(const char* device);
/* True on disk-on-chip flash; a board without the flash-type call has
 * RedBoot flash. */
int BlVEXOMTDIsMSysFlash(void);

/* The 256-byte on-flash form of an entry and back (big-endian words). */
void VEXOMTDFISEntryToFlash(const VEXOFISENTRY* entry, unsigned char raw[VEXO_FIS_ENTRY_SIZE]);
void VEXOMTDFISEntryFromFlash(const unsigned char raw[VEXO_FIS_ENTRY_SIZE], VEXOFISENTRY* entry);

#ifdef __cplusplus
}

static_assert(sizeof(VEXOMTDINFO) == 32, "MTD geometry record is 32 bytes");
static_assert(sizeof(VEXOFISENTRY) == 256, "FIS directory entry is 256 bytes");
static_assert(sizeof(VEXOFISREQUEST) == 28, "FIS-entry request is 28 bytes");
#endif

#endif
