// Configuration backup of the system settings: what each category exports
// and how its import weighs the file against the live settings and
// blOverwrite. Imports are fed payloads built with the format functions;
// the settings modules run for real on the sandbox's files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sandbox.h"
#include "sysbkp.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_sysbackup.h"
#include "vlib_err.h"
#include "vlib_file.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;
namespace fmt = vexo::sysbkp;

// The attribute lets this file link whether or not a definition of VEXOSetRCPowerConfig exists;
// when none does, the name compares equal to null, and the power recovery test uses that to pick
// which outcome to expect.
extern "C" int VEXOSetRCPowerConfig(int value) __attribute__((weak));

namespace {

using SysbkpSysTest = vexo::test::SysbkpCategoryTest;
using vexo::test::S;
using vexo::test::L;

// ---- Time and NTP ------------------------------------------------------------------

class TimeTest : public SysbkpSysTest {
protected:
    // Lays out two zones plus the tztable that maps their names, a clock file on Tokyo with
    // UTC=false, and an empty crontab so an NTP write has a file to rewrite.
    void SetUp() override {
        SysbkpSysTest::SetUp();
        sb.Write("/usr/share/zoneinfo/Timezone/Berlin", "TZif-berlin");
        sb.Write("/usr/share/zoneinfo/Timezone/Tokyo", "TZif-tokyo");
        sb.Write("/usr/share/zoneinfo/Timezone/tztable", "Berlin=\"Berlin\"\nTokyo=\"Tokyo\"\n");
        sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n");
        sb.Write("/etc/crontab", "");
    }
    // Live settings the import is weighed against: zone Tokyo, period daily, server old.example
    // and an empty backup, with the NTP run flag set by ntpOn; the tests read these keys back to
    // tell whether the import wrote.
    void Live(bool ntpOn) const {
        sb.Write(SZF_VEXO_INFO, std::string("timezone=\"Tokyo\"\nrun_ntpdate=\"") + (ntpOn ? "yes" : "no") +
                                    "\"\nntpdate_period=\"daily\"\nntpdate_server=\"old.example\"\n"
                                    "ntpdate_server_backup=\"\"\n");
    }
    // Payload in the order the time block carries it: clock stamp string, NTP run flag, period,
    // main server, backup server, zone name, then the trailing long (in the first test, 1 ends up
    // as UTC="true" in the clock file once the zone is written).
    static std::string Payload(const std::string& server, const std::string& zone, int32_t daylight) {
        return S("2024/01/02 03:04:05") + L(1) + S("weekly") + S(server) + S("") + S(zone) + L(daylight);
    }
};

// With keep (0) the NTP part is taken only while live NTP is off, and the zone never is; with
// overwrite both are taken. For example, live on with keep leaves server old.example, period daily
// and zone Tokyo.
TEST_F(TimeTest, NtpFollowsLiveFlagAndOverwriteZoneOnlyWithOverwrite) {
    struct Case {
        const char* name;
        bool liveOn;
        int overwrite;
        bool ntpWritten;
        bool zoneWritten;
    } cases[] = {
        {"ntp off, keep: NTP filled in, zone kept", false, 0, true, false},
        {"ntp on, keep: nothing", true, 0, false, false},
        {"ntp on, overwrite: both", true, 1, true, true},
        {"ntp off, overwrite: both", false, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Live(c.liveOn);
        // The clock file is reset every round so the UTC check reflects this case alone and not a
        // zone written by the previous one.
        sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n");
        EXPECT_EQ(Import(VEXOSysbkpTimeImport, Payload("new.example", "Berlin", 1), c.overwrite), 0);
        EXPECT_EQ(Key("ntpdate_server"), c.ntpWritten ? "new.example" : "old.example");
        EXPECT_EQ(Key("ntpdate_period"), c.ntpWritten ? "weekly" : "daily");
        EXPECT_EQ(Key("timezone"), c.zoneWritten ? "Berlin" : "Tokyo");
        // The payload's trailing long is 1, so a written zone turns UTC to "true"; a kept zone
        // leaves the "false" written just above.
        EXPECT_EQ(Key("UTC", "/etc/sysconfig/clock"), c.zoneWritten ? "true" : "false");
    }
}

// Live NTP already equals the file's (weekly, same.example), so the NTP part must be skipped; the
// crontab turned into a directory proves it, since any NTP write there would make the import fail
// instead of returning 0.
TEST_F(TimeTest, EqualNtpWritesNothingButAZoneNameAloneStillSetsTheZone) {
    sb.Write(SZF_VEXO_INFO,
             "timezone=\"Tokyo\"\nrun_ntpdate=\"yes\"\nntpdate_period=\"weekly\"\n"
             "ntpdate_server=\"same.example\"\nntpdate_server_backup=\"\"\n");
    // A crontab that cannot be rewritten: any NTP write would fail the import.
    unlink(sb.P("/etc/crontab").c_str());
    sb.Mkdir("/etc/crontab");
    EXPECT_EQ(Import(VEXOSysbkpTimeImport, Payload("same.example", "Berlin", 0), 1), 0);
    EXPECT_EQ(Key("timezone"), "Berlin");
}

TEST_F(TimeTest, ExportRoundTripsThroughImport) {
    sb.Write(SZF_VEXO_INFO,
             "timezone=\"Berlin\"\nrun_ntpdate=\"yes\"\nntpdate_period=\"monthly\"\n"
             "ntpdate_server=\"a.example\"\nntpdate_server_backup=\"b.example\"\n");
    sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Berlin\nUTC=true\nARC=false\n");
    const std::string block = Export(VEXOSysbkpTimeExport);
    // A block starts with a 12-byte header; the word at offset 0 is the category id and the word
    // at offset 8 the payload size, so anything shorter holds no payload.
    ASSERT_GT(block.size(), 12u);
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    EXPECT_EQ(fmt::GetWord(p), SYSBKP_ID_TIME);
    EXPECT_EQ(fmt::GetWord(p + 8), block.size() - 12);
    std::string stamp;
    size_t used = 0;
    // The payload opens with the clock stamp; used receives how many bytes it took, so everything
    // after 12 + used is the settings part.
    ASSERT_EQ(fmt::DecodeString(p + 12, block.size() - 12, &stamp, &used), fmt::kDecodeOk);
    // 19 characters, the length of a stamp such as "2024/01/02 03:04:05".
    EXPECT_EQ(stamp.size(), 19u);
    // run_ntpdate "yes" exports as 1, and UTC=true in the clock file exports as the trailing 1.
    EXPECT_EQ(block.substr(12 + used),
              L(1) + S("monthly") + S("a.example") + S("b.example") + S("Berlin") + L(1));

    // The live settings are moved away from the exported ones (Tokyo, daily, old.example) so the
    // import has something to change; substr(12) drops the header, leaving what the import
    // functions take.
    Live(true);
    sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n");
    EXPECT_EQ(Import(VEXOSysbkpTimeImport, block.substr(12), 1), 0);
    EXPECT_EQ(Key("ntpdate_server"), "a.example");
    EXPECT_EQ(Key("ntpdate_server_backup"), "b.example");
    EXPECT_EQ(Key("timezone"), "Berlin");
}

// A 64-character server is refused with a syslog line, and a payload cut off after the run flag is
// refused too; both leave the info file identical byte for byte.
TEST_F(TimeTest, OversizedNtpTextOrShortPayloadFailsWithoutChange) {
    Live(false);
    const std::string before = sb.Read(SZF_VEXO_INFO);
    EXPECT_EQ(Import(VEXOSysbkpTimeImport, Payload(std::string(64, 's'), "Berlin", 0), 1), -1);
    EXPECT_TRUE(SyslogHas("NTP setting too long"));
    EXPECT_EQ(Import(VEXOSysbkpTimeImport, S("2024/01/02 03:04:05") + L(1), 1), -1);
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), before);
}

