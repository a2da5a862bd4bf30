// Configuration backup of the services and devices: each category's export,
// how its import weighs the file against the live settings and blOverwrite,
// and the refusal of a block with one bad value before anything is written.
// The settings setters run for real on the sandbox's files; the FTP start
// script is a fake whose calls show the switches.
#include <sys/file.h>

#include <cstring>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "simmount.h"
#include "sysbkp.h"
#include "vexo_log.h"
#include "vexo_sys.h"
#include "vexo_sysbackup.h"
#include "vlib_err.h"
#include "vlib_keys.h"

namespace {

using vexo::test::L;
using vexo::test::S;

// Fake start script. Its calls land in the tool log that FtpCalls reads.
const char kFtpScript[] = "/usr/vexo/etc/rc.d/S99ftpd.sh";
// Command of the USB backup schedule line that Schedule writes into the crontab.
const char kUSBBkp[] = "/usr/vexo/bin/vexousbbkp";

// Live settings for every test. runmysql is "YES" in capitals, maxshares is 2 and the share list
// is Docs.
const char kLive[] =
    "runftpd=\"yes\"\nftpport=\"21\"\nftpflowcontrol=\"no\"\nftpmaxuploadrate=\"0\"\nftpmaxdownloadrate=\"0\"\n"
    "ftpanonymouslogin=\"no\"\n"
    "addport=\"yes\"\nhttpport=\"8080\"\nrunphoto=\"yes\"\nalbumdefpublic=\"no\"\nrunweb=\"no\"\nrunmysql=\"YES\"\n"
    "maxshares=\"2\"\nusbbkpshares=\"Docs\"\nstandbytimer=\"20\"\n"
    "download_enabled=\"yes\"\ndownload_when=\"01:00-05:00\"\ndownload_order=\"user\"\ndownload_ul_rate=\"10\"\n"
    "download_dl_rate=\"20\"\ndownload_start_port=\"6881\"\ndownload_end_port=\"6889\"\n"
    "download_port_map_enabled=\"no\"\n";

class SvcTest : public vexo::test::SysbkpCategoryTest {
protected:
    void SetUp() override {
        SysbkpCategoryTest::SetUp();
        sb.Write(SZF_VEXO_INFO, kLive);
        // Defaults have photo, web and MySQL support, usbcopy set to "no" and no dcache key. The
        // exports for those last two write nothing.
        sb.Write(SZF_VEXO_INFO_DEFAULTS,
                 "supportphoto=\"yes\"\nsupportweb=\"Yes\"\nsupportmysql=\"yes\"\nusbcopy=\"no\"\n");
        sb.Write("/etc/crontab", "SHELL=/bin/sh\n");
        // Docs and Music are normal shares and usbshare1 is a USB share, which the share-list
        // import tells apart.
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n[Docs]\n\tpath=/volume1/Docs\n"
                                           "[Music]\n\tpath=/volume1/Music\n[usbshare1]\n\tpath=/volumeUSB1/usbshare\n");
        sb.Write(SZF_DOING_DEFAULT_FILE, "");  // no scheduler to tell
        sb.FakeTool(kFtpScript);
        vexo::test::InstallPs();
        // ftpd counts as running unless a test says otherwise.
        Running(true);
    }
    static constexpr const char* SZF_DOING_DEFAULT_FILE = "/tmp/doingdefault.chk";
    // Sets the process list that the installed ps fake reports.
    void Running(bool on) const { vexo::test::SetProcesses(on ? std::vector<std::string>{"ftpd"} : std::vector<std::string>{}); }
    // The last word of each tool call that names the FTP script; a call ending in "stop" gives
    // "stop".
    std::vector<std::string> FtpCalls() const {
        std::vector<std::string> out;
        for (const auto& c : sb.ToolCalls())
            if (c.find("S99ftpd.sh") != std::string::npos) out.push_back(c.substr(c.rfind(' ') + 1));
        return out;
    }
    // FTP block: state, port as a string, flow control, upload rate, download rate and anonymous
    // login.
    static std::string Ftp(int32_t state, const std::string& port, int32_t flow = 0, int32_t up = 0, int32_t down = 0,
                           int32_t anon = 0) {
        return L(state) + S(port) + L(flow) + L(up) + L(down) + L(anon);
    }
    // Download block in the export's layout: enabled, window, order, upload rate, download rate,
    // start port, end port and port mapping. Only the window, ports and upload rate vary.
    static std::string Download(const std::string& when, int32_t start, int32_t end, int32_t ul = 1) {
        return L(1) + S(when) + L(0) + L(ul) + L(2) + L(start) + L(end) + L(1);
    }
    void Schedule(int minute) const {
        VEXOSCHEDULE s;
        // Zeroes every field the test does not set.
        memset(&s, 0, sizeof s);
        // The weekday value, start and end hours and minute come back from the schedule export in
        // minute, start hour, end hour, weekday order.
        s.nWeekday = 127;
        s.nStartHour = 3;
        s.nEndHour = 3;
        s.nMinute = minute;
        snprintf(s.szCommand, sizeof s.szCommand, "%s", kUSBBkp);
        ASSERT_EQ(VEXOScheduleSet(&s), 0);
    }
};

