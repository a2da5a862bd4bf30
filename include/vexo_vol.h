/* Data volumes of the internal disks. Volume N (1..4) is the ext3 file
 * system on the data array /dev/md(N+1), mounted at /volumeN; the array
 * functions count it by index i = N - 1.
 *
 * Volume list and health answer from the kernel's mount table, where only a
 * mount directory that is exactly "/volume<digit>" is a data volume
 * (/volume12, /volume1/iso and /volumeUSB1 are not). They return -1 on
 * failure with the last-error code set where said: 0x0D00 bad parameter,
 * 0x0900 the mount table cannot be read, 0x0A00 statfs failed.
 *
 * The array functions (VEXOVolRaid*, VEXOVolMkfs ...) return 0 on success
 * and 1 on failure unless said otherwise, with an error number of their own
 * (VEXO_VOL_ERR_*, VEXOVolErrGet), apart from the last-error code. */
#ifndef VEXO_VOL_H
#define VEXO_VOL_H

#include <sys/statfs.h>

#include "vexo_raid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Volume list and health ------------------------------------------------ */

typedef struct _tag_VEXOVOLINFOLIST {
    int volume;              /* N of /volumeN (the index in VEXOVolRaidInfoGet) */
    char szDevice[16];
    int mounted;
    char szMountPoint[32];
    long long freeBytes;     /* block size x available blocks */
    long long totalBytes;    /* block size x blocks */
    int writable;
    struct _tag_VEXOVOLINFOLIST* next;
} VEXOVOLINFOLIST;

/* Health states. */
#define VEXO_VOL_UNMOUNTED  0
#define VEXO_VOL_READONLY   1
#define VEXO_VOL_WRITABLE   2

/* Steps of a volume creation. */
#define VEXO_VOLINIT_START    0
#define VEXO_VOLINIT_FINISH   1
#define VEXO_VOLINIT_ERROR    2
#define VEXO_VOLINIT_DISKINIT 3
#define VEXO_VOLINIT_MDSYNC   4
#define VEXO_VOLINIT_VOLINIT  5
#define VEXO_VOLINIT_DEFINIT  6

typedef struct _tag_VEXOVOLINITSTATUS {
    int step;
    int diskInitPercent;
    float mdSyncPercent;
    int volInitPercent;
    int defInitPercent;
} VEXOVOLINITSTATUS;

/* Progress files of the web interface's volume programs (key=value). */
#define SZF_VOL_INIT_PROGRESS    "/tmp/raid_add_init_volume.tmp"
#define SZF_VOL_ADDDISK_PROGRESS "/tmp/raid_adddisk_volume.tmp"
#define SZF_VOL_EXPAND_PROGRESS  "/tmp/raid_expand_volume.tmp"
#define SZF_VOL_REPAIR_PROGRESS  "/tmp/raid_repair_init_volume.tmp"
/* resize2fs's two passes: "<file>.<device name>", a decimal percent first. */
#define SZF_RESIZE_PROGRESS_EXTEND "/tmp/resize2fs.progress.extend"
#define SZF_RESIZE_PROGRESS_SCAN   "/tmp/resize2fs.progress.scan"

/* One volume (1..4): mounted 0 and nothing else filled when it is not
 * mounted; writable 0 when the first mount option is exactly "ro". 0 or -1. */
int VEXOVolInfoGet(int volume, VEXOVOLINFOLIST* pNode);
/* The mounted data volumes sorted by number (only the first in table order
 * when blFirstOnly), writable 0 when the options begin "ro"; NULL when none
 * or on failure. Free with VEXOVolInfoListFree. */
VEXOVOLINFOLIST* VEXOVolInfoListGet(int blFirstOnly);
void VEXOVolInfoListFree(VEXOVOLINFOLIST* pList);
/* VEXO_VOL_UNMOUNTED / READONLY / WRITABLE in *pState; 0 or -1. */
int VEXOVolHealthCheck(int volume, int* pState);
/* The first volume 1..4 that is writable; 0 when none. */
int VEXOVolFirstWritable(void);
/* 1 when no mounted volume is writable (also when none is mounted). */
int BlVEXOVolNoWritable(void);
/* N of the first writable volume on which /volumeN + szPath is a directory;
 * 0 when none; -1 (0x0D00) for NULL or a path not beginning with "/". */