// ---- Host name ---------------------------------------------------------------------

TEST_F(SysbkpSysTest, HostnameExportAndOverwriteOnly) {
    // The host name block holds a single string; with keep (0) the import leaves the host name as
    // it is even though the file names another one.
    sb.Write("/.sim/hostname", "nas1");
    EXPECT_EQ(Export(VEXOSysbkpHostnameExport), Block(SYSBKP_ID_HOSTNAME, S("nas1")));
    EXPECT_EQ(Import(VEXOSysbkpHostnameImport, S("nas2"), 0), 0);
    EXPECT_EQ(sb.Read("/.sim/hostname"), "nas1");
}

// ---- Event mail --------------------------------------------------------------------

TEST_F(SysbkpSysTest, MailAppliedOnlyOntoAnEmptyOrDifferingSetting) {
    // Mail is taken with keep only while both the live server and the first recipient are empty,
    // and with overwrite only when the server or the first recipient differs; a differing second
    // recipient alone does not count, as the fourth case shows.
    struct Case {
        const char* name;
        const char* liveSmtp;
        const char* liveMail1;
        int overwrite;
        const char* fileMail2;
        bool applied;
    } cases[] = {
        {"empty appliance, keep", "", "", 0, "c@x", true},
        {"smtp set, keep", "mx.old", "", 0, "c@x", false},
        {"first recipient set, keep", "", "a@old", 0, "c@x", false},
        {"same server and recipient, overwrite", "mx.new", "a@new", 1, "other@x", false},
        {"differing server, overwrite", "mx.old", "a@new", 1, "c@x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sb.Write(SZF_VEXO_INFO, std::string("eventsmtp=\"") + c.liveSmtp + "\"\neventmail1=\"" + c.liveMail1 +
                                    "\"\neventmail2=\"b@old\"\neventuser=\"u\"\neventpass=\"p\"\n");
        // The payload holds server, first recipient, second recipient and the test flag; any flag
        // other than 0 (5 here) is written as eventtest "on".
        EXPECT_EQ(Import(VEXOSysbkpMailImport, S("mx.new") + S("a@new") + S(c.fileMail2) + L(5), c.overwrite),
                  0);
        EXPECT_EQ(Key("eventmail2"), c.applied ? c.fileMail2 : "b@old");
        EXPECT_EQ(Key("eventtest"), c.applied ? "on" : "<absent>");
        if (c.applied) {
            EXPECT_EQ(Key("eventsmtp"), "mx.new");
            // Only the server, recipients and test flag come from the file; user and password keep
            // their live values.
            EXPECT_EQ(Key("eventuser"), "u");  // account fields stay
            EXPECT_EQ(Key("eventpass"), "p");
        }
    }
    // Test flag 0 is written as "off"; no test mail is sent.
    sb.Write(SZF_VEXO_INFO, "");
    EXPECT_EQ(Import(VEXOSysbkpMailImport, S("mx") + S("a@x") + S("") + L(0), 1), 0);
    EXPECT_EQ(Key("eventtest"), "off");
}

