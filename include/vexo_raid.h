/* Internal RAID disks (slots 0..3, /dev/sda .. /dev/sdd) with their fixed
 * partition layout and status, and the md arrays built on them: md0 the
 * system array (partition 1), md1 swap (partition 2), md2 and up the data
 * arrays (partition 3). Both modules return 0 on success and 1 on failure
 * unless said otherwise, and keep an error number of their own. */
#ifndef VEXO_RAID_H
#define VEXO_RAID_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Disks ---------------------------------------------------------------- */

#define VEXO_RAID_DISK_SLOTS          4
#define VEXO_RAID_PART_SYSTEM_START   63
#define VEXO_RAID_PART_SYSTEM_SIZE    1574307
#define VEXO_RAID_PART_SWAP_START     1574370
#define VEXO_RAID_PART_SWAP_SIZE      787185
#define VEXO_RAID_PART_GAP_SIZE       273105
#define VEXO_RAID_SYSTEM_AREA_SIZE    2634597
#define VEXO_RAID_CYLINDER_SECTORS    16065

/* VEXORaidDiskInit / VEXORaidDiskPartClean types */
#define RAID_DISK_INIT_SYSTEM 1
#define RAID_DISK_INIT_DATA   2
#define RAID_DISK_INIT_ALL    3

/* Disk status */
#define RAID_DISK_IN_USE          0
#define RAID_DISK_ABSENT          1
#define RAID_DISK_BLANK           2
#define RAID_DISK_INITIALIZED     3
#define RAID_DISK_DATA_FAULTY     4
#define RAID_DISK_SYSTEM_PARTIAL  5
#define RAID_DISK_DATA_SYS_PARTIAL 6

/* Disk module error numbers */
#define RAID_DISK_ERR_PARAM   1
#define RAID_DISK_ERR_CMD     3
#define RAID_DISK_ERR_MODEL   5
#define RAID_DISK_ERR_SIZE    6
#define RAID_DISK_ERR_STATUS  7

typedef struct _tag_VEXORAIDDISKINFO {
    int disk;             /* not written by the status reader */
    int status;
    char szDevice[4096];
    char szModel[128];
    int dataVolMask;      /* bit (N - 2) for data array mdN */
    float size;           /* GiB */
} VEXORAIDDISKINFO;

int VEXORaidDiskErrGet(void);
void VEXORaidDiskErrSet(int err);

const char* VEXORaidDiskDevGet(int slot);
const char* VEXORaidDiskPartDevGet(int slot, int partIndex);
const char* VEXORaidDiskSysPathGet(int slot);

int VEXORaidDiskMaxGet(void);
int VEXORaidDiskAllMask(void);
int VEXORaidDiskSizeGet(int slot, int partIndex, unsigned int* sectors);
int VEXORaidDiskModelGet(const char* device, char* buffer, int size);
int VEXORaidDiskStatus(int slot, VEXORAIDDISKINFO* info);
int VEXORAIDStatusGetSYS(int* systemState, int slot);
int VEXORAIDStatusGetDATA(int* dataState, int* dataMask, int slot);
int VEXORaidDiskUnused(void);
int VEXORaidDiskUnusedIdFirst(void);
int VEXORaidDiskMinSizeGet(int diskMask, unsigned int* sectors);
int VEXORaidDiskMaxDataSizeGet(int slot, unsigned int* sectors);
int VEXORaidDiskPartUsableSizeGet(int slot, int partIndex, unsigned int* sectors);
/* Refuses (1, error 7) to clear or rewrite partition 3 while it is an active
 * member of any data array md2..md5, whatever maxdisks says, or while an
 * array that is there cannot be read. */
int VEXORaidDiskInit(int slot, int type);
int VEXORaidDiskPartClean(int slot, int type);
int BlVEXORaidDiskCheckPartitions(const char* disk);
int VEXORaidDiskPartInfoGet(int partNumber, const char* disk, int* start, int* type);
int VEXORaidDiskIdGetByDev(int md, int major, int minor);