int VEXOVolAllVolumeScan(const char* szPath);
/* Size of "/dev/<disk name>" in 512-byte sectors; 0 or -1. */
int VEXOVolDevSizeGet(const char* szDevice, long long* pSectors);
/* resize2fs -fpF (grow) and -M (can it grow) on "/dev/<disk name>"; 0 when
 * the tool exits 0, else -1. */
int VEXOVolExpand(const char* szDevice);
int VEXOVolExpansible(const char* szDevice);
/* The leading decimal percent of one progress file; 0 or -1 (percent 0). */
int VEXOVolExpandProgressByPass(const char* szFile, int* pPercent);
/* Half the extend pass plus half the scan pass of a device name ("md2");
 * waits while resize2fs runs. 0 or -1. */
int VEXOVolExpandProgress(const char* szDevName, int* pPercent);
/* 0 filled (or nothing to fill), -1 on error, -2 without a progress file. */
int VolInitStatusGet(VEXOVOLINITSTATUS* pStatus);
/* 1 when the operation is under way and, with a program name, that program
 * runs; else 0. */
int BlVEXOVolInitIsRunning(const char* szProgram);
int BlVEXOVolAddDiskIsRunning(const char* szProgram);
int BlVEXOVolExpandIsRunning(const char* szProgram);
int BlVEXOVolRepairIsRunning(const char* szProgram);
int BlVEXOVolOperationIsRunning(void);
/* Build progress of array mdN: the sync percent while syncing; idle 100.0
 * (normal) or -2.0 (degraded, crashed); pending -1.0. 0 or -1. */
int MDSyncProgress(int md, float* pPercent);

/* ---- Data volumes on arrays -------------------------------------------------- */

#define VEXO_VOL_INDEX_MAX 3

/* Module error numbers. */
#define VEXO_VOL_ERR_PARAM        1
#define VEXO_VOL_ERR_CMD          2
#define VEXO_VOL_ERR_NOT_MOUNTED  3
#define VEXO_VOL_ERR_MOUNTED      4
#define VEXO_VOL_ERR_MOUNT        5
#define VEXO_VOL_ERR_MKFS         6
#define VEXO_VOL_ERR_STATFS       7
#define VEXO_VOL_ERR_NO_SPACE     9
#define VEXO_VOL_ERR_MKDIR        10
#define VEXO_VOL_ERR_STAT         11

/* File-system types of VEXOVolMkfs. */
#define VEXO_VOL_FS_EXT2 3
#define VEXO_VOL_FS_EXT3 4

#define SZF_MKFS_PROGRESS "/tmp/mkfs.progress"   /* ".md<N>": "done/total" lines */

int VEXOVolErrGet(void);
void VEXOVolErrSet(int err);
/* 1 when "supportraid" of the factory settings is "yes" in any case. */
int BlVEXORaidSupport(void);
/* Index i (0..3): volume i, /dev/md(i+2), /volume(i+1), mounted, sizes;
 * writable and next are left alone. */
int VEXOVolRaidInfoGet(int index, VEXOVOLINFOLIST* pInfo);
int VEXOVolStatfs(int index, struct statfs* pStat);
/* Formats /dev/md(i+2) (type 3 mke2fs, 4 mkfs.ext3, szOption the tools' -P
 * text) and mounts it at /volume(i+1), made 0777 when missing. */
int VEXOVolMkfs(int index, int type, const char* szOption);
int VEXOVolUmount(int index);
/* Formatting percent 0..100 of index i, or -1. */
int VEXOVolMkfsProgress(int index);
/* Mounted volumes among indexes 0 .. maxdisks - 1: bit mask, first index
 * (-1 when none), count. */
int VEXOVolRaidEnum(int* pMask, int* pFirst, int* pCount);
/* 0 an ordinary array, 1 single-disk RAID 0, 2 single-disk RAID 1, 3 marked
 * by md<N>_level 99; NULL: 0 with VEXO_VOL_ERR_PARAM. */
int VEXOVolRaidTypeGet(const VEXORAIDSTATUS* pStatus);
/* Remounts the device read-only with the services stopped around it; 0, or
 * -1 when not mounted, already "ro" in its options, or the remount failed. */
int VEXORemountCrashRaidRo(const char* szDevice);
/* Unmounts data arrays whose members have all gone, switches off their
 * services and deletes their shares (keeping the directories); remounts
 * crashed RAID 0 and RAID 5 arrays read-only. The number of arrays cleaned. */
int VEXOVolCleanVanishedRaid(void);

#ifdef __cplusplus
}
#endif

#endif
