/*
 * Tests USB printer support over a simulated lp0: enabling and disabling a printer, which edits
 * /tmp/usbtab, the [printers] section of the Samba config and the stored printer id and sends a
 * start or stop request to the device; reading the device id with busy retries; PostScript
 * detection; starting papd; and spool cleaning. The fixture plugs a printer with a known id,
 * writes a config holding only [global], and fakes the external tools so that their calls are
 * recorded rather than run. Results are read back from sandbox files, recorded tool calls and
 * syslog lines.
 */
#include <sys/file.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "lockholder.h"
#include "platform.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_print.h"
#include "vlib_err.h"
#include "vlib_lock.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Lists POSTSCRIPT in its command set.
const char kLaserId[] = "MFG:Printer Works;CMD:PCL,POSTSCRIPT;MDL:Laser 9;CLS:PRINTER;";
// Mentions POSTSCRIPT only in the model name, and differs from kLaserId so that plugging it counts
// as another printer.
const char kInkId[] = "MFG:Printer Works;CMD:PCL;MDL:Ink POSTSCRIPT Edition;";

class PrintTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/dev/usb/lp0", "");
        Plug(kLaserId);
        sb.Write(SZF_PRINTER_SMB_CONF, "[global]\n\tworkgroup=HOME\n");
        sb.FakeTool("/usr/vexo/bin/VEXOClearTdb");
        sb.FakeTool("/usr/vexo/bin/lprm");
        sb.FakeTool("/usr/vexo/sbin/papd");
    }
    // Sets the id string the simulated device returns.
    void Plug(const std::string& id) { sb.Write("/.sim/printer/lp0.id", id); }
    bool Logged(const std::string& text) {
        for (const std::string& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    // Each such call is one clearing of the stored printer drivers.
    int ClearCalls() {
        int n = 0;
        for (const std::string& c : sb.ToolCalls())
            if (c.find("VEXOClearTdb /var/run/ntprinters.tdb") != std::string::npos) ++n;
        return n;
    }
    // The simulated device's record of requests it received, such as start and stop counts.
    std::string State() { return sb.Read("/.sim/printer/lp0"); }
};

TEST_F(PrintTest, EnableWritesTableSectionAndIdThenDisableRemovesThem) {
    // Returns 1 when the printer was enabled; the first enable finds no stored id and so clears
    // the drivers once.
    ASSERT_EQ(VEXOPrinterEnableExt(1, "lp0", "/proc/bus/usb/002/005"), 1);
    EXPECT_EQ(sb.Read("/tmp/usbtab"), "lp0=/proc/bus/usb/002/005\n");
    EXPECT_EQ(sb.Read(SZF_USB_INFO), std::string("printer_id=") + kLaserId + "\n");
    EXPECT_EQ(ClearCalls(), 1);
    EXPECT_TRUE(Logged("printer driver infomation cleared."));
    const std::string conf = sb.Read(SZF_PRINTER_SMB_CONF);
    EXPECT_NE(conf.find("[printers]\n"), std::string::npos);
    EXPECT_NE(conf.find(" print command = /usr/vexo/bin/lpr -P%p %s\n"), std::string::npos);
    EXPECT_NE(conf.find(" queueresume command = /usr/vexo/sbin/lpc start %p\n"), std::string::npos);
    EXPECT_NE(State().find("start=1"), std::string::npos);
    EXPECT_EQ(VEXOPrinterIsEnabled(), 1);

    // Disabling removes the table line and the [printers] section, leaving the config as it was
    // written in SetUp.
    ASSERT_EQ(VEXOPrinterEnableExt(0, "lp0", nullptr), 1);
    EXPECT_EQ(sb.Read("/tmp/usbtab"), "");
    EXPECT_EQ(sb.Read(SZF_PRINTER_SMB_CONF), "[global]\n\tworkgroup=HOME\n");
    EXPECT_NE(State().find("stop=1"), std::string::npos);
    EXPECT_EQ(VEXOPrinterIsEnabled(), 0);

    // A second disable returns 0 because the section is already gone.
    EXPECT_EQ(VEXOPrinterEnable(0), 0);
    EXPECT_TRUE(Logged("ErrVLIBFileRemoveSection failed.(section can't remove.)"));
}

TEST_F(PrintTest, SamePrinterAgainKeepsIdAndDrivers) {
    ASSERT_EQ(VEXOPrinterEnable(1), 1);
    ASSERT_EQ(ClearCalls(), 1);
    const std::string info = sb.Read(SZF_USB_INFO);
    // The section already exists, so nothing is rewritten and the drivers are not cleared again.
    EXPECT_EQ(VEXOPrinterEnable(1), 0);
    EXPECT_TRUE(Logged("ErrVLIBFileAddSection failed.(section already exists.)"));
    EXPECT_EQ(ClearCalls(), 1);
    EXPECT_EQ(sb.Read(SZF_USB_INFO), info);
    EXPECT_FALSE(Logged("printer id not match with previous"));
}

TEST_F(PrintTest, AnotherPrinterReplacesIdAndClearsDrivers) {
    ASSERT_EQ(VEXOPrinterEnable(1), 1);
    ASSERT_EQ(VEXOPrinterEnable(0), 1);
    // The new id differs from the stored one, so it replaces it and the drivers are cleared a
    // second time.
    Plug(kInkId);
    ASSERT_EQ(VEXOPrinterEnable(1), 1);
    EXPECT_TRUE(Logged("printer id not match with previous"));
    EXPECT_EQ(sb.Read(SZF_USB_INFO), std::string("printer_id=") + kInkId + "\n");
    EXPECT_EQ(ClearCalls(), 2);
}

TEST_F(PrintTest, UnreadableIdStoresEmptyIdAndClearsDrivers) {
    // A stored id is present, so the empty id read below differs from it.
    sb.Write(SZF_USB_INFO, std::string("printer_id=") + kLaserId + "\n");
    sb.InjectFault("printer.lp0.id");
    ASSERT_EQ(VEXOPrinterEnable(1), 1);
    EXPECT_EQ(sb.Read(SZF_USB_INFO), "printer_id=\n");
    EXPECT_EQ(ClearCalls(), 1);
    EXPECT_EQ(Count("ioctl LPIOC_GET_DEVICE_ID error:(5)"), 9);  // 8 tries and the final line
}

TEST_F(PrintTest, RefusedArgumentsAndBusyLockLeaveEverything) {
    // An empty bus path is refused with a bad parameter error.
    EXPECT_EQ(VEXOPrinterEnableExt(1, "lp0", ""), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(Logged("/tmp/usbtab bad parameter(szDevice)."));
    // A device name with "=" is refused and no table file is created.
    EXPECT_EQ(VEXOPrinterEnableExt(1, "lp0=x", "1/2"), -1);
    EXPECT_FALSE(sb.Exists("/tmp/usbtab"));
    EXPECT_EQ(VEXOPrinterIsEnabled(), 0);

    // Another process holds the USB id map lock.
    vexo::test::LockHolder other(sb.P("/tmp/lock/lock_usbidmap"), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    // With the lock held elsewhere the call fails with a lock error instead of waiting, and the
    // table is not created.
    EXPECT_EQ(VEXOPrinterEnableExt(1, "lp0", "1/2"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_TRUE(Logged("ErrVLIBFileLock() failed."));
    other.Stop();
    EXPECT_FALSE(sb.Exists("/tmp/usbtab"));
}

// Every case is refused before any file or tool is touched; the table line for lp0S must stay as
// written.
TEST_F(PrintTest, OnlyAPrinterNameAndACleanBusPathReachTheTable) {
    const std::string bus = "/proc/bus/usb/001/008";
    const std::string tab = "lp0S=/proc/bus/usb/001/007\n";
    sb.Write("/tmp/usbtab", tab);
    struct Case {
        int enable;
        std::string dev, bus;
    } cases[] = {
        {1, "lp0S", bus},
        {1, "lp\x01", bus},
        {1, "lp", bus},
        {1, "sdb", bus},
        {1, "lp123456", bus},
        {1, "lp0", "/proc/bus/usb/001/\x02" "008"},
        {1, "lp0", "/proc/bus/usb/001/\"008"},
        {1, "lp0", bus + "\r"},
        {1, "lp0", "/proc/bus/usb/" + std::string(110, '0') + "/008"},  // 128 characters
        {0, "lp0S", ""},
    };
    for (const Case& c : cases) {
        // Presetting a different error proves each refusal sets the bad parameter error itself.
        VLIBErrSet(VLIB_ERR_LOCK);
        EXPECT_EQ(VEXOPrinterEnableExt(c.enable, c.dev.c_str(), c.bus.c_str()), -1) << c.dev << " " << c.bus;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << c.dev << " " << c.bus;
    }
    EXPECT_EQ(sb.Read("/tmp/usbtab"), tab);
    EXPECT_EQ(sb.Read(SZF_PRINTER_SMB_CONF), "[global]\n\tworkgroup=HOME\n");
    EXPECT_FALSE(sb.Exists(SZF_USB_INFO));
    EXPECT_TRUE(sb.ToolCalls().empty());
    // Device and bus path refusals write the same szDevice message, once per case.
    EXPECT_EQ(Count("bad parameter(szDevice)."), int(sizeof cases / sizeof cases[0]));

    // The longest bus path passes, under a two-digit printer.
    const std::string longest = "/proc/bus/usb/" + std::string(109, '0') + "/008";
    // 14 + 109 + 4 = 127 characters pass where 128 were refused, and a two-digit printer number is
    // accepted.
    ASSERT_EQ(VEXOPrinterEnableExt(1, "lp12", longest.c_str()), 1);
    EXPECT_EQ(sb.Read("/tmp/usbtab"), tab + "lp12=" + longest + "\n");
}

TEST_F(PrintTest, SectionWithWrongKeyCountIsNotEnabled) {
    std::string conf = "[printers]\n";
    // Fourteen keys, one fewer than the section must hold to count as enabled.
    for (int i = 0; i < 14; ++i) conf += " key" + std::to_string(i) + " = v\n";
    sb.Write(SZF_PRINTER_SMB_CONF, conf);
    EXPECT_EQ(VEXOPrinterIsEnabled(), 0);
    EXPECT_TRUE(Logged("Section [Printers] should contain 15 entries.[14]"));
}

TEST_F(PrintTest, DeviceIdCutsAndReportsItsLength) {
    char buf[16];
    const int len = int(sizeof kLaserId - 1);
    // When the id does not fit with its terminator, the buffer gets the first size - 1 characters
    // and the call returns the full id length; 0 means the whole id was copied.
    EXPECT_EQ(VEXOPrinterGetID("lp0", buf, sizeof buf), len);
    EXPECT_EQ(std::string(buf), std::string(kLaserId, 15));
    char big[128];
    EXPECT_EQ(VEXOPrinterGetID("lp0", big, sizeof big), 0);
    EXPECT_STREQ(big, kLaserId);
    // Exactly one character too many for the terminator is still a cut.
    char tight[sizeof kLaserId - 1];
    // The buffer holds exactly the id's characters, leaving no room for the terminator.
    EXPECT_EQ(VEXOPrinterGetID("lp0", tight, sizeof tight), len);

    EXPECT_EQ(VEXOPrinterGetID(nullptr, big, sizeof big), -1);
    EXPECT_TRUE(Logged("parameter is NULL"));
    // A name that is not a printer is refused, and lp9 fails to open with error 2 because no such
    // device exists.
    EXPECT_EQ(VEXOPrinterGetID("../sda", big, sizeof big), -1);
    EXPECT_EQ(VEXOPrinterGetID("lp9", big, sizeof big), -1);
    EXPECT_TRUE(Logged("open device [/dev/usb/lp9] error:(2)"));
}

TEST_F(PrintTest, BusyDeviceIsRetriedEightTimes) {
    // The device reports busy for its first three opens and then opens.
    sb.Write("/.sim/printer/lp0", "busy=3\n");
    char buf[128];
    EXPECT_EQ(VEXOPrinterGetID("lp0", buf, sizeof buf), 0);
    EXPECT_EQ(Count("lp0 device busy, retring..."), 3);

    // Nine busy opens exceed the eight retries, so the call gives up after eight busy lines.
    sb.Write("/.sim/printer/lp0", "busy=9\n");
    EXPECT_EQ(VEXOPrinterGetID("lp0", buf, sizeof buf), -1);
    EXPECT_TRUE(Logged("lp0 device open fail reach max, abort."));
    EXPECT_EQ(Count("lp0 device busy, retring..."), 3 + 8);

    sb.Write("/.sim/printer/lp0", "busy=9\n");
    // PostScript detection opens the device the same way and fails the same way.
    EXPECT_EQ(VEXOPrinterSupportPostScript("lp0"), -1);
    EXPECT_EQ(Count("device open fail reach max"), 1);

    // A request that fails once is asked again.
    sb.InjectFault("printer.lp0.id=1");
    EXPECT_EQ(VEXOPrinterGetID("lp0", buf, sizeof buf), 0);
}

// Only the CMD field counts, matched with case, and its last item may lack the closing ";".
TEST_F(PrintTest, PostScriptIsJudgedOnTheCommandSetOnly) {
    struct Case {
        const char* id;
        int result;
    } cases[] = {
        {kLaserId, 1},
        {kInkId, 0},  // POSTSCRIPT only in the model name
        {"MFG:X;MDL:Y;", 0},
        {"MFG:X;CMD:POSTSCRIPT", 1},  // last item without ";"
        {"MFG:X;CMD:postscript;", 0},
    };
    for (const Case& c : cases) {
        Plug(c.id);
        EXPECT_EQ(VEXOPrinterSupportPostScript("lp0"), c.result) << c.id;
    }
    EXPECT_TRUE(Logged("USB DEVICE_ID does not contain [CMD:]: [MFG:X;MDL:Y;]"));
    EXPECT_TRUE(Logged("lp0 support commands: PCL,POSTSCRIPT [1]"));
    EXPECT_EQ(VEXOPrinterSupportPostScript(nullptr), -1);
}

// papd is only for PostScript printers; whether AppleTalk runs is judged from the pid in
// SZF_ATALKD_PID.
TEST_F(PrintTest, PapdWaitsForAppleTalkOrLeavesTheMarker) {
    // Not PostScript: nothing happens.
    Plug(kInkId);
    EXPECT_EQ(VEXOStartupPapd("lp0"), 0);
    EXPECT_FALSE(sb.Exists(SZF_START_PAPD));

    // AppleTalk not running (stale pid): the marker, no server.
    Plug(kLaserId);
    // The pid is not in the simulated process list, so AppleTalk counts as not running and a
    // marker is left instead of starting papd.
    sb.Write(SZF_ATALKD_PID, "4321\n");
    EXPECT_EQ(VEXOStartupPapd("lp0"), 0);
    EXPECT_TRUE(sb.Exists(SZF_START_PAPD));
    EXPECT_TRUE(sb.ToolCalls().empty());

    // Running: the server is started with its files.
    unlink(sb.P(SZF_START_PAPD).c_str());
    // With the pid alive the marker is removed and papd is started with its configuration and
    // printcap.
    sb.Write("/.sim/processes", "4321\n");
    EXPECT_EQ(VEXOStartupPapd("lp0"), 0);
    EXPECT_FALSE(sb.Exists(SZF_START_PAPD));
    ASSERT_EQ(sb.ToolCalls().size(), 1u);
    EXPECT_NE(sb.ToolCalls()[0].find("papd -f /usr/vexo/etc/papd.conf -p /usr/vexo/etc/printcap"),
              std::string::npos);

    // A signal refused for another reason counts as running.
    sb.Write("/.sim/processes", "4321 EPERM\n");
    EXPECT_EQ(VEXOStartupPapd("lp0"), 0);
    EXPECT_TRUE(Logged("kill atalkd returns -1"));
    EXPECT_EQ(sb.ToolCalls().size(), 2u);
}

// Spool entries whose name contains a dot after the first character are removed, directories with
// their content; lprm all runs first.
TEST_F(PrintTest, CleanSpoolRemovesDottedEntriesOnly) {
    sb.Write("/volume1/@spool/job1.ps", "x");
    sb.Write("/volume1/@spool/dir.d/inner", "x");
    sb.Write("/volume1/@spool/nodot", "x");
    sb.Write("/volume1/@spool/.hidden.x", "x");
    EXPECT_EQ(VEXOPrinterCleanSpool(), 0);
    EXPECT_FALSE(sb.Exists("/volume1/@spool/job1.ps"));
    EXPECT_FALSE(sb.Exists("/volume1/@spool/dir.d"));
    EXPECT_TRUE(sb.Exists("/volume1/@spool/nodot"));
    EXPECT_TRUE(sb.Exists("/volume1/@spool/.hidden.x"));
    ASSERT_FALSE(sb.ToolCalls().empty());
    EXPECT_NE(sb.ToolCalls()[0].find("lprm all"), std::string::npos);

    // A failing lprm is logged but does not change the result.
    sb.FakeTool("/usr/vexo/bin/lprm", 1);
    EXPECT_EQ(VEXOPrinterCleanSpool(), 0);
    EXPECT_TRUE(Logged("lprm all failed."));
}

TEST_F(PrintTest, DriverRequestsAndClearStatus) {
    // Request 0 is counted by the device as a start and 1 as a stop, as the start=1 and stop=2
    // below show.
    EXPECT_EQ(VEXOPrinterDriverRequest(0), 0);
    EXPECT_EQ(VEXOPrinterDriverRequest(1), 0);
    EXPECT_EQ(VEXOPrinterDriverRequest(1), 0);
    EXPECT_NE(State().find("start=1"), std::string::npos);
    EXPECT_NE(State().find("stop=2"), std::string::npos);
    // A refused request and a missing device node both give -1.
    sb.InjectFault("printer.lp0.request");
    EXPECT_EQ(VEXOPrinterDriverRequest(0), -1);
    unlink(sb.P("/dev/usb/lp0").c_str());
    EXPECT_EQ(VEXOPrinterDriverRequest(0), -1);

    EXPECT_EQ(VEXOPrinterClearDriverInfo(), 0);
    sb.FakeTool("/usr/vexo/bin/VEXOClearTdb", 3);
    // The result is the clearing tool's exit status.
    EXPECT_EQ(VEXOPrinterClearDriverInfo(), 3);
}

}  // namespace