// Every category's block, exported from the fixture's settings.
TEST_F(SvcTest, ExportsCarryTheLiveSettings) {
    // Installs a USB backup schedule at minute 30 before the exports are taken.
    Schedule(30);
    EXPECT_EQ(Export(VEXOSysbkpHDSleepTimeExport), Block(SYSBKP_ID_HDDSLEEP, L(20)));
    // runftpd "yes" gives state 1 and the port stays a string. kLive's flow, rate and anonymous
    // values of "no" and "0" all come out as 0.
    EXPECT_EQ(Export(VEXOSysbkpRunFtpdExport), Block(SYSBKP_ID_RUNFTPD, Ftp(1, "21")));
    EXPECT_EQ(Export(VEXOSysbkpUSBBkpScheduleExport),
              Block(SYSBKP_ID_USBBKP_SCHEDULE, L(1) + L(30) + L(3) + L(3) + L(127) + L(0)));
    // runphoto "yes" gives 1 and albumdefpublic "no" gives 0.
    EXPECT_EQ(Export(VEXOSysbkpPhotoExport), Block(SYSBKP_ID_RUNPHOTO, L(1) + L(0)));
    EXPECT_EQ(Export(VEXOSysbkpHttpPortExport), Block(SYSBKP_ID_HTTPPORT, S("yes") + S("8080")));
    EXPECT_EQ(Export(VEXOSysbkpWebExport), Block(SYSBKP_ID_RUNWEB, L(0)));
    // The capitalised "YES" still exports as 1.
    EXPECT_EQ(Export(VEXOSysbkpMySQLExport), Block(SYSBKP_ID_RUNMYSQL, L(1)));
    EXPECT_EQ(Export(VEXOSysbkpFetchoraExport),
              Block(SYSBKP_ID_FETCHORA, L(1) + S("01:00-05:00") + L(1) + L(10) + L(20) + L(6881) + L(6889) + L(0)));
    // Unsupported features write nothing at all.
    EXPECT_EQ(Export(VEXOSysbkpDCacheExport), "");
    EXPECT_EQ(Export(VEXOSysbkpUSBCopySetExport), "");
    // With the schedule line removed, the export writes 0 and five -1 values.
    VEXOScheduleRemove(kUSBBkp);
    EXPECT_EQ(Export(VEXOSysbkpUSBBkpScheduleExport),
              Block(SYSBKP_ID_USBBKP_SCHEDULE, L(0) + L(-1) + L(-1) + L(-1) + L(-1) + L(-1)));
}

