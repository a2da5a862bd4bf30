/*
 * Checks the MTU and link-query calls against a sandbox in which the simulated kernel reports
 * eth0's speed, duplex and MTU from key lines. /sbin/ifconfig is a fake tool with a chosen exit
 * status, and the MTU setting lives as MTUValue in /etc/vexoinfo.conf. The table test resets
 * process state, the fault file, the tool log and the settings file for each case, so no case sees
 * another's calls. Elapsed time is read from the platform's virtual clock to tell whether a call
 * waited.
 */
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <string>

#include "platform.h"
#include "lockholder.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_netlink.h"
#include "vlib_err.h"
#include "vlib_file.h"

using vexo::test::SandboxTest;

namespace {

class NetLinkTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // runftpd is an unrelated key. It stays in the file to show that MTU writes leave other
        // lines alone.
        sb.Write("/etc/vexoinfo.conf", "MTUValue=\"9000\"\nrunftpd=\"yes\"\n");
    }
    void Link(const std::string& lines) const { sb.Write("/.sim/netif", lines); }
    std::string StoredMtu() const {
        // buf starts empty, so an absent key reads as "".
        char buf[16] = "";
        VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_MTU_VALUE, buf, sizeof buf, 0);
        return buf;
    }
    // Counts every logged tool call whose text names ifconfig.
    int IfconfigCalls() const {
        int n = 0;
        for (const auto& c : sb.ToolCalls())
            if (c.find("ifconfig") != std::string::npos) ++n;
        return n;
    }
};

// Speed of the link (or the way its query fails) against ifconfig's outcome.
struct MtuCase {
    const char* name;
    const char* link;    // <simdir>/netif content
    const char* fault;   // injected fault, or ""
    // The exit status the fake ifconfig returns.
    int ifconfigExit;
    int result;
    // How many ifconfig runs to expect: 0 or 1.
    int ifconfigRuns;
    // Whether the call must wait at least 5000 virtual ms; only the gigabit cases do, after
    // running ifconfig.
    bool sleeps;
};

// Only 1000 Mb runs ifconfig, and only then does ifconfig's exit matter. 100 Mb and an unsupported
// speed query succeed without it; an unknown speed, a failed speed query or an unreadable MTU
// fail.
const MtuCase kMtuCases[] = {
    {"gigabit", "eth0.speed=1000\n", "", 0, 0, 1, true},
    {"gigabit_ifconfig_fails", "eth0.speed=1000\n", "", 1, -1, 1, true},
    {"fast", "eth0.speed=100\n", "", 0, 0, 0, false},
    {"fast_ifconfig_would_fail", "eth0.speed=100\n", "", 1, 0, 0, false},
    {"unknown_speed", "eth0.speed=2500\n", "", 0, -1, 0, false},
    {"unknown_speed_ifconfig_fails", "eth0.speed=2500\n", "", 1, -1, 0, false},
    {"query_unsupported", "eth0.speed=1000\n", "netif.ethtool.unsupported", 0, 0, 0, false},
    {"query_unsupported_ifconfig_fails", "eth0.speed=1000\n", "netif.ethtool.unsupported", 1, 0, 0, false},
    {"query_fails", "eth0.speed=1000\n", "netif.ethtool", 0, -1, 0, false},
    {"query_fails_ifconfig_fails", "eth0.speed=1000\n", "netif.ethtool", 1, -1, 0, false},
    {"mtu_unreadable", "eth0.speed=1000\n", "netif.mtu", 0, -1, 0, false},
};

}  // namespace

TEST_F(NetLinkTest, SetMtuTable) {
    for (const MtuCase& c : kMtuCases) {
        SCOPED_TRACE(c.name);
        vexo::ResetProcessState();
        sb.Write("/.sim/faults", c.fault[0] ? std::string(c.fault) + "\n" : "");
        sb.Write("/.sim/tools.log", "");
        sb.Write("/etc/vexoinfo.conf", "MTUValue=\"9000\"\n");
        Link(c.link);
        sb.FakeTool("/sbin/ifconfig", c.ifconfigExit);
        // Virtual time, not wall time, so the wait is measured without the test sleeping.
        const int64_t before = vexo::plat::VirtualMs();
        EXPECT_EQ(VEXONetSetMTUValue("1500"), c.result);
        const int64_t slept = vexo::plat::VirtualMs() - before;
        EXPECT_EQ(IfconfigCalls(), c.ifconfigRuns);
        if (c.ifconfigRuns) {
            EXPECT_EQ(sb.ToolCalls().at(0), "/sbin/ifconfig eth0 mtu 1500");
        }
        if (c.sleeps) {
            EXPECT_GE(slept, 5000);
        } else {
            EXPECT_LT(slept, 5000);
        }
        // The setting is stored whatever the link did.
        EXPECT_EQ(StoredMtu(), "1500");
    }
}

