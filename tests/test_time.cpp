// Date and time, the real-time clock request and the ntpdate settings.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "support/sandbox.h"
#include "vexo_time.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

// The process's time zone for one test.
class ScopedTz {
public:
    // The old TZ is kept so the destructor can restore it; tzset makes the local-time functions
    // see the new zone straight away.
    explicit ScopedTz(const char* tz) {
        if (const char* old = getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// Another process's hold on a lock file (flock is per open file, so a second
// descriptor conflicts with the library's own).
class HeldLock {
public:
    // Opens (creating if needed) the same lock file on its own descriptor and takes it exclusive
    // without blocking; closing in the destructor releases it.
    explicit HeldLock(const std::string& physical) : fd_(open(physical.c_str(), O_RDWR | O_CREAT, 0644)) {
        EXPECT_EQ(0, flock(fd_, LOCK_EX | LOCK_NB));
    }
    ~HeldLock() { close(fd_); }

private:
    int fd_;
};

// Fields are filled in the order year, month, day, hour, minute, second.
VEXOTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return VEXOTIME{y, mo, d, h, mi, s}; }

class TimeTest : public SandboxTest {
protected:
    // Each clock write appends one line to /.sim/rtc, so the line count tells how many writes
    // happened.
    std::vector<std::string> RtcLines() const { return SplitLines(sb.Read("/.sim/rtc")); }
    // Reads a key from the info file; a missing key or a failed read gives "<absent>".
    std::string Key(const char* key) const {
        char value[128] = "";
        return VLIBFileGetKeyValue(SZF_VEXO_INFO, key, value, sizeof value, 0) > 0 ? value : "<absent>";
    }
    // Every test starts in UTC so the expected clock bytes are plain UTC figures; a test may stack
    // another ScopedTz on top.
    ScopedTz tz_{"UTC0"};
};

// Feb 29 is taken only in leap years (2008, 2000; not 2007 or 2100); 1999 and 10000 are out of
// range, as are Apr 31, month 13, day 0, hour 24, minute 60 and second 60. A refusal sets
// VLIB_ERR_BAD_PARAM and writes no clock line.
TEST_F(TimeTest, SetRefusesDatesOutOfRangeAndChangesNothing) {
    struct Case {
        VEXOTIME t;
        bool ok;
    } cases[] = {
        {Make(2008, 2, 29), true},       {Make(2100, 2, 29), false}, {Make(2007, 2, 29), false},
        {Make(2000, 2, 29), true},       {Make(1999, 12, 31), false}, {Make(10000, 1, 1), false},
        {Make(2009, 4, 31), false},      {Make(2009, 13, 1), false}, {Make(2009, 1, 0), false},
        {Make(2009, 1, 1, 24), false},   {Make(2009, 1, 1, 0, 60), false},
        {Make(2009, 1, 1, 0, 0, 60), false}, {Make(2009, 12, 31, 23, 59, 59), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.t.year) + "-" + std::to_string(c.t.month) + "-" + std::to_string(c.t.day));
        VLIBErrSet(0);
        const size_t before = RtcLines().size();
        if (c.ok) {
            EXPECT_EQ(0, VEXOTimeSet(&c.t));
            EXPECT_EQ(before + 1, RtcLines().size());
        } else {
            EXPECT_EQ(-1, VEXOTimeSet(&c.t));
            EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
            EXPECT_EQ(before, RtcLines().size());
        }
    }
    EXPECT_EQ(-1, VEXOTimeSet(nullptr));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
}

TEST_F(TimeTest, SetWritesSystemTimeAndBcdClockInUtc) {
    VEXOTIME t = Make(2009, 6, 15, 13, 5, 9);  // a Monday
    ASSERT_EQ(0, VEXOTimeSet(&t));
    // The clock line gives second, minute, hour, weekday, day, month and two-digit year: 09 05 21
    // 01 15 06 09, where 13 h reads as "21" and Monday as "01".
    EXPECT_EQ(std::vector<std::string>{"09 05 21 01 15 06 09"}, RtcLines());
    VEXOTIME now = {};
    ASSERT_EQ(0, VEXOTimeGet(&now));
    EXPECT_EQ(2009, now.year);
    EXPECT_EQ(6, now.month);
    EXPECT_EQ(15, now.day);
    EXPECT_EQ(13, now.hour);
    EXPECT_EQ(5, now.minute);
}

// The hour byte holds the twelve-hour reading with 2 added to its tens digit after noon: 13 is 1
// pm, "01" becoming "21"; 12 is "32"; midnight is 12 am, "12".
TEST_F(TimeTest, ClockHoursOnTheTwelveHourDial) {
    const struct {
        int hour;
        const char* byte;
    } cases[] = {{0, "12"}, {1, "01"}, {11, "11"}, {12, "32"}, {13, "21"}, {23, "31"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        struct tm tm = {};
        tm.tm_year = 2010 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 7;
        tm.tm_hour = c.hour;
        tm.tm_min = 30;
        ASSERT_EQ(0, VEXOTimeSetRTC(timegm(&tm)));
        const std::string line = RtcLines().back();
        // In a clock line the minute sits at offset 3, the hour at 6 and the year at 18.
        EXPECT_EQ(c.byte, line.substr(6, 2));
        EXPECT_EQ("30", line.substr(3, 2));
        EXPECT_EQ("10", line.substr(18, 2));
    }
}

// CET-1 is one hour ahead of UTC, so 13:00 local goes to the clock as 12:00, hour byte "32",
// Thursday "04".
TEST_F(TimeTest, LocalTimeGoesToTheClockAsUtc) {
    ScopedTz cet("CET-1");
    VEXOTIME t = Make(2009, 1, 1, 13, 0, 0);  // 12:00 UTC
    ASSERT_EQ(0, VEXOTimeSet(&t));
    EXPECT_EQ("00 00 32 04 01 01 09", RtcLines().back());
    // Half past midnight local is still the previous day in UTC, so day, month and year all roll
    // back: 23:30 on 2008-12-31, a Wednesday, hour byte "31".
    VEXOTIME early = Make(2009, 1, 1, 0, 30, 0);  // 2008-12-31 23:30 UTC
    ASSERT_EQ(0, VEXOTimeSet(&early));
    EXPECT_EQ("00 30 31 03 31 12 08", RtcLines().back());
}

// The two-digit year is counted from 2000, and any earlier year is written as "00".
TEST_F(TimeTest, ClockYearBeforeTwoThousandIsZero) {
    ASSERT_EQ(0, VEXOTimeSetRTC(946684800));  // 2000-01-01 00:00 UTC
    ASSERT_EQ(0, VEXOTimeSetRTC(915148800));  // 1999-01-01
    const auto lines = RtcLines();
    EXPECT_EQ("00", lines[0].substr(18, 2));
    EXPECT_EQ("00", lines[1].substr(18, 2));
}

// Once the driver cannot be opened, the system time is still set and the call still succeeds, but
// no clock line appears; only a failing settimeofday fails the call, with VLIB_ERR_EXEC.
TEST_F(TimeTest, ClockFailuresOnlyFailWhatTheyMust) {
    sb.InjectFault("vexobios_open");
    VEXOTIME t = Make(2009, 6, 15, 13, 5, 9);
    EXPECT_EQ(0, VEXOTimeSet(&t));  // no driver: the system time still stands
    EXPECT_TRUE(RtcLines().empty());
    EXPECT_TRUE(sb.Exists("/.sim/clock_system"));

    sb.InjectFault("settimeofday");
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOTimeSet(&t));
    EXPECT_EQ(VLIB_ERR_EXEC, VLIBErrGet());
}

// Day numbers count whole days from 1970-01-01, so day 1 is 1970-01-02; 0 and negatives are
// refused, as is a null output.
TEST_F(TimeTest, DayNumbersRoundTripInEveryZoneAndSeason) {
    VEXOTIME d = {};
    ASSERT_EQ(0, VEXOTimeDayToDate(1, &d));
    EXPECT_EQ(1970, d.year);
    EXPECT_EQ(1, d.month);
    EXPECT_EQ(2, d.day);
    for (int bad : {0, -3}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOTimeDayToDate(bad, &d));
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    EXPECT_EQ(-1, VEXOTimeDayToDate(5, nullptr));

    // In UTC, zones with and without summer time, east and west of Greenwich, a date's day number
    // must equal its UTC seconds divided by 86400, and must convert back to the same date.
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                             "NZST-12NZDT,M9.5.0,M4.1.0/3", "HST10"}) {
        SCOPED_TRACE(zone);
        ScopedTz tz(zone);
        for (VEXOTIME date : {Make(2009, 1, 15), Make(2009, 7, 15), Make(2008, 2, 29), Make(2037, 12, 31)}) {
            struct tm tm = {};
            tm.tm_year = date.year - 1900;
            tm.tm_mon = date.month - 1;
            tm.tm_mday = date.day;
            int day = 0;
            ASSERT_EQ(0, VEXOTimeDateToDay(&day, &date));
            EXPECT_EQ(timegm(&tm) / 86400, day);
            VEXOTIME back = {};
            ASSERT_EQ(0, VEXOTimeDayToDate(day, &back));
            EXPECT_EQ(date.year, back.year);
            EXPECT_EQ(date.month, back.month);
            EXPECT_EQ(date.day, back.day);
        }
    }
}

