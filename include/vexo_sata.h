/* External SATA disk and the disk-layout tests the USB disk code shares:
 * the appliance's own partition layout, the Apple-device partition rule,
 * the one-partition query through sfdisk and the superblock marks. */
#ifndef VEXO_SATA_H
#define VEXO_SATA_H

#include "vexo_usbbkp.h"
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

/* Repartitions, formats (fsIndex 0 reiserfs, 1 vfat, 2 ext3) and, unless
 * another disk is the on-line backup disk, mounts and exports the disk as
 * backup disk (mode 0, partition 1 at 16065 behind an identity sector) or
 * share disk (mode 1). A disk the system uses is refused with 0x0D00. */
int VEXOSATAVolInit(const char* szDev, int fsIndex, int mode);
/* Mounts (fsIndex 0..3) at /volumeSATA as satashare (mode 1) or
 * satabackup (mode 0; ntfs refused) and, when blExport is set, exports. */
int VEXOSATAVolMount(const char* szDev, int fsIndex, int mode, int blExport);
/* Unexports and unmounts; 0 also when not mounted. */
int VEXOSATAVolUnMount(const char* szDev, int forGood);
/* Plug-in and unplug of a share disk: /tmp/satatab line, events. */
int VEXOSATAMount(const char* szDev);
int VEXOSATAUnMount(const char* szDev);
/* Plug-in of a backup disk whose identity sector the caller read. */
int VEXOSATAHotPlugIn(const char* szDev, const USBBKPUBDI* pUbdi, int fsIndex);
/* USBBKPHotPullOutEx(szDev, 1). */
int VEXOSATAHotPullOut(const char* szDev);
/* Gives the backup role to the external SATA disk after szDeparted left. */
int VEXOSATASetAlternativeBkpDisk(const char* szDeparted);
/* 1 when /tmp/satatab lists a disk, else 0. */
int VEXOSATATabHasDisk(void);
/* 1 when the configured device opens, else 0. */
int VEXOSATAIsDevPresent(void);
/* 0 when supportSATA is "yes", else 1. */
int VEXOSATASupportCheck(void);

#ifdef __cplusplus
}
#endif

#endif