// The share list is read whole, however many slots maxshares allows; an
// unreadable maxshares still fails the export.
TEST_F(SvcTest, ShareListExportReadsTheListWhole) {
    // A list of 1201 characters, longer than any small fixed buffer.
    const std::string longList = std::string(600, 'a') + "," + std::string(600, 'b');
    VEXOINFOSetKeyValue("usbbkpshares", longList.c_str());
    EXPECT_EQ(Export(VEXOSysbkpUSBBkpShareListExport), Block(SYSBKP_ID_USBBKP_SHARELIST, S(longList)));
    // An empty, negative or non-numeric maxshares fails the export even though the list itself
    // reads fine.
    for (const char* bad : {"", "-1", "x"}) {
        VEXOINFOSetKeyValue("maxshares", bad);
        EXPECT_EQ(Export(VEXOSysbkpUSBBkpShareListExport), "<failed>") << bad;
    }
    EXPECT_TRUE(EventSeen(SYSBKP_EVT_USBBKP_SHARELIST_EXPORT));
}

// Each category restores what was exported, with blOverwrite; without it
// only the share list and the download settings are applied.
TEST_F(SvcTest, CategoriesRestoredWithOverwriteKeptWithout) {
    Schedule(30);
    struct Cat {
        int (*exp)(int);
        int (*imp)(int, int, int);
    } cats[] = {
        {VEXOSysbkpHDSleepTimeExport, VEXOSysbkpHDSleepTimeImport},
        {VEXOSysbkpRunFtpdExport, VEXOSysbkpRunFtpdImport},
        {VEXOSysbkpUSBBkpScheduleExport, VEXOSysbkpUSBBkpScheduleImport},
        {VEXOSysbkpUSBBkpShareListExport, VEXOSysbkpUSBBkpShareListImport},
        {VEXOSysbkpPhotoExport, VEXOSysbkpPhotoImport},
        {VEXOSysbkpHttpPortExport, VEXOSysbkpHttpPortImport},
        {VEXOSysbkpWebExport, VEXOSysbkpWebImport},
        {VEXOSysbkpFetchoraExport, VEXOSysbkpFetchoraImport},
        {VEXOSysbkpMySQLExport, VEXOSysbkpMySQLImport},
    };
    std::vector<std::string> blocks;
    // All blocks are exported from kLive and the schedule at minute 30.
    for (const Cat& c : cats) blocks.push_back(Export(c.exp));
    // Saved so that the overwrite pass can compare against the exported values.
    const std::string exportedInfo = sb.Read(SZF_VEXO_INFO);
    const std::string exportedCron = sb.Read("/etc/crontab");
    // Every exported key differs here except maxshares.
    const std::string changed =
        "runftpd=\"no\"\nftpport=\"2121\"\nftpflowcontrol=\"yes\"\nftpmaxuploadrate=\"5\"\nftpmaxdownloadrate=\"6\"\n"
        "ftpanonymouslogin=\"yes\"\naddport=\"no\"\nhttpport=\"81\"\nrunphoto=\"no\"\nalbumdefpublic=\"yes\"\n"
        "runweb=\"yes\"\nrunmysql=\"no\"\nmaxshares=\"2\"\nusbbkpshares=\"Music\"\nstandbytimer=\"60\"\n"
        "download_enabled=\"no\"\ndownload_when=\"02:00-03:00\"\ndownload_order=\"request\"\n"
        "download_ul_rate=\"1\"\ndownload_dl_rate=\"2\"\ndownload_start_port=\"7000\"\ndownload_end_port=\"7001\"\n"
        "download_port_map_enabled=\"yes\"\n";
    for (int overwrite : {0, 1}) {
        SCOPED_TRACE(overwrite);
        // Each pass starts from the changed settings, with ftpd stopped and no schedule line.
        sb.Write(SZF_VEXO_INFO, changed);
        Running(false);
        VEXOScheduleRemove(kUSBBkp);
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(Import(cats[i].imp, blocks[i].substr(12), overwrite), 0) << i << "\n" << Syslog();
        for (const char* k : {"standbytimer", "runftpd", "ftpport", "ftpflowcontrol", "ftpmaxuploadrate",
                              "ftpanonymouslogin", "addport", "httpport", "runphoto", "albumdefpublic", "runweb"}) {
            char want[64] = "", was[64] = "";
            VLIBFileGetKeyValue(SZF_VEXO_INFO, k, want, sizeof want, 0);
            // Writes the expected settings to a file and reads them back with the same parser, so
            // only the values are compared.
            sb.Write("/tmp/exported.conf", overwrite ? exportedInfo : changed);
            VLIBFileGetKeyValue("/tmp/exported.conf", k, was, sizeof was, 0);
            EXPECT_STREQ(want, was) << k;
        }
        // The database flag is compared without regard to case: "YES" is kept as the file had it.
        EXPECT_EQ(Key("runmysql"), overwrite ? "yes" : "no");
        // The share list and the download settings are applied with either overwrite value.
        EXPECT_EQ(Key("usbbkpshares"), "Docs");
        EXPECT_EQ(Key("download_when"), "01:00-05:00");
        EXPECT_EQ(Key("download_start_port"), "6881");
        // The schedule line returns only with overwrite. Without it, the crontab stays at the
        // fixture's first line.
        EXPECT_EQ(sb.Read("/etc/crontab"), overwrite ? exportedCron : "SHELL=/bin/sh\n");
    }
}