// Zones whose offset today differs from the one they had on past days (the
// system's zone database): a day number still names its calendar date.
TEST_F(TimeTest, DayNumbersIgnoreTheOffsetsAZoneHadInThePast) {
    // The day number is built from UTC with timegm, and converting it back must give the same
    // calendar date whatever offset the zone had on that day.
    for (const char* zone : {"Australia/Lord_Howe", "Pacific/Kiritimati", "Pacific/Apia"}) {
        SCOPED_TRACE(zone);
        ScopedTz tz(zone);
        for (VEXOTIME date : {Make(1970, 1, 2), Make(1990, 6, 15), Make(1994, 12, 30), Make(2011, 12, 29),
                              Make(2011, 12, 31), Make(2012, 1, 1), Make(2024, 2, 29)}) {
            SCOPED_TRACE(std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
                         std::to_string(date.day));
            struct tm tm = {};
            tm.tm_year = date.year - 1900;
            tm.tm_mon = date.month - 1;
            tm.tm_mday = date.day;
            VEXOTIME back = {};
            ASSERT_EQ(0, VEXOTimeDayToDate(int(timegm(&tm) / 86400), &back));
            EXPECT_EQ(date.year, back.year);
            EXPECT_EQ(date.month, back.month);
            EXPECT_EQ(date.day, back.day);
        }
    }
}