TEST_F(SysbkpSysTest, MailExport) {
    // The live eventtest "yes" is exported as the long 1 after the three strings.
    sb.Write(SZF_VEXO_INFO, "eventsmtp=\"mx\"\neventmail1=\"a@x\"\neventmail2=\"\"\neventtest=\"yes\"\n");
    EXPECT_EQ(Export(VEXOSysbkpMailExport), Block(SYSBKP_ID_MAIL, S("mx") + S("a@x") + S("") + L(1)));
}

// ---- Power recovery ----------------------------------------------------------------

TEST_F(SysbkpSysTest, PowerRecoveryOnlyExactYesMeansOn) {
    // The defaults declare support and /dev/vexobios exists; without these the category exports
    // and imports nothing, as the next test shows.
    sb.Write(SZF_VEXO_INFO_DEFAULTS, "supportrcpower=\"yes\"\n");
    sb.Write("/dev/vexobios", "");
    sb.Write(SZF_VEXO_INFO, "enableRCPower=\"no\"\n");
    EXPECT_EQ(Export(VEXOSysbkpRCPowerExport), Block(SYSBKP_ID_RCPOWER, S("no")));

    // Equal, or not overwriting: nothing sent.
    EXPECT_EQ(Import(VEXOSysbkpRCPowerImport, S("no"), 1), 0);
    EXPECT_EQ(Import(VEXOSysbkpRCPowerImport, S("yes"), 0), 0);
    EXPECT_FALSE(sb.Exists("/.sim/bios_control"));

    // "Yes" is not the exact "yes", so it counts as off: it still differs from the live "no"
    // string and goes to the BIOS as a single line carrying 0, while enableRCPower stays "no".
    const int r = Import(VEXOSysbkpRCPowerImport, S("Yes"), 1);
    EXPECT_EQ(SplitLines(sb.Read("/.sim/bios_control")), std::vector<std::string>{"5600 0 "});
    // When the configuration call exists the import succeeds; when it does not, the import returns
    // -1 and logs why.
    if (VEXOSetRCPowerConfig) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Key("enableRCPower"), "no");
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(SyslogHas("Failed to call VEXOSetRCPowerConfig to set Power Recovery Config"));
    }
}

