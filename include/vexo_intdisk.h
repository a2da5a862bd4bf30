/* Internal disk facts for the web interface and the start scripts: the whole
 * disks of the kernel's partition table with their sizes, a summary of one
 * disk (model, space of the data volumes, temperature), the health keys of
 * /tmp/hdhealth, the power-recovery setting and the mount lines of
 * /etc/fstab. */
#ifndef VEXO_INTDISK_H
#define VEXO_INTDISK_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_HD_HEALTH       "/tmp/hdhealth"
#define SZF_FSTAB           "/etc/fstab"
#define SZF_PROC_PARTITIONS "/proc/partitions"
#define SZF_PROC_MOUNTS     "/proc/mounts"
#define SZK_RC_POWER        "enableRCPower"

/* Kind argument of the disk list and disk record. */
#define VEXO_DISK_KIND_INTERNAL 1
/* Kind stored in every disk record. */
#define VEXO_DISK_DEV_KIND      7

/* Bits of the health word and their keys in /tmp/hdhealth. */
#define VEXO_HEALTH_HDA3_RO        0x001 /* hda3mount="ro" */
#define VEXO_HEALTH_HDA3_MOUNT     0x002 /* hda3mount="fail" */
#define VEXO_HEALTH_HDA1_MOUNT     0x004 /* hda1mount="fail" */
#define VEXO_HEALTH_HDA3_PARTITION 0x008 /* hda3partition="fail" */
#define VEXO_HEALTH_HDA1_PARTITION 0x010 /* hda1partition="fail" */
#define VEXO_HEALTH_HDA            0x400 /* hda="fail" */
#define VEXO_HEALTH_SKIPUI         0x800 /* skipui="yes" */

/* Summary of one internal disk. */
typedef struct _tag_VEXODISKINFO {
    char szDevice[128]; /* input: "/dev/sda" */
    char szModel[128];
    float used;         /* GiB */
    float total;        /* GiB */
    int temperature;    /* degrees Celsius, or the temperature query's negative result */
} VEXODISKINFO;

/* One whole disk; allocated by VEXODiskDevInfoGet, freed by the caller. */
typedef struct _tag_VEXODISKDEVINFO {
    unsigned int devNum;     /* minor & 0xFF | major << 8 | (minor >> 8) << 20 */
    char szName[64];         /* as in /proc/partitions */
    int kind;                /* always VEXO_DISK_DEV_KIND */
    unsigned long long sizeMB; /* sectors / 2048 */
    int reserved;            /* 0 */
    char szReserved[64];     /* zero */
} VEXODISKDEVINFO;

int VEXODiskInfoGet(VEXODISKINFO* disk);
int VEXODiskListGet(int kind, unsigned int** numbers);
int VEXODiskDevInfoGet(int kind, unsigned int devNum, VEXODISKDEVINFO** out);
int VEXODiskHealthGet(void);
int VEXODiskHealthSet(int bit, int on);
int VEXOSetRCPowerConfig(int value);
int VEXOFstabAddEntry(const char* device, const char* mountPoint, const char* fsType);
int VEXOFstabRemoveEntry(const char* mountPoint);
int VEXODiskRAIDTemperatureGet(const char* device);

#ifdef __cplusplus
}
#endif

#endif