TEST_F(SvcTest, FtpDecisionRows) {
    struct Case {
        const char* what;
        bool running;
        std::string block;
        std::vector<std::string> calls;
        const char* port;
    } cases[] = {
        {"unchanged and running: nothing", true, Ftp(1, "21"), {}, "21"},
        {"unchanged, state 0: disabled", true, Ftp(0, "21"), {"stop"}, "21"},
        {"changed port, state 1: set, disabled, enabled", true, Ftp(1, "2121"), {"stop", "start"}, "2121"},
        {"changed, state 0, not running: set and disabled once", false, Ftp(0, "2121"), {"stop"}, "2121"},
        {"unchanged, state 1, not running: enabled", false, Ftp(1, "21"), {"start"}, "21"},
    };
    // Each row starts from kLive, an empty tool log and its own running state. The switches seen
    // are the calls' last words, in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sb.Write(SZF_VEXO_INFO, kLive);
        sb.Write("/.sim/tools.log", "");
        Running(c.running);
        EXPECT_EQ(Import(VEXOSysbkpRunFtpdImport, c.block, 1), 0) << Syslog();
        EXPECT_EQ(FtpCalls(), c.calls);
        EXPECT_EQ(Key("ftpport"), c.port);
    }
    // Without blOverwrite nothing is written or switched.
    sb.Write(SZF_VEXO_INFO, kLive);
    sb.Write("/.sim/tools.log", "");
    // The block changes both state and port, yet with overwrite 0 nothing is called or written.
    EXPECT_EQ(Import(VEXOSysbkpRunFtpdImport, Ftp(0, "2121"), 0), 0);
    EXPECT_TRUE(FtpCalls().empty());
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), kLive);
}

TEST_F(SvcTest, ShareListKeepsNormalSharesInTheFilesSpelling) {
    struct Case {
        const char* list;
        const char* kept;
    } cases[] = {
        {"docs,,Music,nosuch", "docs,Music"},
        {"usbshare1", ""},
        {"", ""},
    };
    for (int overwrite : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.list);
            // The same result is expected with and without overwrite.
            EXPECT_EQ(Import(VEXOSysbkpUSBBkpShareListImport, S(c.list), overwrite), 0);
            EXPECT_EQ(Key("usbbkpshares"), c.kept);
        }
    }
}

