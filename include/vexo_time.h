/* Date and time, the board's real-time clock, clock synchronisation with
 * ntpdate, the time zone and the language code pages of the file-sharing
 * and AppleTalk servers. */
#ifndef VEXO_TIME_H
#define VEXO_TIME_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_NTPDATE          "/usr/sbin/ntpdate"
#define SZK_RUN_NTPDATE      "run_ntpdate"
#define SZK_NTPDATE_PERIOD   "ntpdate_period"
#define SZK_NTPDATE_SERVER   "ntpdate_server"
#define SZK_NTPDATE_SERVER2  "ntpdate_server_backup"

#define SZD_ZONEINFO         "/usr/share/zoneinfo/Timezone/"
#define SZF_TZLIST           "/usr/share/zoneinfo/Timezone/tzlist"
#define SZF_TZTABLE          "/usr/share/zoneinfo/Timezone/tztable"
#define SZF_LOCALTIME        "/etc/localtime"
#define SZF_TZ               "/etc/TZ"
#define SZF_CLOCK            "/etc/sysconfig/clock"
#define SZF_CLOCK_TMP        "/etc/sysconfig/clock.tmp"
#define SZK_TIMEZONE         "timezone"

/* Kinds of VEXOCodePageGet/VEXOCodePageSet. */
#define VEXO_CODEPAGE_KIND_SMB    1
#define VEXO_CODEPAGE_KIND_MEDIA  8

/* A broken-down local time. */
typedef struct _tag_VEXOTIME {
    int year;    /* four digits */
    int month;   /* 1..12 */
    int day;     /* 1..31 */
    int hour;    /* 0..23 */
    int minute;  /* 0..59 */
    int second;  /* 0..59 */
} VEXOTIME, *PVEXOTIME;

/* Settings of the periodic clock synchronisation. */
typedef struct _tag_VEXONTPCONF {
    int blRun;                 /* 1: synchronise periodically */
    char szPeriod[10];         /* "daily", "weekly" or "monthly" */
    char szServer[64];
    char szServerBackup[64];   /* may be empty */
} VEXONTPCONF, *PVEXONTPCONF;

/* Current local time: 0, or -1 with 0x8100. */
int VEXOTimeGet(PVEXOTIME pTime);
/* Sets the system time and the real-time clock: 0, or -1 with 0x0D00 for a
 * date or time out of range, 0x2A00 when the clock cannot be set. */
int VEXOTimeSet(PVEXOTIME pTime);
/* Writes the real-time clock with the given seconds since 1970 (0: now) as
 * UTC: 0, or -1 when the time cannot be broken down. */
int VEXOTimeSetRTC(time_t tSeconds);
/* Year, month and day of a day number (day 0 is 1970-01-01): 0, or -1 with
 * 0x0D00 (day <= 0, NULL) or 0x8100. */
int VEXOTimeDayToDate(int nDay, PVEXOTIME pTime);
/* Day number of the date in pTime: 0, or -1 with 0x0D00 for NULL. */
int VEXOTimeDateToDay(int* pnDay, PVEXOTIME pTime);

/* 1 filled; -1 for NULL, a lock (0x0400) or unlock (0x0500) failure. */
int VEXONTPConfGet(PVEXONTPCONF pConf);
/* NULL turns synchronisation off with empty settings. 1 stored; -4 lock
 * failure; -1 the crontab line cannot be set; -3 it cannot be removed. */
int VEXONTPConfSet(PVEXONTPCONF pConf);

/* Installs the zone (blUTC 1: the hardware clock keeps UTC): 1, or -1. */
int VEXOZoneSet(const char* szZone, int blUTC);
/* The "timezone" setting; NULL buffer and size 0 ask for the size in
 * *pcbNeeded. 0, or -1. */
int VEXOZoneGet(char* szBuf, unsigned int cbBuf, int* pcbNeeded);
/* *pResult 1 when the clock file says UTC=true: 0, or -1. */
int VEXOZoneIsDayLightSaving(int* pResult);
/* Description of a zone from the zone table: 1 copied, 0 size query, -1. */
int VEXOZoneTableGet(const char* szZone, char* szBuf, unsigned int cbBuf, int* pcbNeeded);
/* Zone names of the zone table: a NULL-terminated pointer array at the start
 * of the buffer, the names packed at its end. Number of names, 0 for a size
 * query (NULL list, size 0), or -1. */
int VEXOZoneEnum(char** pList, unsigned int cbList, int* pcbNeeded);

/* Code-page index of a kind (1 file sharing, 8 media service): 1, or -1. */
int VEXOCodePageGet(int kind, int* pIndex);
/* Stores the Windows code page (kind 1, index 0..14) and its Apple one: 1,
 * or -1. */
int VEXOCodePageSet(int kind, unsigned int index);

#ifdef __cplusplus
}
#endif

#endif