/* ---- Arrays ---------------------------------------------------------------- */

#define VEXO_RAID_MD_MAX          5
#define VEXO_RAID_MIN_DISK_BASE   2634916

/* Array state and sync state */
#define RAID_VOL_NORMAL    0
#define RAID_VOL_DEGRADED  1
#define RAID_VOL_CRASHED   2
#define RAID_SYNC_IDLE     0
#define RAID_SYNC_SYNCING  1
#define RAID_SYNC_PENDING  2

/* VEXORaidDevCreate partition indexes */
#define RAID_PART_SYSTEM 0
#define RAID_PART_SWAP   1
#define RAID_PART_DATA   2

/* Array module error numbers */
#define RAID_VOL_ERR_PARAM       1
#define RAID_VOL_ERR_LEVEL       2
#define RAID_VOL_ERR_CMD         3
#define RAID_VOL_ERR_INACTIVE    4
#define RAID_VOL_ERR_SUPERBLOCK  5
#define RAID_VOL_ERR_UMOUNT      7
#define RAID_VOL_ERR_STOP        8
#define RAID_VOL_ERR_SHELL       9
#define RAID_VOL_ERR_PART_SIZE   10
#define RAID_VOL_ERR_PART_READ   11

typedef struct _tag_VEXORAIDSTATUS {
    int md;
    int level;
    int exists;
    int state;            /* RAID_VOL_* */
    int syncState;        /* RAID_SYNC_* */
    float syncPercent;
    int raidDisks;
    int disks;            /* active + spare */
    int activeDisks;
    int memberMask;
    int faultyMask;
    int spareMask;
    int activeMask;
    char szDevice[4096];
    int mounted;
    char szMountPoint[4096];
    unsigned long long deviceBytes;
    long long componentSize;  /* KiB */
} VEXORAIDSTATUS;

int VEXORaidVolErrGet(void);
void VEXORaidVolErrSet(int err);

int VEXORaidVolStatusGet(int md, VEXORAIDSTATUS* status);
int GetRAIDVolRebuildInfo(int fd, int* syncState, float* percent);
int VEXORaidDevCreate(int diskMask, int partIndex, int level, int deviceCount, int* newMd);
int VEXORaidDataDevCreate(int diskMask, int level, int deviceCount, int* newMd);
int VEXORaidVolFindUnusedID(int* md);
int VEXORaidVolDestroy(int md);
int VEXORaidVolPartAdd(int md, int disk, int partIndex);
int VEXORaidVolDiskAdd(int md, int disk);
int VEXORaidSystemDiskAdd(int disk);
int VEXORaidSwapDiskAdd(int disk);
int VEXORaidVolPartFail(int md, int disk, int partIndex);
int VEXORaidVolDiskRemove(int md, int disk);
int VEXORaidDevEnum(int* mask, int* first, int* count);
int VEXORaidVolCount(int* count);
int VEXORaidVolRepairable(int md, int disk);
int VEXORaidVolUpgradable(int md, int disk);
int VEXORaidVolExpansible(int md, unsigned int* newSize);
int VEXORaidVolExpand(int md);
int VEXORaidVolRaid5Reshape(int md, int disk);
int VEXORaidVolDiskCountChange(int md, int count);
int VEXORaidComponentSize(int md, unsigned int* kib);
int VEXORaidVolMinDiskSizeGet(const VEXORAIDSTATUS* status, unsigned long long* sectors);
int VEXORaidSystemSizeGet(unsigned int* sectors);
int BlVEXORaidSystemIsSyncing(void);
int VEXORaidDiskCount(int mask);
int VEXORaidSystemInit(void);
int VEXORaidMaxDiskGet(void);
int VEXORaidMaxMDIdGet(void);
int VEXORaidMDCountGet(void);

#ifdef __cplusplus
}
#endif

#endif