TEST_F(SvcTest, ShareListWriteWaitsForTheSettingsLockAndFailsRatherThanLoseIt) {
    sb.Mkdir("/tmp/lock");
    // Holds the settings lock exclusively until Stop.
    vexo::test::LockHolder holder(sb.P("/tmp/lock/lock_vexoinfo"), LOCK_EX);
    ASSERT_TRUE(holder.Locked());
    const std::string before = sb.Read(SZF_VEXO_INFO);
    // The import fails instead of writing without the lock, and the settings file is unchanged.
    EXPECT_EQ(Import(VEXOSysbkpUSBBkpShareListImport, S("Music"), 1), -1);
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), before);
    EXPECT_TRUE(EventSeen(SYSBKP_EVT_USBBKP_SHARELIST_IMPORT));
    holder.Stop();
    // After the lock is released, the same import succeeds.
    EXPECT_EQ(Import(VEXOSysbkpUSBBkpShareListImport, S("Music"), 1), 0);
    EXPECT_EQ(Key("usbbkpshares"), "Music");
}

TEST_F(SvcTest, ScheduleOffRemovesTheLineOnlyWithOverwrite) {
    Schedule(15);
    // The crontab holding the minute-15 schedule line.
    const std::string with = sb.Read("/etc/crontab");
    const std::string off = L(0) + L(-1) + L(-1) + L(-1) + L(-1) + L(-1);
    // Without overwrite, an "off" block leaves the existing line.
    EXPECT_EQ(Import(VEXOSysbkpUSBBkpScheduleImport, off, 0), 0);
    EXPECT_EQ(sb.Read("/etc/crontab"), with);
    // With overwrite, the line is removed and the crontab is back to its first line.
    EXPECT_EQ(Import(VEXOSysbkpUSBBkpScheduleImport, off, 1), 0);
    EXPECT_EQ(sb.Read("/etc/crontab"), "SHELL=/bin/sh\n");
    // Out-of-range values: the schedule setter refuses them and the import fails.
    EXPECT_EQ(Import(VEXOSysbkpUSBBkpScheduleImport, L(1) + L(75) + L(3) + L(3) + L(127) + L(0), 1), -1);
    // Start hour 30.
    EXPECT_EQ(Import(VEXOSysbkpUSBBkpScheduleImport, L(1) + L(0) + L(30) + L(3) + L(127) + L(0), 1), -1);
    EXPECT_EQ(sb.Read("/etc/crontab"), "SHELL=/bin/sh\n");
    EXPECT_TRUE(EventSeen(SYSBKP_EVT_USBBKP_SCHEDULE_IMPORT));
}

TEST_F(SvcTest, HttpImportNeedsTheLiveAddport) {
    // The live file has no addport key.
    sb.Write(SZF_VEXO_INFO, "httpport=\"8080\"\n");
    EXPECT_EQ(Import(VEXOSysbkpHttpPortImport, S("yes") + S("81"), 1), -1);
    // The import fails before writing, with this log line.
    EXPECT_TRUE(SyslogHas("fail to get current httpport config"));
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), "httpport=\"8080\"\n");
    // Only an exact "yes" turns the extra port on.
    sb.Write(SZF_VEXO_INFO, kLive);
    // "Yes" with a capital letter turns the extra port off, while the port itself is still
    // written.
    EXPECT_EQ(Import(VEXOSysbkpHttpPortImport, S("Yes") + S("81"), 1), 0);
    EXPECT_EQ(Key("addport"), "no");
    EXPECT_EQ(Key("httpport"), "81");
}

TEST_F(SvcTest, LiveMysqlYesInCapitalsWithFileValue1WritesNothing) {
    // File value 1 matches the live "YES" without regard to case, so nothing is rewritten.
    EXPECT_EQ(Import(VEXOSysbkpMySQLImport, L(1), 1), 0);
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), kLive);
}