// With no support keys in the defaults, both exports are empty and both imports return 0 without
// calling a tool or touching MTUValue.
TEST_F(SysbkpSysTest, UnsupportedMtuAndPowerRecoveryWriteAndReadNothing) {
    sb.Write(SZF_VEXO_INFO, "enableRCPower=\"yes\"\nMTUValue=\"9000\"\n");
    EXPECT_EQ(Export(VEXOSysbkpMTUExport), "");
    EXPECT_EQ(Export(VEXOSysbkpRCPowerExport), "");
    EXPECT_EQ(Import(VEXOSysbkpMTUImport, S("1500"), 1), 0);
    EXPECT_EQ(Import(VEXOSysbkpRCPowerImport, S("no"), 1), 0);
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(Key("MTUValue"), "9000");
}

// ---- MTU ---------------------------------------------------------------------------

TEST_F(SysbkpSysTest, MtuExportAndImport) {
    // Support given as upper-case "YES" is still accepted; the MTU is read from the simulated
    // interface and ifconfig only records its calls.
    sb.Write(SZF_VEXO_INFO_DEFAULTS, "supportMTU=\"YES\"\n");
    sb.Write("/.sim/netif", "eth0.speed=1000\neth0.mtu=1500\n");
    sb.FakeTool("/sbin/ifconfig");
    EXPECT_EQ(Export(VEXOSysbkpMTUExport), Block(SYSBKP_ID_MTU, S("1500")));
    // The first import equals the live 1500 and the second differs without overwrite, so neither
    // may call ifconfig; only the third, differing with overwrite, does, and it also stores
    // MTUValue.
    EXPECT_EQ(Import(VEXOSysbkpMTUImport, S("1500"), 1), 0);
    EXPECT_EQ(Import(VEXOSysbkpMTUImport, S("9000"), 0), 0);
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(Import(VEXOSysbkpMTUImport, S("9000"), 1), 0);
    EXPECT_EQ(sb.ToolCalls(), std::vector<std::string>{"/sbin/ifconfig eth0 mtu 9000"});
    EXPECT_EQ(Key("MTUValue"), "9000");

    // Once reading the interface fails, the export fails too (its result is the fixture's failure
    // marker) and the cause goes to syslog.
    sb.InjectFault("netif.mtu");
    EXPECT_EQ(Export(VEXOSysbkpMTUExport), "<failed>");
    EXPECT_TRUE(SyslogHas("get MTU setting failed"));
}

// ---- PPPoE -------------------------------------------------------------------------

class PPPoETest : public SysbkpSysTest {
protected:
    // Every PPPoE test starts unconfigured: pppoe.conf names only the interface and pap-secrets is
    // empty with mode 0600. The adsl tools only record calls, grep runs the real one, and ps lists
    // no process.
    void SetUp() override {
        SysbkpSysTest::SetUp();
        sb.Mkdir("/etc/ppp");
        sb.Write("/etc/ppp/pppoe.conf", "ETH=eth0\n");
        sb.Write("/etc/ppp/pap-secrets", "", 0600);
        sb.FakeTool("/usr/sbin/adsl-start");
        sb.FakeTool("/usr/sbin/adsl-stop");
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        Running("");
    }
    // Scripts ps to print one process line for command, or nothing when command is empty, so the
    // import can tell whether a connection is up.
    void Running(const std::string& command) const {
        sb.Write("/.sim/ps.out", command.empty() ? "" : "100 ?  S   0:00 " + command + "\n");
        sb.ScriptTool("/bin/ps", "cat " + vexo::ShellWord(sb.P("/.sim/ps.out")));
    }
};

