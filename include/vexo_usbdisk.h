/* USB disks: every USB disk gets a share number N (vexo_usbno.h), is mounted
 * below /volumeUSB<N> and exported as the share usbshare<N>, or "usbbackup"
 * when it carries the USB backup disk's identity sector.
 *
 * sdk/vexousbdisk: volume facts, raw sector access, mount, unmount, share
 * export with the permissions remembered per disk GUID in share_right.map.
 * sdk/vexousbformat: repartitioning and formatting of share and backup
 * disks, and the backup volume mount.
 *
 * Layout of a mounted disk (mount point, share path):
 *   ext3/reiserfs               partition 1 at /volumeUSB<N>, share path
 *                               /volumeUSB<N>/usbshare
 *   vfat/ntfs (ntfs read-only)  partition 1, or the whole device for a FAT
 *                               disk without a partition table, at
 *                               /volumeUSB<N>/usbshare
 *   the appliance's own layout  partition 3 read-only at .../usbshare
 *   Apple devices               partition 2 or the whole device at .../usbshare
 *   backup disk                 partition 1 at /volumeUSB<N> (vfat:
 *                               /volumeUSB<N>/usbbackup), share usbbackup
 *
 * Device names are kernel names ("sdb") checked by one validator; a name
 * that is not one is refused with 0x0D00 before anything is opened or run.
 * Every change of the run-time tables is made under the USB id map lock
 * (0x20000, 5 seconds, nested takes only count).
 *
 * Results: 0 on success, -1 with the last-error code set, unless a line says
 * otherwise. */
#ifndef VEXO_USBDISK_H
#define VEXO_USBDISK_H

#include <stdint.h>

#include "vexo_usbno.h"
#include "vlib_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_USB_INFO_ALL       "/tmp/usbinfoall"
#ifndef SZF_SHARE_RIGHT_MAP
#define SZF_SHARE_RIGHT_MAP    "/usr/vexo/etc/share_right.map"
#endif
#define SZ_USB_MOUNT_DIR       "/volumeUSB"
#define SZ_USB_SHARE           "usbshare"
#define SZ_USB_BACKUP_SHARE    "usbbackup"
#define SZ_USB_DISK_DESC       "USB Disk "
#define SZ_USB_CRASHED_DESC    "USB Crashed disk"
#define SZ_SATA_GUID           "HAKULAMATATA"
#define SZK_ESATA_DISK_NAME    "esatadiskname"
#define SZK_DEFAULT_FS         "defaultfs"

/* File-system indexes. */
#define USB_FS_REISERFS 0
#define USB_FS_VFAT     1
#define USB_FS_EXT3     2
#define USB_FS_NTFS     3

/* VEXOUSBVOLINFO.status */
#define USB_VOL_OK       0
#define USB_VOL_CORRUPT  1 /* mounted, options contain "corrupt" */
#define USB_VOL_UNUSABLE 2

/* Facts of one external volume (USB or external SATA disk). */
#ifndef VEXO_USBVOLINFO_DEFINED
#define VEXO_USBVOLINFO_DEFINED
typedef struct _tag_VEXOUSBVOLINFO {
    int64_t llTotal;         /* MiB of the mounted file system; 0 when not mounted */
    int64_t llUsed;          /* MiB used, reserved blocks counted as used */
    int status;              /* 0 usable, 1 mounted corrupt, 2 unusable */
    char szShare[128];       /* usbshareN, usbbackup, satashare, satabackup */
    char szSharePath[128];   /* directory exported as the share */
    char szFsType[64];       /* mount-table type ("vfat", "ntfs", ...) */
    char szDescription[64];  /* "USB Disk N", ... */
    char szMountPoint[128];  /* empty when not mounted */
    int reserved;
} VEXOUSBVOLINFO;
#endif

/* ---- sdk/vexousbdisk --------------------------------------------------------- */

/* Facts of a USB disk: mount point, share, file system and sizes from the
 * mount table and statfs; an unmounted disk is described by its number
 * ("USB Disk N") or as "USB Crashed disk" with status 2. */
int VEXODiskUSBDevGetVolInfo(const char* szDev, VEXOUSBVOLINFO* pInfo);
/* Size of /dev/<dev> in MiB (64-bit). 0x0D00 bad name, 0x6C00 open or
 * size request failed. */
