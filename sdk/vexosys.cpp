// Schedules of periodic jobs as lines of the system crontab, and the
// "/.noroot" marker.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform.h"
#include "vexo_internal.h"
#include "vexo_sys.h"
#include "vlib_err.h"
#include "vlib_list.h"
#include "vlib_owners.h"
#include "vlib_proc.h"
#include "vlib_section.h"
#include "vlib_str.h"

namespace {

const char kUnit[] = "sdk/vexosys";
const int kLookupBuf = 128;     // the current line of a key, as crond's writers keep it
const int kScheduleBuf = 1024;  // a line read back into a schedule
const size_t kHourMax = 19;
const size_t kWdayMax = 15;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}


// SIGHUP to crond through its pid file. A pid file that names no process,
// or a group ("0", "-1"), is never signalled: a reload is not worth
// signalling every process of the appliance.
bool HupCrond() {
    const int pid = VLIBFileReadPid(SZF_CROND_PID);
    if (pid <= 0) return false;
    return vexo::plat::Kill(pid, SIGHUP) == 0;
}

// Looks the key's line up. 1 a line exists, 0 none, -1 failure. A matching
// line longer than the lookup buffer still exists: it is replaced, not
// reported as a failure, so a long job line can be rescheduled.
int LineExists(const char* szKey) {
    const int saved = VLIBErrGet();
    char buf[kLookupBuf];
    const int r = VLIBFileGetLine(SZF_CRONTAB, szKey, buf, sizeof buf, 0);
    if (r > 0) return 1;
    if (r < 0 && VLIBErrGet() == VLIB_ERR_BUFFER_TOO_SMALL) {
        VLIBErrSet(saved);
        return 1;
    }
    if (r == 0) {
        VLIBErrSet(saved);  // an absent line is no failure here
        return 0;
    }
    return -1;
}

std::string WeekdayField(int mask) {
    if (mask == VEXO_SCHEDULE_EVERYDAY) return "*";
    std::string field;
    for (int d = 0; d < 7; ++d) {
        if (!(mask & (1 << d))) continue;
        if (!field.empty()) field += ",";
        field += std::to_string(d);
    }
    return field;
}

std::string HourField(const VEXOSCHEDULE& s) {
    if (s.nHourInterval == 0 || s.nStartHour == s.nEndHour) return std::to_string(s.nStartHour);
    return std::to_string(s.nStartHour) + "-" + std::to_string(s.nEndHour) + "/" +
           std::to_string(s.nHourInterval);
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Weekday field to mask; -1 when the field cannot be split.
int ParseWeekdays(const char* field) {
    if (strcmp(field, "*") == 0) return VEXO_SCHEDULE_EVERYDAY;
    vexo::ListPtr parts(PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE));
    if (!parts) return -1;
    VLIBSZLIST* list = parts.release();
    const int n = VLIBStrSepSkipEmpty(field, ",", &list);
    parts.reset(list);
    if (n < 0) return -1;
    int mask = 0;
    for (int i = 0; i < list->nItem; ++i) {
        const int day = atoi(SzVLIBSzListGet(list, i));
        if (InRange(day, 0, 6)) mask |= 1 << day;
        else if (day != 7)  // crond's other name for Sunday, already listed as 0
            vexo::Log(LOG_ERR, "%s(%d): wday field exceeded. : %d", "VEXOScheduleGet", 94, day);
    }
    return mask;
}

