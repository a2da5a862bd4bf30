/* Disk quotas: each user's block limit on a data device, through the
 * kernel's user quotas. The single-disk models keep their data on
 * /dev/hda3, the RAID models on /dev/md(N+1) for /volumeN.
 *
 * Functions return -1 on failure with the last-error code set: 0x0D00 bad
 * parameter, 0x0700 no such device, 0x8100 the user is neither local nor in
 * the domain or another kernel failure, 0x1D00 no user id, 0x9100 quotas
 * are off on the device, 0x9200 the kernel refused the record, 0x9300 ..
 * 0x9600 switching quotas on (remount, quotacheck, quotaon, a tool that
 * cannot be started), 0x9700 the mounted volumes cannot be listed. */
#ifndef VEXO_QUOTA_H
#define VEXO_QUOTA_H

#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZ_QUOTA_DISK_DEVICE "/dev/hda3"
#define SZ_QUOTA_RAID_DEVICE "/dev/md"

/* Limits at or above this many megabytes do not fit the kernel's 32-bit
 * block count of this system. */
#define VEXO_QUOTA_LIMIT_MB_MAX 4194304

/* QUOTAIGetUid kinds. */
#define VEXO_QUOTA_UID        0x10
#define VEXO_QUOTA_UID_LOCAL  0x01
#define VEXO_QUOTA_UID_DOMAIN 0x02

typedef struct _tag_VEXOQUOTA {
    float limit;              /* hard limit in MB; 0 for none */
    unsigned long long used;  /* bytes in use */
} VEXOQUOTA;

int VEXOQuotaGet(const char* szUser, const char* szDevice, VEXOQUOTA* pQuota);
/* Hard and soft limit alike; 0 removes the limit. */
int VEXOQuotaSet(const char* szUser, const char* szDevice, const float* pLimitMB);
/* Limit 0 for every user of the list; every user is tried. 0 or -1. */
int VEXOQuotaCleanDevice(VLIBSZLIST* pslUsers, const char* szDevice);
int VEXOQuotaCleanDisk(VLIBSZLIST* pslUsers);
int VEXOQuotaCleanRAID(VLIBSZLIST* pslUsers);
/* Remount with usrquota,grpquota, quotacheck and quotaon for /volumeN. */
int VEXOQuotaEnable(int volume);
/* Switches user quotas off; always 0. */
int VEXOQuotaOff(const char* szDevice);
/* The device's quota format number; 0 on failure (code set). */
int VEXOQuotaGetFormat(const char* szDevice);
/* 1 when "supportquota" of the factory settings is "yes" in any case. */
int BlVEXOQuotaSupported(void);
/* kind 0: x 1048576; 1: / 1048576; 2, 5: / 1024; 3, 4: x 1024; other: 0. */
float VEXOQuotaConvert(int kind, float value);
/* User id for a quota call (kinds above); -1 when there is none. */
int QUOTAIGetUid(int kind, const char* szUser);

#ifdef __cplusplus
}
#endif

#endif