// While adsl-connect is running, the import keeps the live account even with overwrite and a
// different user: pap-secrets is unchanged and no adsl tool is called.
TEST_F(PPPoETest, ConnectedStaysEvenWhenOverwritingAnotherUser) {
    sb.Write(SZF_VEXO_INFO, "pppoe_enable=\"yes\"\n");
    sb.Write("/etc/ppp/pppoe.conf", "USER=live\n");
    sb.Write("/etc/ppp/pap-secrets", "live\t*\tlivepw\n", 0600);
    Running("/usr/sbin/adsl-connect");
    // The PPPoE payload is the enabled state as a long, then the user, then the password.
    EXPECT_EQ(Import(VEXOSysbkpPPPoEImport, L(1) + S("other") + S("otherpw"), 1), 0);
    EXPECT_EQ(sb.Read("/etc/ppp/pap-secrets"), "live\t*\tlivepw\n");
    for (const auto& c : sb.ToolCalls()) EXPECT_EQ(c.find("adsl"), std::string::npos) << c;
}

// A 40-character password is cut to 31 characters: the secrets hold 31 p's but never 32. The
// password must also never reach syslog.
TEST_F(PPPoETest, UnconfiguredTakesTheFileAccountCutToFit) {
    const std::string longPw(40, 'p');
    EXPECT_EQ(Import(VEXOSysbkpPPPoEImport, L(0) + S("user1") + S(longPw), 0), 0);
    const std::string secrets = sb.Read("/etc/ppp/pap-secrets");
    EXPECT_NE(secrets.find(std::string(31, 'p')), std::string::npos) << secrets;
    EXPECT_EQ(secrets.find(std::string(32, 'p')), std::string::npos) << secrets;
    EXPECT_NE(sb.Read("/etc/ppp/pppoe.conf").find("user1"), std::string::npos);
    EXPECT_EQ(Syslog().find(std::string(31, 'p')), std::string::npos);

    // Configured now: without overwrite the next file is skipped.
    EXPECT_EQ(Import(VEXOSysbkpPPPoEImport, L(0) + S("user2") + S("pw2"), 0), 0);
    EXPECT_TRUE(SyslogHas("Skip restore PPPoE"));
    EXPECT_NE(sb.Read("/etc/ppp/pppoe.conf").find("user1"), std::string::npos);
}

// adsl-start now exits with 1; the failed switch makes the import return -1 and restores the old
// secrets, with no password in the log.
TEST_F(PPPoETest, FailedSwitchPutsTheOldAccountBack) {
    sb.Write("/etc/ppp/pppoe.conf", "USER=old\n");
    sb.Write("/etc/ppp/pap-secrets", "old\t*\toldpw\n", 0600);
    sb.FakeTool("/usr/sbin/adsl-start", 1);
    EXPECT_EQ(Import(VEXOSysbkpPPPoEImport, L(1) + S("new") + S("newpw"), 1), -1);
    EXPECT_TRUE(SyslogHas("Failed to enable PPPoE"));
    EXPECT_NE(sb.Read("/etc/ppp/pap-secrets").find("oldpw"), std::string::npos);
    EXPECT_EQ(sb.Read("/etc/ppp/pap-secrets").find("newpw"), std::string::npos);
    EXPECT_EQ(Syslog().find("pw"), std::string::npos);
}

// Export reads the user from the USER line and the password from the matching pap-secrets line;
// the state is 0, as nothing here enables PPPoE.
TEST_F(PPPoETest, ExportCarriesStateUserAndPassword) {
    sb.Write("/etc/ppp/pppoe.conf", "USER=me\n");
    sb.Write("/etc/ppp/pap-secrets", "me\t*\tsecret\n", 0600);
    EXPECT_EQ(Export(VEXOSysbkpPPPoEExport), Block(SYSBKP_ID_PPPOE, L(0) + S("me") + S("secret")));
}

// ---- Round trip between two appliances ----------------------------------------------