int VEXODiskDevSizeGet(const char* szDev, int64_t* pMegaBytes);
/* One 512-byte sector at sector x 512 (64-bit offset) of "sdb" or
 * "/dev/sdb". 0x0D00 bad name or negative sector, 0x0900 open, 0x6C00 I/O. */
int VEXOReadOneSectorFromDev(const char* szDev, int sector, void* pBuf);
int VEXOWriteOneSectorToDev(const char* szDev, int sector, const void* pBuf);
/* 1 for a FAT disk without a partition table, else 0. */
int VEXODiskIsRawFAT(const char* szDev);
/* 1 when something is mounted exactly at the path, 0 when not, -1 on error. */
int VEXODiskIsMountPoint(const char* szPath);
/* AppleTalk private path of a file below a volume: cuts szPath at the first
 * "/" after its first character. The result stays valid until the next
 * call; NULL when there is no such "/". */
const char* VEXOIMacPrivPathGet(char* szPath, int fsIndex);
/* Moves the volume's AppleTalk database aside and removes it in the
 * background; 0 also when there is none. */
int VEXOIMacRemoveDb(const char* szSharePath, int fsIndex, int isSata);
/* Mounts one disk with one file system ("reiserfs", "vfat", "ext3",
 * "ntfs") under its share number (number < 1: chosen) and, when export is
 * set, exports it. *pNumber gets N. */
int VEXOUSBVolMountEx(const char* szDev, const char* szFsName, int blExport, int* pNumber, int number);
int VEXOUSBVolMount(const char* szDev, const char* szFsName, int blExport, int* pNumber);
/* Brings the disk's section of share_right.map up to date and leaves its
 * keys (guid, comment, write list, read list, invalid users) in *ppshRights. */
int VEXOIUSBShareRightGet(const char* szDev, const char* szShare, const char* szSharePath,
                          VLIBSZHASH** ppshRights, int isSata);
/* Exports a mounted external volume with its remembered permissions. */
int VEXOIUSBVolExport(const char* szDev, const char* szShare, const char* szSharePath, int isSata);
/* Creates the share record and reloads the file services. */
int VEXOIUSBVolExportEx(const char* szDev, const char* szShare, const char* szSharePath, int everyoneRight,
                        const char* szWriteList, const char* szReadList, const char* szInvalidUsers,
                        const char* szComment);
/* Unexports and unmounts; forGood 1 when the disk leaves. -1 also when the
 * disk is not mounted. */
int VEXOUSBVolUnMount(const char* szDev, int forGood);
/* Deletes every USB and external SATA share. */
int VEXOUSBShareRemoveAll(void);

/* ---- sdk/vexousbformat ------------------------------------------------------- */

/* Repartition to one partition, format, mount and export. A disk that is a
 * RAID member or holds "/" or a data volume is refused with 0x0D00. */
int VEXOUSBVolInit(const char* szDev);     /* the factory default file system */
int VEXOUSBVolInitFAT(const char* szDev);  /* FAT32 */
/* A backup disk: partition 1 at sector 16065, fresh identity sector at
 * 16064; mounted and exported as "usbbackup" only when no other disk is
 * the on-line backup disk. fsIndex 0 reiserfs, 1 vfat, 2 ext3. */
int VEXOUSBBackupVolInit(const char* szDev, int fsIndex);
/* Mounts partition 1 of a backup disk ("reiserfs", "vfat", "ext3"). */
int VEXOUSBBackupVolMount(const char* szDev, const char* szFsName, int blExport, int* pNumber, int number);

/* ---- sdk/vexousbhotplug ------------------------------------------------------ */

/* Unplug of a USB disk: unmount and unexport, release its number, remove
 * its table lines (events 0x12300002/0x12300003). */
int VEXOUSBUnMount(const char* szDev);
/* Pulls out every listed disk the kernel no longer has: 1 when one was
 * removed, 0 when none, -1 on error. */
int VEXOUSBIPullOutVanished(void);
/* Hot plug of one USB disk (number 0: chosen). A mount failure alone
 * still gives 0; the disk keeps a number. */
int VEXOUSBMountEx(const char* szDev, const char* szBusPath, const char* szGuid, int number);
int VEXOUSBMount(const char* szDev, const char* szBusPath, const char* szGuid);
/* Start-up mount of everything listed in /tmp/usbinfoall. */
int VEXOUSBBatchMount(void);

#ifdef __cplusplus
}
#endif

#endif