// One bad value refuses the whole block: -1, the import event, one log
// line, no setter run and the settings file byte for byte as it was.
TEST_F(SvcTest, BadValuesRefusedWithNothingWritten) {
    // A valid download block. Importing it first is what creates the event log.
    const std::string okDl = Download("01:00-05:00", 6881, 6889);
    struct Case {
        const char* what;
        int (*fn)(int, int, int);
        std::string payload;
        uint32_t event;
    } cases[] = {
        {"FTP port 99999", VEXOSysbkpRunFtpdImport, Ftp(1, "99999"), SYSBKP_EVT_RUNFTPD_IMPORT},
        {"FTP port with a shell word", VEXOSysbkpRunFtpdImport, Ftp(1, "21;x"), SYSBKP_EVT_RUNFTPD_IMPORT},
        {"FTP port 0", VEXOSysbkpRunFtpdImport, Ftp(1, "0"), SYSBKP_EVT_RUNFTPD_IMPORT},
        {"FTP negative rate", VEXOSysbkpRunFtpdImport, Ftp(1, "2121", 1, -5), SYSBKP_EVT_RUNFTPD_IMPORT},
        {"FTP flag 2", VEXOSysbkpRunFtpdImport, Ftp(1, "2121", 2), SYSBKP_EVT_RUNFTPD_IMPORT},
        {"empty HTTP port", VEXOSysbkpHttpPortImport, S("yes") + S(""), SYSBKP_EVT_HTTPPORT_IMPORT},
        {"HTTP port 65536", VEXOSysbkpHttpPortImport, S("yes") + S("65536"), SYSBKP_EVT_HTTPPORT_IMPORT},
        {"window 25:00-01:00", VEXOSysbkpFetchoraImport, Download("25:00-01:00", 6881, 6889),
         SYSBKP_EVT_FETCHORA_IMPORT},
        {"window with a quote", VEXOSysbkpFetchoraImport, Download("01:00\"05:00", 6881, 6889),
         SYSBKP_EVT_FETCHORA_IMPORT},
        {"start port above end", VEXOSysbkpFetchoraImport, Download("01:00-05:00", 7000, 6000),
         SYSBKP_EVT_FETCHORA_IMPORT},
        {"port 0", VEXOSysbkpFetchoraImport, Download("01:00-05:00", 0, 6000), SYSBKP_EVT_FETCHORA_IMPORT},
        {"negative rate", VEXOSysbkpFetchoraImport, Download("01:00-05:00", 6881, 6889, -1),
         SYSBKP_EVT_FETCHORA_IMPORT},
        {"photo flag 7", VEXOSysbkpPhotoImport, L(7) + L(0), SYSBKP_EVT_RUNPHOTO_IMPORT},
        {"web flag -1", VEXOSysbkpWebImport, L(-1), SYSBKP_EVT_RUNWEB_IMPORT},
        {"mysql flag 2", VEXOSysbkpMySQLImport, L(2), SYSBKP_EVT_RUNMYSQL_IMPORT},
    };
    ASSERT_EQ(Import(VEXOSysbkpFetchoraImport, okDl, 1), 0) << Syslog();  // the event log exists from here
    // One more event is logged before the loop, and each case must then add exactly one.
    VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, SYSBKP_EVT_IMPORT_KEEP, "", "", "", "");
    // Restores kLive, which the valid download import changed.
    sb.Write(SZF_VEXO_INFO, kLive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the tool log, the syslog and the error, and counts the events, so each case is
        // judged on its own.
        sb.Write("/.sim/tools.log", "");
        sb.Write("/var/log/syslog.sim", "");
        VLIBErrSet(0);
        const size_t events = Events().size();
        EXPECT_EQ(Import(c.fn, c.payload, 1), -1);
        // The refusal also sets the library error code.
        EXPECT_EQ(VLIBErrGet(), 0x0D00);
        EXPECT_EQ(sb.Read(SZF_VEXO_INFO), kLive);
        EXPECT_TRUE(sb.ToolCalls().empty());
        // Exactly one syslog line per refusal.
        EXPECT_EQ(sb.SyslogLines().size(), 1u) << Syslog();
        ASSERT_EQ(Events().size(), events + 1);
        EXPECT_EQ(Events().back(), c.event);
    }
}

}  // namespace