struct Category {
    // Label used in failure messages.
    const char* name;
    int (*exportFn)(int);
    int (*importFn)(int, int, int);
};
// The five system categories the round-trip tests cover, each with its export and import.
const Category kSystemCategories[] = {
    {"time", VEXOSysbkpTimeExport, VEXOSysbkpTimeImport},
    {"hostname", VEXOSysbkpHostnameExport, VEXOSysbkpHostnameImport},
    {"mail", VEXOSysbkpMailExport, VEXOSysbkpMailImport},
    {"pppoe", VEXOSysbkpPPPoEExport, VEXOSysbkpPPPoEImport},
    {"mtu", VEXOSysbkpMTUExport, VEXOSysbkpMTUImport},
};

// The blocks an appliance exports, the time block without its clock stamp.
std::vector<std::string> ExportAll(const vexo::test::Sandbox& a) {
    // Each category is exported into a freshly truncated /tmp/out.bkp inside the given sandbox and
    // read back, so one category's block cannot carry bytes left over from another.
    std::vector<std::string> blocks;
    for (const Category& c : kSystemCategories) {
        const int fd = open(a.P("/tmp/out.bkp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(c.exportFn(fd), 0) << c.name;
        close(fd);
        std::string block = a.Read("/tmp/out.bkp");
        // Only the time block carries a clock stamp; removing it lets blocks exported at different
        // moments compare equal.
        if (c.exportFn == VEXOSysbkpTimeExport && block.size() > 12) {
            std::string stamp;
            size_t used = 0;
            fmt::DecodeString(reinterpret_cast<const unsigned char*>(block.data()) + 12, block.size() - 12, &stamp,
                              &used);
            // The stamp begins right after the 12-byte header and spans used bytes.
            block.erase(12, used);
        }
        blocks.push_back(block);
    }
    return blocks;
}

// The source sandbox, filled with settings set 1, exists only inside the braces; its whole blocks
// are kept for import and its stamp-free blocks for the comparison.
TEST_F(SysbkpSysTest, EverySystemCategoryArrivesUnchangedOnAnotherAppliance) {
    std::vector<std::string> exported, sourceBlocks;
    {
        vexo::test::Sandbox source;
        vexo::test::SystemSettings(source, 1);
        for (const Category& c : kSystemCategories) {
            const int fd = open(source.P("/tmp/out.bkp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_EQ(c.exportFn(fd), 0) << c.name;
            close(fd);
            exported.push_back(source.Read("/tmp/out.bkp"));
        }
        sourceBlocks = ExportAll(source);
    }
    // The target gets settings set 2, which must export differently; otherwise an import that did
    // nothing would still pass.
    vexo::test::SystemSettings(sb, 2);
    ASSERT_NE(ExportAll(sb), sourceBlocks);
    for (size_t i = 0; i < exported.size(); ++i) {
        SCOPED_TRACE(kSystemCategories[i].name);
        ASSERT_GT(exported[i].size(), 12u);
        // Each payload is imported with overwrite, the 12-byte header removed as the import
        // functions expect.
        EXPECT_EQ(Import(kSystemCategories[i].importFn, exported[i].substr(12), 1), 0) << Syslog();
    }
    // After every import the target must export exactly what the source did, stamp aside.
    const std::vector<std::string> arrived = ExportAll(sb);
    for (size_t i = 0; i < arrived.size(); ++i) EXPECT_EQ(arrived[i], sourceBlocks[i]) << kSystemCategories[i].name;
}

// The blocks of a whole backup file by id, the time block without its clock stamp.
std::map<uint32_t, std::string> BlocksOf(const std::string& file) {
    // The walk starts at offset 12, past the file's own header, and stops once fewer than 12 bytes
    // remain for a block header. If an id appears twice, the later block replaces the earlier one.
    std::map<uint32_t, std::string> blocks;
    const auto* u = reinterpret_cast<const unsigned char*>(file.data());
    for (size_t at = 12; at + 12 <= file.size();) {
        const uint32_t id = fmt::GetWord(u + at), size = fmt::GetWord(u + at + 8);
        // substr stops at the end of the string, so a size larger than what remains yields a
        // shorter payload rather than reading past the end.
        std::string payload = file.substr(at + 12, size);
        if (id == SYSBKP_ID_TIME) {
            std::string stamp;
            size_t used = 0;
            fmt::DecodeString(u + at + 12, size, &stamp, &used);
            payload.erase(0, used);
        }
        blocks[id] = payload;
        at += 12 + size;
    }
    return blocks;
}

// Every category of the table, exported whole from one appliance and
// imported through the engine into a fresh one, arrives unchanged.
TEST_F(SysbkpSysTest, EveryCategoryOfTheTableArrivesUnchangedThroughTheEngine) {
    // Both appliances get system, account and service settings from the same numbered set; the
    // source then gets its accounts added before the export.
    const auto setUp = [](const vexo::test::Sandbox& a, int which) {
        vexo::test::SystemSettings(a, which);
        vexo::test::AccountFiles(a);
        vexo::test::ServiceSettings(a, which);
    };
    std::string file;
    {
        vexo::test::Sandbox source;
        setUp(source, 1);
        vexo::test::SourceAccounts(source);
        ASSERT_EQ(VEXOSysbkpExport("/tmp/all.bkp", SYSBKP_CONTENT_ALL), 0) << source.Read("/var/log/syslog.sim");
        file = source.Read("/tmp/all.bkp");
    }
    // Process state is reset so nothing cached while the source was exported is carried over to
    // the target.
    vexo::ResetProcessState();
    setUp(sb, 2);
    const std::map<uint32_t, std::string> sent = BlocksOf(file);
    // The table ends at the first row without an export function; every row before it except the
    // end row must have exactly one block in the file.
    for (const VEXOSYSBKPDESC* row = SysbkpCategoryTable; row->pfnExport; ++row) {
        // The end row writes no block.
        EXPECT_EQ(sent.count(row->id), row->id == SYSBKP_ID_END ? 0u : 1u) << row->szName;
    }
    // Exported before the import so each category can be shown to start out different from the
    // file.
    ASSERT_EQ(VEXOSysbkpExport("/tmp/before.bkp", SYSBKP_CONTENT_ALL), 0);
    sb.Write("/tmp/in.bkp", file);
    // Everything is imported with overwrite, with SYSBKP_ID_RUNMYSQL added to the content mask.
    ASSERT_EQ(VEXOSysbkpImport("/tmp/in.bkp", int(SYSBKP_CONTENT_ALL | SYSBKP_ID_RUNMYSQL), 1), 0) << Syslog();
    ASSERT_EQ(VEXOSysbkpExport("/tmp/after.bkp", SYSBKP_CONTENT_ALL), 0);
    const std::map<uint32_t, std::string> before = BlocksOf(sb.Read("/tmp/before.bkp"));
    const std::map<uint32_t, std::string> after = BlocksOf(sb.Read("/tmp/after.bkp"));
    for (const auto& b : sent) {
        const int row = VEXOSysbkpIGetIdx(b.first);
        ASSERT_GE(row, 0);
        SCOPED_TRACE(SysbkpCategoryTable[row].szName);
        // Before the import each category differs from the file and after it each matches, so
        // every category is shown to have been applied.
        EXPECT_NE(before.at(b.first), b.second);
        EXPECT_EQ(after.at(b.first), b.second);
    }
}

// ---- Hostile blocks ----------------------------------------------------------------

// Every file of the appliance but the logs, the simulation's bookkeeping and
// the payload handed to the category.
std::map<std::string, std::string> Files(const std::string& root) {
    namespace fs = std::filesystem;
    // Paths are stored relative to root, each with its full contents, so two snapshots compare
    // equal only if no kept file was added, removed or changed.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().string().substr(root.size());
        // The event log's own configuration is made by the first event.
        if (rel == "/etc/vexolog.conf") continue;
        // The simulation's own files, the logs and /tmp change with every call, so their subtrees
        // are not entered at all.
        if (rel == "/.sim" || rel == "/var/log" || rel == "/tmp") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[rel] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

// Adds the time, MTU and host name files to the PPPoE setup, so the time, host name, mail,
// language, MTU and PPPoE imports all run against complete live settings.
class HostileBlockTest : public PPPoETest {
protected:
    void SetUp() override {
        PPPoETest::SetUp();
        // The event log exists already: its creation logs lines of its own.
        VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, SYSBKP_EVT_TIME_IMPORT, "", "", "", "");
        sb.Write("/usr/share/zoneinfo/Timezone/Berlin", "TZif-berlin");
        sb.Write("/usr/share/zoneinfo/Timezone/Tokyo", "TZif-tokyo");
        sb.Write("/usr/share/zoneinfo/Timezone/tztable", "Berlin=\"Berlin\"\nTokyo=\"Tokyo\"\n");
        sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n");
        sb.Write("/etc/crontab", "SHELL=/bin/sh\n");
        sb.Write(SZF_VEXO_INFO, "timezone=\"Tokyo\"\nrun_ntpdate=\"no\"\nntpdate_period=\"daily\"\n"
                                "ntpdate_server=\"old.example\"\nntpdate_server_backup=\"\"\n");
        sb.Write(SZF_VEXO_INFO_DEFAULTS, "supportMTU=\"yes\"\n");
        sb.Write("/.sim/netif", "eth0.speed=1000\neth0.mtu=1500\n");
        sb.Write("/.sim/hostname", "nas1");
        sb.Write("/etc/sysconfig/network", "HOSTNAME=nas1\n");
        sb.Write("/etc/hosts", "127.0.0.1 localhost\n");
        sb.FakeTool("/sbin/ifconfig");
    }
};

// For every case the import, even with overwrite, must return -1, leave VLIBErrGet at the value
// asserted below, change no file, call no tool and log exactly one line. The first case shows that
// a good NTP part is not written before the bad zone is found.
TEST_F(HostileBlockTest, RefusedWholeWithTheAppliancesFilesUnchanged) {
    const std::string ok = "2024/01/02 03:04:05";
    struct Case {
        const char* what;
        int (*fn)(int, int, int);
        std::string payload;
    } cases[] = {
        {"bad zone after a good NTP setting", VEXOSysbkpTimeImport,
         S(ok) + L(1) + S("weekly") + S("new.example") + S("") + S("Nowhere") + L(0)},
        {"zone naming a path", VEXOSysbkpTimeImport,
         S(ok) + L(0) + S("daily") + S("a.example") + S("") + S("../../etc/passwd") + L(0)},
        {"NTP server with CR LF, NTP flag 0", VEXOSysbkpTimeImport,
         S(ok) + L(0) + S("daily") + S("a.example\r\n* * * * * root reboot") + S("") + S("Berlin") + L(0)},
        {"NTP server with a shell word", VEXOSysbkpTimeImport,
         S(ok) + L(1) + S("daily") + S("nas;reboot") + S("") + S("Berlin") + L(0)},
        {"100-character host name", VEXOSysbkpHostnameImport, S(std::string(100, 'h'))},
        {"host name with a shell word", VEXOSysbkpHostnameImport, S("nas;reboot")},
        {"host name with a dot", VEXOSysbkpHostnameImport, S("nas.example")},
        {"code page out of range", VEXOSysbkpLangImport, L(99)},
        {"negative code page", VEXOSysbkpLangImport, L(-1)},
        {"mail server with a shell word", VEXOSysbkpMailImport, S("nas;reboot") + S("a@x") + S("") + L(0)},
        {"recipient with CR LF", VEXOSysbkpMailImport, S("mx") + S("a@x\r\nRCPT TO:<b@y>") + S("") + L(0)},
        {"MTU of 20 digits", VEXOSysbkpMTUImport, S("12345678901234567890")},
        {"MTU below the range", VEXOSysbkpMTUImport, S("20")},
        {"MTU with a shell word", VEXOSysbkpMTUImport, S("1500;reboot")},
        {"PPPoE user with a shell word", VEXOSysbkpPPPoEImport, L(0) + S("nas;reboot") + S("pw")},
        {"PPPoE password with a line break", VEXOSysbkpPPPoEImport, L(0) + S("user") + S("pw\nroot * x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = Files(sb.root());
        // The tool log and syslog are emptied per case, so the counts below see only this import.
        sb.Write("/.sim/tools.log", "");
        sb.Write("/var/log/syslog.sim", "");
        VLIBErrSet(0);
        EXPECT_EQ(Import(c.fn, c.payload, 1), -1);
        EXPECT_EQ(VLIBErrGet(), 0x0D00);
        EXPECT_EQ(Files(sb.root()), before);
        EXPECT_TRUE(sb.ToolCalls().empty());
        EXPECT_EQ(sb.SyslogLines().size(), 1u) << Syslog();
    }
}

}  // namespace
