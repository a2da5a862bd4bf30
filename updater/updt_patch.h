/* The updater's patch table: one row per flash partition of the board
 * edition, where it lies, what the package brings for it and whether it must
 * be rewritten; and the resize that moves erase blocks to an image that no
 * longer fits. */
#ifndef UPDT_PATCH_H
#define UPDT_PATCH_H

#include <stdint.h>

#include "vexo_mtd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* part;     /* FIS partition name; NULL ends the table */
    const char* file;     /* package file, relative to the work directory */
    uint32_t start;       /* flash address */
    uint32_t datalen;     /* bytes to write */
    uint32_t size;        /* partition size in bytes */
    int32_t balance;      /* spare erase blocks */
    int32_t delta;        /* erase blocks gained (+) or given away (-) by the resize */
    int32_t fNeedUpdate;  /* erase and rewrite */
} UPDTPATCHINFO;

/* One row of the partition-name to device table; a NULL name ends it. */
typedef struct {
    const char* name;
    const char* device;
} UPDTDEVICEMAP;

#define UPDT_MAX_PARTITION 8

/* The edition's tables in use (normal edition until UPDTSelectEditionTables
 * says otherwise), each followed by its empty row. */
extern UPDTPATCHINFO gPatchInfo[UPDT_MAX_PARTITION + 1];
extern UPDTDEVICEMAP gDeviceMap[UPDT_MAX_PARTITION + 1];
/* Built-in templates of the two editions. */
extern const UPDTPATCHINFO gPatchInfoNormal[UPDT_MAX_PARTITION + 1];
extern const UPDTPATCHINFO gPatchInfoPikkel[UPDT_MAX_PARTITION + 1];
extern const UPDTDEVICEMAP gDeviceMapNormal[UPDT_MAX_PARTITION + 1];
extern const UPDTDEVICEMAP gDeviceMapPikkel[UPDT_MAX_PARTITION + 1];

/* Erase block size of the flash (from the FIS directory device's geometry). */
extern uint32_t gEraseBlockSize;

/* Copies the edition's templates into gPatchInfo and gDeviceMap and returns
 * the number of rows (8 normally, 6 on the pikkel edition). The driver sets
 * gnPartition and gszDevMtdPartition itself. */
int UPDTSelectEditionTables(int fPikkel);

const char* SzUPDTGetDeviceByName(const char* name);
int GetIdxByName(const char* name, const VEXOFISENTRY* entries, int count);
/* Builds gPatchInfo (gnPartition rows) from the FIS entries read from flash. */
int UPDTInitPatchInfo(const VEXOFISENTRY* entries, int count);
int BlUPDTNeedResize(const UPDTPATCHINFO* table, int count);
int BlUPDTIsFixedPartition(const char* name);
int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO* table, int count);

#ifdef __cplusplus
}
#endif

#endif
