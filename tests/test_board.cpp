// Board hardware: control messages over the driver or the second serial
// port, events, temperature, board variant, hardware version, fan settings,
// serial number, power off and reboot.
#include <termios.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "vexo_board.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

// Every test starts with empty live and default vexoinfo files and a /dev/vexobios node, so driver
// opens succeed unless a fault is injected.
class BoardTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/vexoinfo.conf", "");
        sb.Write("/etc.defaults/vexoinfo.conf", "");
        sb.Write("/dev/vexobios", "");
    }
    // ttyS1 is a plain sandbox file, so each byte written to the second serial port builds up in
    // it.
    void Uart2(const std::string& value) const {
        sb.Write("/etc.defaults/vexoinfo.conf", "supportuart2=\"" + value + "\"\n");
        sb.Write("/dev/ttyS1", "");
    }
    void Bios(const std::string& state) const { sb.Write("/.sim/bios", state); }
    // Each driver control record, as logged by the simulation, comes as "code length text" on its
    // own line.
    std::vector<std::string> Controls() const { return SplitLines(sb.Read("/.sim/bios_control")); }
    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Returns "<absent>" when the key read from the live vexoinfo file returns zero or less.
    std::string Key(const char* key) const {
        char buf[256] = "";
        return VLIBFileGetKeyValue("/etc/vexoinfo.conf", key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
    }
};