TEST_F(TimeTest, NtpSettingsWriteTheCrontabLineAndKeys) {
    const struct {
        const char* period;
        const char* fields;
    } cases[] = {{"weekly", "0\t0\t*\t*\t0"},
                 {"monthly", "0\t0\t1\t*\t*"},
                 {"daily", "0\t0\t*\t*\t*"},
                 {"hourly", "0\t0\t*\t*\t*"}};
    // The crontab already holds a header and an unrelated entry; each set must leave them in place
    // and keep exactly one ntpdate line as the third.
    sb.Write("/etc/crontab", "#min\thour\tmday\tmonth\twday\twho\tcommand\n1\t2\t*\t*\t*\troot\t/bin/other\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        // Weekly runs on Sunday at midnight and monthly on the 1st; daily and hourly both give a
        // daily line. The trailing space after the server stands where the empty backup server
        // goes.
        VEXONTPCONF conf = {1, "", "time.example.net", ""};
        strcpy(conf.szPeriod, c.period);
        ASSERT_EQ(1, VEXONTPConfSet(&conf));
        const auto lines = SplitLines(sb.Read("/etc/crontab"));
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ("1\t2\t*\t*\t*\troot\t/bin/other", lines[1]);
        EXPECT_EQ(std::string(c.fields) + "\troot\t/usr/sbin/ntpdate -b time.example.net ", lines[2]);
        VEXONTPCONF back;
        // Filling the struct with 'x' first shows that the get writes every field, the empty
        // backup included.
        memset(&back, 'x', sizeof back);
        ASSERT_EQ(1, VEXONTPConfGet(&back));
        EXPECT_EQ(1, back.blRun);
        EXPECT_STREQ(c.period, back.szPeriod);
        EXPECT_STREQ("time.example.net", back.szServer);
        EXPECT_STREQ("", back.szServerBackup);
    }
    EXPECT_NE(std::string::npos, sb.Read(SZF_VEXO_INFO).find("run_ntpdate=\"yes\"\n"));

    // A null configuration switches synchronisation off: the ntpdate line goes, run_ntpdate
    // becomes "no" and the server is cleared, so a later get reports off with an empty server.
    ASSERT_EQ(1, VEXONTPConfSet(nullptr));
    EXPECT_EQ(2u, SplitLines(sb.Read("/etc/crontab")).size());
    EXPECT_EQ("no", Key("run_ntpdate"));
    EXPECT_NE(std::string::npos, sb.Read(SZF_VEXO_INFO).find("ntpdate_server=\"\"\n"));
    VEXONTPCONF off = {1, "x", "y", "z"};
    ASSERT_EQ(1, VEXONTPConfGet(&off));
    EXPECT_EQ(0, off.blRun);
    EXPECT_STREQ("", off.szServer);
    EXPECT_EQ(-1, VEXONTPConfGet(nullptr));
}

