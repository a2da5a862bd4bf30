/* The flash update on disk-on-chip boards: no FIS directory, eight
 * partitions /dev/mtd0../dev/mtd7 kept by the flash driver, re-partitioned
 * in 16 KiB units, images written with dd and read back. The whole step is
 * UPDTMSysUpdate (updt_steps.h). */
#ifndef UPDT_MSYS_H
#define UPDT_MSYS_H

#include <stdint.h>

#include "vexo_mtd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZ_MSYS_DEVICE       "/dev/mtd0"  /* every driver request goes here */
#define UPDT_MSYS_PARTITIONS 8
#define UPDT_MSYS_UNIT       16384        /* allocation unit in bytes */
#define UPDT_MSYS_UNITS      967          /* units of the device */

/* Reads the driver's partition list into eight records (names from the
 * normal edition's table, flash_base the sum of the sizes before). 8 or -1. */
int UPDTMSysGetPartitionInfo(VEXOFISENTRY* entries);
/* Builds the eight-row patch table: row i from record i. 0 or -1. */
int UPDTMSysInitPatchInfo(const VEXOFISENTRY* entries, int count);
/* Formats the device and partitions it into these eight unit counts. 0 or -1. */
int UPDTMSysFormat(const uint32_t* units, int count);
/* Re-partitions when an image no longer fits, then writes the rows that
 * change (every row after a re-partition). *repartitioned tells the
 * rollback that the old partitioning must come back. 0 or -1. */
int UPDTMSysDoPatch(const VEXOFISENTRY* entries, int count, int* repartitioned);
/* Puts the old partitioning back when it was changed and writes every row
 * from the backup. 0 or -1 (the rows that could be restored are). */
int UPDTMSysRollBack(const VEXOFISENTRY* entries, int count, int repartitioned);

#ifdef __cplusplus
}
#endif

#endif