TEST_F(NetLinkTest, SetMtuRefusesBadValuesBeforeTouchingAnything) {
    sb.FakeTool("/sbin/ifconfig", 0);
    Link("eth0.speed=1000\n");
    // Only a number in the interface's range; the helpers refuse the same.
    const std::string twenty(20, '9');
    // 67 and 9001 sit just outside the accepted 68 to 9000. 4294968796 is 2^32 + 1500, so a read
    // into 32 bits would wrap to 1500. The quoted value would add a second key line. Leading
    // zeros, signs and blanks are refused as well.
    for (const char* bad : {"", "15a0", "1500\"\nx=\"1", "-1500", " 1500", "+1500", "01500", "0", "67", "9001",
                            "65536", "4294968796", twenty.c_str()}) {
        SCOPED_TRACE(bad);
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetSetMTUValue(bad), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(VEXOILnxSetMTU(bad), -1);
        EXPECT_EQ(VEXOISetMTUValueKey(bad), -1);
    }
    size_t refusals = 0;
    for (const auto& l : sb.SyslogLines()) refusals += l.find("bad MTU value") != std::string::npos;
    // Each of the three calls logs one refusal for each of the 13 values.
    EXPECT_EQ(refusals, 13u * 3);
    EXPECT_EQ(VEXONetSetMTUValue(nullptr), -1);
    EXPECT_EQ(StoredMtu(), "9000");
    EXPECT_EQ(IfconfigCalls(), 0);
    // The settings file is byte-identical, including the unrelated runftpd line.
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"9000\"\nrunftpd=\"yes\"\n");
}

TEST_F(NetLinkTest, SetMtuTakesTheEndsOfTheRange) {
    Link("eth0.speed=1000\n");
    sb.FakeTool("/sbin/ifconfig", 0);
    for (const char* good : {"68", "1500", "9000"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(VEXONetSetMTUValue(good), 0);
        EXPECT_EQ(StoredMtu(), good);
    }
    // The speed is 1000, so each accepted value runs ifconfig once.
    EXPECT_EQ(IfconfigCalls(), 3);
}

TEST_F(NetLinkTest, SetMtuFailsWhenTheSettingCannotBeStored) {
    Link("eth0.speed=100\n");
    // Another process holds the settings lock for the whole timeout.
    sb.Mkdir("/tmp/lock");
    // Holds the lock file exclusively from another process until Stop, so the store step times
    // out.
    vexo::test::LockHolder other(sb.P("/tmp/lock/lock_vexoinfo"), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    // Speed 100 needs no ifconfig, so the store is the only step that fails.
    EXPECT_EQ(VEXONetSetMTUValue("1500"), -1);
    other.Stop();
    EXPECT_EQ(StoredMtu(), "9000");
    bool logged = false;
    for (const auto& l : sb.SyslogLines())
        if (l.find("Failed to lock vexoinfo") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(NetLinkTest, EthInfo) {
    Link("eth0.speed=100\neth0.duplex=0\neth0.mtu=4000\n");
    VEXOETHINFO info = {7, 7, 7};
    ASSERT_EQ(VEXONetGetEthInfo(&info), 0);
    EXPECT_EQ(info.speed, 100);
    EXPECT_EQ(info.duplex, 0);
    EXPECT_EQ(info.mtu, 4000);

    // Speeds and duplex values the code does not recognise read back as -1; with no mtu line, the
    // simulated MTU is 1500.
    Link("eth0.speed=2500\neth0.duplex=2\n");
    ASSERT_EQ(VEXONetGetEthInfo(&info), 0);
    EXPECT_EQ(info.speed, -1);
    EXPECT_EQ(info.duplex, -1);
    EXPECT_EQ(info.mtu, 1500);

    // A driver without the link query leaves speed and duplex as they were.
    sb.InjectFault("netif.ethtool.unsupported");
    // Values primed beforehand, so the check shows they are kept.
    info = {10, 1, 0};
    ASSERT_EQ(VEXONetGetEthInfo(&info), 0);
    EXPECT_EQ(info.speed, 10);
    EXPECT_EQ(info.duplex, 1);
    EXPECT_EQ(info.mtu, 1500);

    EXPECT_EQ(VEXONetGetEthInfo(nullptr), -1);
}

TEST_F(NetLinkTest, EthInfoAndMtuFailures) {
    VEXOETHINFO info = {0, 0, 0};
    sb.InjectFault("netif.mtu");
    // With the MTU query failing, GetMTUValue returns 0. GetEthInfo returns -1 after storing the
    // speed (1000, the simulated default) and -1 for mtu.
    EXPECT_EQ(VEXONetGetMTUValue(), 0);
    EXPECT_EQ(VEXONetGetEthInfo(&info), -1);
    EXPECT_EQ(info.speed, 1000);
    EXPECT_EQ(info.mtu, -1);

    // A socket failure makes both calls return -1.
    sb.Write("/.sim/faults", "netif.socket\n");
    EXPECT_EQ(VEXONetGetMTUValue(), -1);
    EXPECT_EQ(VEXONetGetEthInfo(&info), -1);

    // A failed speed query sets VLIB_ERR_SYSCALL.
    sb.Write("/.sim/faults", "netif.ethtool\n");
    VLIBErrSet(0);
    EXPECT_EQ(VEXONetGetEthInfo(&info), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SYSCALL);
}

TEST_F(NetLinkTest, IfconfigAndKeyHelpers) {
    sb.FakeTool("/sbin/ifconfig", 0);
    EXPECT_EQ(VEXOILnxSetMTU("4000"), 0);
    EXPECT_EQ(sb.ToolCalls().back(), "/sbin/ifconfig eth0 mtu 4000");
    // Any nonzero ifconfig exit makes the helper return -1.
    sb.FakeTool("/sbin/ifconfig", 3);
    EXPECT_EQ(VEXOILnxSetMTU("4000"), -1);
    EXPECT_EQ(VEXOILnxSetMTU(nullptr), -1);

    // Rewrites only MTUValue and keeps runftpd.
    EXPECT_EQ(VEXOISetMTUValueKey("8000"), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"8000\"\nrunftpd=\"yes\"\n");
    EXPECT_EQ(VEXOISetMTUValueKey(nullptr), -1);
}