int ScheduleGet(const char* szCommand, PVEXOSCHEDULE pSchedule) {
    char line[kScheduleBuf];
    const int r = VLIBFileGetLine(SZF_CRONTAB, szCommand, line, sizeof line, 0);
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", "VEXOScheduleGet", 63);
        return -1;
    }
    if (r == 0) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    // Fields as wide as the line, so an over-long field is seen whole.
    std::unique_ptr<VEXOSCHEDULE> rec(new VEXOSCHEDULE());
    char hours[kScheduleBuf] = "", wdays[kScheduleBuf] = "";
    int minute = 0;
    sscanf(line, "%d\t%1023s\t*\t*\t%1023s\troot\t%1023s", &minute, hours, wdays, rec->szCommand);
    if (!*hours || !*wdays) {
        vexo::Log(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", "VEXOScheduleGet", 75);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (strlen(wdays) > kWdayMax) {
        vexo::Log(LOG_ERR, "%s(%d): wday field format error. : %s", "VEXOScheduleGet", __LINE__, wdays);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const int mask = ParseWeekdays(wdays);
    if (mask < 0) return -1;

    int start = -1, end = -1, interval = -1;
    if (strchr(hours, '-') && strchr(hours, '/')) {
        sscanf(hours, "%d-%d/%d", &start, &end, &interval);
    } else if (strlen(hours) > 2) {
        vexo::Log(LOG_ERR, "%s(%d): hour field format error. : %s", "VEXOScheduleGet", 134, hours);
        return Fail(VLIB_ERR_BAD_PARAM);
    } else {
        start = end = atoi(hours);
        interval = 0;
    }
    if (!InRange(start, 0, 23) || !InRange(end, 0, 23) || !InRange(interval, 0, 23)) {
        vexo::Log(LOG_ERR, "%s(%d): hour field exceeded. : ", "VEXOScheduleGet", 142);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    rec->nWeekday = mask;
    rec->nStartHour = start;
    rec->nEndHour = end;
    rec->nHourInterval = interval;
    rec->nMinute = minute;
    rec->nRunsPerDay = interval == 0 ? 1 : (end - start) / interval + 1;
    *pSchedule = *rec;
    return 1;
}

}  // namespace

extern "C" {

int VEXOCrontabSetLine(const char* szKey, const char* szLine) {
    // An empty key matches every line: it would replace or delete another job's.
    if (!szKey || !*szKey) {
        vexo::Log(LOG_ERR, "%s (%d) bad parameter", kUnit, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (szLine) {
        const int exists = LineExists(szKey);
        if (exists < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", kUnit, 110, VLIBErrGet());
            return -1;
        }
        if (exists) {
            if (VLIBFileSetLine(SZF_CRONTAB, szKey, szLine, 0) < 1) {
                vexo::Log(LOG_ERR, "%s (%d) Failed to set line in crontab (0x%x)", kUnit, 117,
                          VLIBErrGet());
                return -1;
            }
        } else if (VLIBFileAddLine(SZF_CRONTAB, nullptr, szLine, VLIB_LINE_AFTER) < 1) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", kUnit, 123, VLIBErrGet());
            return -1;
        }
    } else {
        const int saved = VLIBErrGet();
        const int r = VLIBFileSetLine(SZF_CRONTAB, szKey, nullptr, 0);
        if (r < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to remove line in crontab (0x%x)", kUnit, 130,
                      VLIBErrGet());
            return -1;
        }
        if (r == 0) VLIBErrSet(saved);  // nothing to remove
    }
    if (!HupCrond()) vexo::Log(LOG_ERR, "%s (%d) Failed to hup crond", kUnit, 136);
    return 0;
}

int VEXOScheduleSet(PVEXOSCHEDULE pSchedule) {
    if (!pSchedule) {
        vexo::Log(LOG_ERR, "%s(%d): PVEXOSCHEDULE is NULL", "VEXOScheduleSet", 209);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        const VEXOSCHEDULE& s = *pSchedule;
        // The command is the line's key: without a terminator or a text it
        // would match lines it does not own.
        const bool commandOk = memchr(s.szCommand, '\0', sizeof s.szCommand) && s.szCommand[0];
        if (!(s.nWeekday & 0x7F) || !InRange(s.nStartHour, 0, 23) || !InRange(s.nEndHour, 0, 23) ||
            s.nEndHour < s.nStartHour || !InRange(s.nHourInterval, 0, 23) ||
            !InRange(s.nMinute, 0, 59) || !commandOk) {
            vexo::Log(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%s", "VEXOScheduleSet",
                      __LINE__, s.nStartHour, s.nMinute, s.nHourInterval, s.nEndHour,
                      commandOk ? s.szCommand : "");
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const std::string line = std::to_string(s.nMinute) + "\t" + HourField(s) + "\t*\t*\t" +
                                 WeekdayField(s.nWeekday) + "\troot\t" + s.szCommand;
        if (VEXOCrontabSetLine(s.szCommand, line.c_str()) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", "VEXOScheduleSet", 261);
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOScheduleGet(const char* szCommand, PVEXOSCHEDULE pSchedule) {
    if (!szCommand || !*szCommand || !pSchedule) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return ScheduleGet(szCommand, pSchedule);
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOScheduleRemove(const char* szCommand) {
    if (!szCommand || !*szCommand) return Fail(VLIB_ERR_BAD_PARAM);
    if (VEXOCrontabSetLine(szCommand, nullptr) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", "VEXOScheduleRemove", 177);
        return -1;
    }
    return 0;
}

int VEXOSysTouchNoRoot(void) {
    // What "touch" does: create the file when missing, else renew its times.
    vexo::UniqueFd fd(open(vexo::Path(SZF_NOROOT).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY,
                           0644));
    if (fd.get() < 0 || futimens(fd.get(), nullptr) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): cannot create %s", "VEXOSysTouchNoRoot", __LINE__, SZF_NOROOT);
        return Fail(VLIB_ERR_CREATE);
    }
    return 0;
}

}  // extern "C"