TEST_F(BoardTest, SecondSerialPortSendsOneCommandBytePerCode) {
    Uart2("yes");
    // Each code is expected to send a single byte. Codes with no byte of their own, such as 0x1234
    // and 0x4004, send a zero byte, and still return 0.
    const struct { int code; unsigned char byte; } cases[] = {
        {0x5500, 0x71}, {0x5600, 0x70}, {0x4003, 0x35}, {0x5201, 0x3A}, {0x0812, 0x38},
        {0x1003, 0x38}, {0x09FF, 0x3B}, {0x1100, 0x3B}, {0x1234, 0x00}, {0x4004, 0x00},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(0, VEXOHWExternalControl(c.code, 0, nullptr));
        // Bytes accumulate in the port file, so after each call the whole sequence so far is
        // compared.
        expected += char(c.byte);
        EXPECT_EQ(expected, sb.Read("/dev/ttyS1"));
    }
    EXPECT_TRUE(Controls().empty()) << "nothing goes to the driver";

    // The line: 9600 baud, 8 data bits, no parity, one stop bit, receiver
    // on, modem lines ignored, no flow control, raw local modes.
    unsigned ispeed = 0, ospeed = 0, cflag = 0, iflag = 0, oflag = 0, lflag = 0;
    // The simulation records the line settings as six hex fields: both speeds, then the control,
    // input, output and local flags.
    ASSERT_EQ(6, sscanf(sb.Read("/.sim/uart_settings").c_str(), "%x %x %x %x %x %x", &ispeed, &ospeed, &cflag,
                        &iflag, &oflag, &lflag));
    EXPECT_EQ(unsigned(B9600), ispeed);
    EXPECT_EQ(unsigned(B9600), ospeed);
    // Only the size, receiver, modem-line, parity, stop-bit and flow-control bits are compared.
    // Other control bits are left free.
    EXPECT_EQ(unsigned(CS8 | CREAD | CLOCAL), cflag & unsigned(CSIZE | CREAD | CLOCAL | PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(0u, lflag);
    EXPECT_EQ(0u, iflag) << "input modes start from the zero settings of an unreadable port";

    // A negative value sends nothing.
    EXPECT_EQ(0, VEXOHWExternalControl(0x5500, -1, "x"));
    EXPECT_EQ(expected, sb.Read("/dev/ttyS1"));
}

TEST_F(BoardTest, SecondSerialPortFailures) {
    sb.Write("/etc.defaults/vexoinfo.conf", "supportuart2=\"yes\"\n");
    // With the port file missing, open fails with errno 2, and that number appears in the syslog
    // line.
    EXPECT_EQ(-1, VEXOHWExternalControl(0x5500, 0, nullptr)) << "no /dev/ttyS1";
    EXPECT_TRUE(SyslogHas("open uart2 error, error=(2)"));
    sb.Write("/dev/ttyS1", "");
    sb.InjectFault("uart2.write");
    EXPECT_EQ(-1, VEXOHWExternalControl(0x5500, 0, nullptr));
    EXPECT_TRUE(SyslogHas("write to uart2 error"));
}

TEST_F(BoardTest, DriverPathUnlessSupportUart2IsExactlyYes) {
    // "YES" differs from "yes" in case, so the code goes to the driver as record "5500 0 " with
    // empty text and no byte reaches the port.
    Uart2("YES");
    EXPECT_EQ(0, VEXOHWExternalControl(0x5500, 0, nullptr));
    EXPECT_EQ(std::vector<std::string>{"5500 0 "}, Controls());
    EXPECT_EQ("", sb.Read("/dev/ttyS1"));
}

TEST_F(BoardTest, DriverControlRecordText) {
    const std::string longText(300, 'x');
    // The record keeps the given length of 300, but its text is cut to 127 characters.
    EXPECT_EQ(0, VEXOHWExternalControl(0x5100, 300, longText.c_str()));
    EXPECT_EQ(0, VEXOHWExternalControl(0x5101, 3, "abcdef"));
    // A length beyond the text's end copies the text only.
    EXPECT_EQ(0, VEXOHWExternalControl(0x5102, 50, "abc"));
    // A negative length returns 0 and leaves no record, so only three records appear. A positive
    // length with null text fails.
    EXPECT_EQ(0, VEXOHWExternalControl(0x5200, -1, "ignored"));
    EXPECT_EQ(-1, VEXOHWExternalControl(0x5200, 4, nullptr));
    EXPECT_EQ((std::vector<std::string>{"5100 300 " + std::string(127, 'x'), "5101 3 abc", "5102 50 abc"}),
              Controls());

    // Two failures are tested: the control request failing, and opening the driver failing.
    sb.InjectFault("bios.control");
    EXPECT_EQ(-1, VEXOHWExternalControl(0x5100, 0, nullptr));
    sb.Write("/.sim/faults", "vexobios_open\n");
    EXPECT_EQ(-1, VEXOHWExternalControl(0x5100, 0, nullptr));
}

TEST_F(BoardTest, TemperatureIsHalfTheDriverValueTruncated) {
    // Halved and truncated toward zero: 81 and 80 give 40, -3 gives -1, and 1 gives 0.
    const struct { int raw; int degrees; } cases[] = {{81, 40}, {80, 40}, {-3, -1}, {1, 0}, {0, 0}};
    for (const auto& c : cases) {
        Bios("temperature=" + std::to_string(c.raw) + "\n");
        int degrees = 1000;
        EXPECT_EQ(0, VEXOHWSysTempDegree(&degrees)) << c.raw;
        EXPECT_EQ(c.degrees, degrees) << c.raw;
    }
    sb.InjectFault("bios.temperature");
    int degrees = 1000;
    EXPECT_EQ(-1, VEXOHWSysTempDegree(&degrees));
    // A failed request leaves the caller's value untouched.
    EXPECT_EQ(1000, degrees);
    EXPECT_TRUE(SyslogHas("Failed to ioctl(), [5("));
    sb.Write("/.sim/faults", "vexobios_open\n");
    EXPECT_EQ(-1, VEXOHWSysTempDegree(&degrees));
    EXPECT_TRUE(SyslogHas("Failed to open /dev/vexobios"));
}

TEST_F(BoardTest, HardwareEvents) {
    Bios("event=17\n");
    int event = 0;
    // The event is taken once. The next wait returns 1, the same as a timeout, and leaves event
    // unchanged.
    EXPECT_EQ(0, VEXOHWGetEvent(&event, 5));
    EXPECT_EQ(17, event);
    // Taken: the next wait times out.
    event = 0;
    EXPECT_EQ(1, VEXOHWGetEvent(&event, 5));
    EXPECT_EQ(0, event);

    Bios("event=3\n");
    sb.InjectFault("bios.event");
    // An ioctl fault also returns 1, and an error line is printed on stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, VEXOHWGetEvent(&event, 0));
    EXPECT_EQ("VEXOHWGetEvent: (ERROR) ioctl error\n", testing::internal::GetCapturedStdout());

    sb.Write("/.sim/faults", "vexobios_open\n");
    EXPECT_EQ(-1, VEXOHWGetEvent(&event, 1));
}

TEST_F(BoardTest, BoardVariantAndHardwareVersion) {
    // With no BIOS state written, the variant request fails and returns -1.
    EXPECT_EQ(-1, VEXOHWIQueryBiosInt()) << "request fails";
    Bios("variant=1\n");
    EXPECT_EQ(1, VEXOHWIQueryBiosInt());

    EXPECT_EQ(0, BlVEXOHWVersionCapable()) << "no version file";
    // Capability depends on both the version text and the variant. "vq9-x" is capable with variant
    // 1 but not 2, "v10-a" with variant 2, and a missing variant is never capable.
    const struct { const char* text; const char* variant; int capable; } cases[] = {
        {"", "1", 0},         {"vq7-1\n", "1", 0}, {"q8", "1", 0},         {"vq9-x\n", "1", 1},
        {"vq9-x\n", "2", 0},  {"vq9\n", nullptr, 0}, {"v10-a\n", "2", 1},
        {"0123456789q7", "1", 1},  // only eleven characters are read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sb.Write("/proc/sys/kernel/vexo_hw_version", c.text);
        Bios(c.variant ? std::string("variant=") + c.variant + "\n" : "");
        EXPECT_EQ(c.capable, BlVEXOHWVersionCapable());
    }
}

TEST_F(BoardTest, FanSettings) {
    EXPECT_EQ(0, BlVEXOHWSupportFanCtrl());
    // Only the exact lowercase "yes" turns fan control on.
    sb.Write("/etc.defaults/vexoinfo.conf", "supportfanctrl=\"Yes\"\n");
    EXPECT_EQ(0, BlVEXOHWSupportFanCtrl());
    sb.Write("/etc.defaults/vexoinfo.conf", "supportfanctrl=\"yes\"\n");
    EXPECT_EQ(1, BlVEXOHWSupportFanCtrl());

    EXPECT_EQ(VEXO_FAN_ON, VEXOFanConfigSpeedGet()) << "absent";
    const struct { int speed; const char* text; } cases[] = {
        {VEXO_FAN_ON, "on"}, {VEXO_FAN_OFF, "off"}, {VEXO_FAN_HIGH, "high"}, {VEXO_FAN_LOW, "low"}};
    for (const auto& c : cases) {
        EXPECT_EQ(0, VEXOFanConfigSpeedSet(c.speed));
        EXPECT_EQ(c.text, Key("fanspeed"));
        EXPECT_EQ(c.speed, VEXOFanConfigSpeedGet());
    }
    // An unknown speed still returns 0, but it is logged and stored as "on".
    EXPECT_EQ(0, VEXOFanConfigSpeedSet(7));
    EXPECT_EQ("on", Key("fanspeed"));
    EXPECT_TRUE(SyslogHas("Bad FanSpeed: 7"));
    EXPECT_NE(std::string::npos, sb.Read("/etc/vexoinfo.conf").find("fanspeed=\"on\"\n"));
    // The stored word is matched case-sensitively, so "HIGH" reads back as the default, ON.
    sb.Write("/etc/vexoinfo.conf", "fanspeed=\"HIGH\"\n");
    EXPECT_EQ(VEXO_FAN_ON, VEXOFanConfigSpeedGet());

    EXPECT_EQ(0, VEXOFanConfigTimeGet());
    EXPECT_EQ(0, VEXOFanConfigTimeSet("45"));
    EXPECT_EQ(45, VEXOFanConfigTimeGet());
    VLIBErrSet(0);
    // A null time is refused and logged, and the stored 45 stays.
    EXPECT_EQ(-1, VEXOFanConfigTimeSet(nullptr));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_TRUE(SyslogHas("VEXOFanConfigTimeSet("));
    EXPECT_EQ(45, VEXOFanConfigTimeGet());

    sb.Write("/etc/vexoinfo.conf", "");
    // With the file made unreadable, the speed falls back to ON with a log line. Root ignores file
    // modes, hence the access check.
    chmod(sb.P("/etc/vexoinfo.conf").c_str(), 0);
    if (access(sb.P("/etc/vexoinfo.conf").c_str(), R_OK) != 0) {  // not when run as root
        EXPECT_EQ(VEXO_FAN_ON, VEXOFanConfigSpeedGet());
        EXPECT_TRUE(SyslogHas("Failed to get fan speed form vexoinfo.conf"));
    }
}

TEST_F(BoardTest, SerialNumber) {
    char buf[32];
    // The buffer is filled with 'z' so the checks show the call writes a terminator.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(0, VEXOHWSerialGet(buf, sizeof buf));
    EXPECT_STREQ("", buf) << "no kernel file";

    sb.Write("/proc/sys/kernel/vexo_serial", "A7X0123\nmore\n");
    EXPECT_EQ(0, VEXOHWSerialGet(buf, sizeof buf));
    EXPECT_STREQ("A7X0123", buf);
    // A buffer shorter than the serial number gets it cut and terminated.
    char small[5];
    memset(small, 'z', sizeof small);
    EXPECT_EQ(0, VEXOHWSerialGet(small, sizeof small));
    EXPECT_STREQ("A7X0", small);

    // A null buffer or a zero size still returns 0, with only a syslog line.
    EXPECT_EQ(0, VEXOHWSerialGet(nullptr, 8));
    EXPECT_TRUE(SyslogHas("szSerial can't be null"));
    EXPECT_EQ(0, VEXOHWSerialGet(buf, 0));
    EXPECT_TRUE(SyslogHas("cbSize(0) must be large than 0"));
}

// reboot and poweroff are fakes that exit with 3 and 4, so the returned value shows which one ran.
// mtd_vender is 0xff bytes long enough to hold the 4-byte flag at offset 0x10000.
class PowerOffTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        sb.FakeTool("/bin/dd");
        sb.FakeTool("/sbin/reboot", 3);
        sb.FakeTool("/sbin/poweroff", 4);
        sb.Write("/dev/mtd_vender", std::string(0x10000 + 16, '\xff'));
    }
    std::string Flag() const { return sb.Read("/dev/mtd_vender").substr(0x10000, 4); }
    // Keeps only the program path of each logged call, which is the text before the first space.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (const auto& l : sb.ToolCalls()) out.push_back(l.substr(0, l.find(' ')));
        return out;
    }
};

