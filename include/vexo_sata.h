/* External SATA disk and the disk-layout tests the USB disk code shares:
 * the appliance's own partition layout, the Apple-device partition rule,
 * the one-partition query through sfdisk and the superblock marks. */
#ifndef VEXO_SATA_H
#define VEXO_SATA_H

#include "vexo_usbdisk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZ_SATA_DESC         "External SATA Disk"
#define SZ_SATA_MOUNT_DIR    "/volumeSATA"
#define SZ_SATA_SHARE        "satashare"
#define SZ_SATA_BACKUP_SHARE "satabackup"

/* Size in sectors of partition N of a disk (start sector and type id
 * stored), or -1. A size above INT_MAX is given as INT_MAX. */
int VEXODiskSfdiskPartGet(int partition, const char* szDev, int* pStart, int* pTypeId);
/* 1 when the disk carries the appliance's own layout (partition 1 0x83 at
 * 63 with 273042 sectors, partition 2 0x82 at 273105 with 787185, a
 * partition 3 of type 0x83), else 0. */
int VEXODiskIsSystemLayout(const char* szDev);
/* For an Apple USB device: 2 (partition 2) or 0 (the whole device); -1 for
 * any other device or product. */
int VEXOUSBAppleDevPartGet(const char* szDev);
/* Superblock marks of a partition device: 1 or 0. */
int VEXODiskIsReiserFS(const char* szPartition);
int VEXODiskIsExtFS(const char* szPartition);
/* Facts of the external SATA disk ("External SATA Disk"). */
int VEXOSATAGetVolInfo(const char* szDev, VEXOUSBVOLINFO* pInfo);

#ifdef __cplusplus
}
#endif

#endif
