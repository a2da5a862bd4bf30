/* Schedules of periodic jobs as lines of the system crontab, and the
 * "/.noroot" marker.
 *
 * One crontab line per job, found by its command text: the first line of
 * /etc/crontab that contains the text anywhere (comment lines never match).
 * A line reads
 *     minute \t hours \t * \t * \t weekdays \t root \t command
 * with hours "start" (once a day) or "start-end/interval", and weekdays "*"
 * (every day) or the day numbers 0 (Sunday) .. 6 joined by ",". The file is
 * rewritten through a synced copy renamed over it, so a failure leaves it as
 * it was; crond is sent SIGHUP through its pid file after every change. No
 * lock is taken: callers are single-threaded. */
#ifndef VEXO_SYS_H
#define VEXO_SYS_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_CRONTAB       "/etc/crontab"
#define SZF_CROND_PID     "/var/run/crond.pid"
#define SZF_NOROOT        "/.noroot"

#define VEXO_SCHEDULE_EVERYDAY  127
#define VEXO_SCHEDULE_CMD_SIZE  1024

typedef struct _tag_VEXOSCHEDULE {
    int nWeekday;       /* bit d: runs on weekday d (0 Sunday .. 6 Saturday); 127 every day */
    int nStartHour;     /* 0..23 */
    int nHourInterval;  /* 0: once a day at the start hour; else every this many hours */
    int nEndHour;       /* 0..23, not below the start hour */
    int nMinute;        /* 0..59 */
    int nRunsPerDay;    /* filled by VEXOScheduleGet; ignored by VEXOScheduleSet */
    char szCommand[VEXO_SCHEDULE_CMD_SIZE]; /* the job's command, also its key */
} VEXOSCHEDULE, *PVEXOSCHEDULE;

/* Sets (replaces or appends) the line of a command, or removes it when
 * szLine is NULL (a missing line is no failure). 0, or -1. */
int VEXOCrontabSetLine(const char* szKey, const char* szLine);
/* Writes the line of pSchedule->szCommand. 0, or -1 with 0x0D00 for a
 * schedule out of range. */
int VEXOScheduleSet(PVEXOSCHEDULE pSchedule);
/* 1 found and filled (the command with its first word only), 0 no line
 * (0x2000), -1 error. */
int VEXOScheduleGet(const char* szCommand, PVEXOSCHEDULE pSchedule);
int VEXOScheduleRemove(const char* szCommand);
/* Creates the empty marker file "/.noroot". 0, or -1 with 0x0C00. */
int VEXOSysTouchNoRoot(void);

#ifdef __cplusplus
}
#endif

#endif