TEST_F(PowerOffTest, RebootSetsTheBootFlagAndReadsTwoPartitions) {
    // Reboot writes four 0x01 bytes at the flag. It then reads mtd4 and mtd5 through dd, sends
    // driver code 0x4003, and returns reboot's exit code.
    EXPECT_EQ(3, VEXOHWPowerOff(VEXO_HW_REBOOT));
    EXPECT_EQ(std::string("\x01\x01\x01\x01", 4), Flag());
    EXPECT_EQ((std::vector<std::string>{"/bin/dd", "/bin/dd", "/sbin/reboot"}), Calls());
    const auto calls = sb.ToolCalls();
    EXPECT_NE(std::string::npos, calls[0].find("/dev/mtd4 of=/dev/null bs=16384"));
    EXPECT_NE(std::string::npos, calls[1].find("/dev/mtd5 of=/dev/null bs=16384"));
    EXPECT_EQ(std::vector<std::string>{"4003 0 "}, Controls());
}

TEST_F(PowerOffTest, PowerOffAndDiskOnChipLeaveTheFlagAlone) {
    EXPECT_EQ(4, VEXOHWPowerOff(VEXO_HW_POWEROFF));
    EXPECT_EQ("\xff\xff\xff\xff", Flag());
    EXPECT_EQ((std::vector<std::string>{"/bin/dd", "/bin/dd", "/sbin/poweroff"}), Calls());

    // With flashtype=1 in the flash board file, even a reboot leaves the flag bytes as they were.
    sb.Write("/.sim/flash/board", "flashtype=1\n");
    EXPECT_EQ(3, VEXOHWPowerOff(VEXO_HW_REBOOT));
    EXPECT_EQ("\xff\xff\xff\xff", Flag());
}

TEST_F(PowerOffTest, FailedFlagWriteStillReboots) {
    sb.Write("/dev/vexobios", "");
    // With the flag device gone, the OPEN error is set but reboot still runs, and its exit code is
    // returned.
    unlink(sb.P("/dev/mtd_vender").c_str());
    VLIBErrSet(0);
    EXPECT_EQ(3, VEXOHWPowerOff(VEXO_HW_REBOOT));
    EXPECT_EQ(VLIB_ERR_OPEN, VLIBErrGet());
    EXPECT_EQ("/sbin/reboot", Calls().back());
}

TEST_F(PowerOffTest, OtherActionsAreRefused) {
    VLIBErrSet(0);
    // Action 2 is neither reboot nor poweroff. It is refused with BAD_PARAM before any tool or
    // driver control runs.
    EXPECT_EQ(0xD00, VEXOHWPowerOff(2));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_TRUE(Controls().empty());
}

}  // namespace
