// Date and time, the board's real-time clock and the ntpdate schedule.
#include <strings.h>
#include <syslog.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "clock.h"
#include "vexo_internal.h"
#include "vexo_sys.h"
#include "vexo_time.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_valid.h"
#include "vexo_setcheck.h"

namespace {

constexpr const char* kKeyValueFormat = "%s=\"%s\"\n";

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

bool IsLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool ValidTime(const VEXOTIME& t) {
    return t.year >= 2000 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
           t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

unsigned char Bcd(int value) { return static_cast<unsigned char>((value / 10) << 4 | value % 10); }

// 12-hour clock with 0x20 added after noon: 0x12 midnight, 0x32 noon.
unsigned char RtcHour(int hour) {
    if (hour == 0) return 0x12;
    if (hour < 12) return Bcd(hour);
    if (hour == 12) return 0x32;
    return static_cast<unsigned char>(Bcd(hour - 12) + 0x20);
}

// A fixed-size text field of a caller's structure, read no further than
// its size even when the caller left it unterminated.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A time server goes into the crontab line, which crond hands to a shell,
// and into a key="value" line: only a host name or a dotted address, which
// need no quoting there. Empty where none is given.
bool IsServer(const std::string& server) { return server.empty() || BlVLIBIsServerName(server.c_str()); }

const char* ScheduleFields(const std::string& period) {
    if (period == "weekly") return "0\t0\t*\t*\t0";
    if (period == "monthly") return "0\t0\t1\t*\t*";
    return "0\t0\t*\t*\t*";
}

void ReadField(const char* key, char* field, int size) {
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, field, size, 0) <= 0) field[0] = '\0';
}

}  // namespace

namespace vexo {
namespace check {
bool NtpConf(const VEXONTPCONF& conf) {
    const bool run = conf.blRun == 1;
    const std::string period = Field(conf.szPeriod, sizeof conf.szPeriod);
    const std::string server = Field(conf.szServer, sizeof conf.szServer);
    const std::string backup = Field(conf.szServerBackup, sizeof conf.szServerBackup);
    // Checked whether synchronisation is on or off: the keys keep them.
    // The period is only compared, but it is stored too.
    const bool periodPlain = std::all_of(period.begin(), period.end(), [](char c) { return isalnum(c); });
    return IsServer(server) && IsServer(backup) && periodPlain && !(run && server.empty());
}
}  // namespace check
}  // namespace vexo