TEST_F(TimeTest, NtpServersAreHostNamesOrAddresses) {
    // Full-length names are not cut; an address goes as it is.
    sb.Write("/etc/crontab", "");
    // A 63-character host name is written whole, and an address as the backup server follows the
    // main one on the same line.
    VEXONTPCONF conf = {1, "daily", "", "192.0.2.123"};
    const std::string longName = std::string(59, 'a') + ".net";
    strcpy(conf.szServer, longName.c_str());
    ASSERT_EQ(1, VEXONTPConfSet(&conf));
    EXPECT_EQ("0\t0\t*\t*\t*\troot\t/usr/sbin/ntpdate -b " + longName + " 192.0.2.123",
              SplitLines(sb.Read("/etc/crontab")).back());
    EXPECT_EQ("192.0.2.123", Key("ntpdate_server_backup"));

    // Anything else is refused before anything changes, as main or backup
    // server, with synchronisation on or off.
    const std::string crontab = sb.Read("/etc/crontab");
    const std::string info = sb.Read(SZF_VEXO_INFO);
    const char* bad[] = {"-q",      "a\"b",   "$(reboot)", "`reboot`",  "a;reboot", "a b",       "a'b",
                         "a|b",     "a\tb",   "1.2.3.4 x", "a..b",      "-a.net",   "1.2.3.256", "a_b.net",
                         "a.net\n"};
    // Each bad name is tried as main and as backup server with synchronisation on and off, four
    // refusals per name, each with VLIB_ERR_BAD_PARAM and one "bad time server" syslog line: 15
    // names give 60 lines.
    for (const char* server : bad) {
        for (int run : {1, 0}) {
            for (bool backup : {false, true}) {
                SCOPED_TRACE(std::string(server) + (run ? " on" : " off") + (backup ? " backup" : ""));
                VEXONTPCONF c = {run, "daily", "time.example.net", ""};
                strcpy(backup ? c.szServerBackup : c.szServer, server);
                VLIBErrSet(0);
                EXPECT_EQ(-1, VEXONTPConfSet(&c));
                EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
            }
        }
    }
    // Not one of the refusals may have touched the crontab or the info file.
    EXPECT_EQ(crontab, sb.Read("/etc/crontab"));
    EXPECT_EQ(info, sb.Read(SZF_VEXO_INFO));
    size_t refusals = 0;
    for (const auto& line : sb.SyslogLines()) refusals += line.find("bad time server") != std::string::npos;
    EXPECT_EQ(std::size(bad) * 4, refusals);

    // Synchronisation on needs a server; off, none is needed.
    VEXONTPCONF none = {1, "daily", "", ""};
    EXPECT_EQ(-1, VEXONTPConfSet(&none));
    none.blRun = 0;
    EXPECT_EQ(1, VEXONTPConfSet(&none));
}

TEST_F(TimeTest, NtpFailuresKeepTheSettings) {
    sb.Write(SZF_VEXO_INFO, "run_ntpdate=\"no\"\n");
    {
        // While another descriptor holds the info file's lock, set returns -4 and get returns -1
        // with VLIB_ERR_LOCK.
        HeldLock held(sb.P("/tmp/lock/lock_vexoinfo"));
        VEXONTPCONF conf = {1, "daily", "s", ""};
        EXPECT_EQ(-4, VEXONTPConfSet(&conf));
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXONTPConfGet(&conf));
        EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
    }
    // A crontab that cannot be read or rewritten.
    sb.Mkdir("/etc/crontab");
    VEXONTPCONF conf = {1, "daily", "s", ""};
    EXPECT_EQ(-1, VEXONTPConfSet(&conf));
    EXPECT_EQ(-3, VEXONTPConfSet(nullptr));
    EXPECT_EQ("run_ntpdate=\"no\"\n", sb.Read(SZF_VEXO_INFO));
}

}  // namespace