extern "C" {

int VEXOTimeGet(PVEXOTIME pTime) {
    if (!pTime) return Fail(VLIB_ERR_BAD_PARAM);
    const time_t now = vexo::plat::SystemTime();
    struct tm tm;
    if (now == time_t(-1) || !localtime_r(&now, &tm)) {
        vexo::Log(LOG_ERR, "%s(%d): cannot read the time", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_SYSCALL);
    }
    pTime->year = tm.tm_year + 1900;
    pTime->month = tm.tm_mon + 1;
    pTime->day = tm.tm_mday;
    pTime->hour = tm.tm_hour;
    pTime->minute = tm.tm_min;
    pTime->second = tm.tm_sec;
    return 0;
}

int VEXOTimeSet(PVEXOTIME pTime) {
    if (!pTime || !ValidTime(*pTime)) {
        vexo::Log(LOG_ERR, "%s(%d): bad parameter", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    struct tm tm = {};
    tm.tm_year = pTime->year - 1900;
    tm.tm_mon = pTime->month - 1;
    tm.tm_mday = pTime->day;
    tm.tm_hour = pTime->hour;
    tm.tm_min = pTime->minute;
    tm.tm_sec = pTime->second;
    tm.tm_isdst = -1;
    const time_t seconds = mktime(&tm);
    if (seconds == time_t(-1)) {
        vexo::Log(LOG_ERR, "%s(%d): mktime failed", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_EXEC);
    }
    if (vexo::plat::SetSystemTime(seconds) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): settimeofday failed", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_EXEC);
    }
    // The system time stands; a clock that cannot be written does not undo it.
    VEXOTimeSetRTC(seconds);
    return 0;
}

int VEXOTimeSetRTC(time_t tSeconds) {
    const time_t t = tSeconds ? tSeconds : vexo::plat::SystemTime();
    struct tm tm;
    if (t == time_t(-1) || !gmtime_r(&t, &tm)) {
        vexo::Log(LOG_ERR, "%s(%d): gmtime failed", __FUNCTION__, __LINE__);
        return -1;
    }
    int year = tm.tm_year + 1900 - 2000;
    if (year < 0) year = 0;
    const unsigned char bytes[vexo::plat::kRtcBytes] = {
        Bcd(tm.tm_sec), Bcd(tm.tm_min), RtcHour(tm.tm_hour), Bcd(tm.tm_wday),
        Bcd(tm.tm_mday), Bcd(tm.tm_mon + 1), Bcd(year % 100),
    };
    vexo::plat::WriteRtc(bytes);
    return 0;
}

int VEXOTimeDayToDate(int nDay, PVEXOTIME pTime) {
    if (nDay <= 0 || !pTime) return Fail(VLIB_ERR_BAD_PARAM);
    // The calendar date of the day number, computed on the calendar alone
    // (days from 1970-01-01, proleptic Gregorian): no zone's offset, today's
    // or a past one, moves it. The inverse of VEXOTimeDateToDay.
    const long long z = (long long)nDay + 719468;  // days from 0000-03-01
    const long long era = z / 146097;
    const long long doe = z - era * 146097;                                 // [0, 146096]
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);          // [0, 365]
    const long long mp = (5 * doy + 2) / 153;                               // [0, 11]
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    pTime->year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    pTime->month = int(month);
    pTime->day = int(day);
    return 0;
}

int VEXOTimeDateToDay(int* pnDay, PVEXOTIME pTime) {
    if (!pnDay || !pTime) return Fail(VLIB_ERR_BAD_PARAM);
    // Counted on the calendar alone: a local midnight shifted by daylight
    // saving would otherwise fall into the day before.
    struct tm tm = {};
    tm.tm_year = pTime->year - 1900;
    tm.tm_mon = pTime->month - 1;
    tm.tm_mday = pTime->day;
    const time_t midnight = timegm(&tm);
    *pnDay = int(midnight / 86400);
    return 0;
}

int VEXONTPConfGet(PVEXONTPCONF pConf) {
    if (!pConf) return -1;
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d): lock file failed", __FUNCTION__, __LINE__);
        return -1;
    }
    char run[64];
    pConf->blRun = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUN_NTPDATE, run, sizeof run, 0) > 0 &&
                   strcasecmp(run, "yes") == 0;
    ReadField(SZK_NTPDATE_PERIOD, pConf->szPeriod, sizeof pConf->szPeriod);
    ReadField(SZK_NTPDATE_SERVER, pConf->szServer, sizeof pConf->szServer);
    ReadField(SZK_NTPDATE_SERVER2, pConf->szServerBackup, sizeof pConf->szServerBackup);
    if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
    return 1;
}

int VEXONTPConfSet(PVEXONTPCONF pConf) {
    try {
        const bool run = pConf && pConf->blRun == 1;
        const std::string period = pConf ? Field(pConf->szPeriod, sizeof pConf->szPeriod) : "";
        const std::string server = pConf ? Field(pConf->szServer, sizeof pConf->szServer) : "";
        const std::string backup =
            pConf ? Field(pConf->szServerBackup, sizeof pConf->szServerBackup) : "";

        if (pConf && !vexo::check::NtpConf(*pConf)) {
            vexo::Log(LOG_ERR, "%s(%d): bad time server", __FUNCTION__, __LINE__);
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s(%d): lock file failed", __FUNCTION__, __LINE__);
            return -4;
        }
        if (run) {
            const std::string line = std::string(ScheduleFields(period)) + "\troot\t" + SZF_NTPDATE +
                                     " -b " + server + " " + backup;
            if (VEXOCrontabSetLine(SZF_NTPDATE, line.c_str()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): set crontab line failed", __FUNCTION__, __LINE__);
                return -1;
            }
        } else if (VEXOCrontabSetLine(SZF_NTPDATE, nullptr) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): remove crontab line failed", __FUNCTION__, __LINE__);
            return -3;
        }
        const std::string runValue = run ? "yes" : "no";
        const struct {
            const char* key;
            const std::string& value;
        } keys[] = {
            {SZK_RUN_NTPDATE, runValue},
            {SZK_NTPDATE_PERIOD, period},
            {SZK_NTPDATE_SERVER, server},
            {SZK_NTPDATE_SERVER2, backup},
        };
        for (const auto& k : keys) {
            if (VLIBFileSetKeyValue(SZF_VEXO_INFO, k.key, k.value.c_str(), kKeyValueFormat) < 0)
                vexo::Log(LOG_ERR, "%s(%d): set key value failed for %s", __FUNCTION__, __LINE__,
                          k.key);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
