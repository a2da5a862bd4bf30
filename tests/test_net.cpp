/*
 * Tests the network configuration library against a sandboxed filesystem that holds simulated
 * /proc tables, configuration files and fake command-line tools. The NetTest fixture seeds every
 * file a lookup or change reads, then each test calls the library and checks three things: the
 * return value and VLIBErrGet code, the tool invocations recorded in the sandbox's tools log, and
 * the files left behind. Injected faults and scripted tools make chosen steps fail, so that the
 * rollback paths can be followed call by call. Tests that reuse one fixture rewrite the tools log,
 * the faults file and the touched files before each case, so every case starts from the same
 * state.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_net.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

// Simulated /proc/net/dev listing lo and eth0. VEXONetEnumCard counts one card from it, so lo is
// not counted. Several tests cut it before the "  eth0" row to leave no usable interface.
const char kDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n"
    "    lo:  1 1 0 0 0 0 0 0  1 1 0 0 0 0 0 0\n"
    "  eth0:  1 1 0 0 0 0 0 0  1 1 0 0 0 0 0 0\n";

// Simulated /proc/net/route with a subnet row and a default-route row for eth0. The tests expect
// the default row's gateway to be read back as 192.168.1.1. Tests that need no default route cut
// the text at the last "eth0\t0000" row.
const char kRoute[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

// The interface file of eth0, which the card setters rewrite and the rollback tests compare byte
// for byte.
const char kIfcfg[] = "/etc/sysconfig/network-scripts/ifcfg-eth0";

class NetTest : public SandboxTest {
protected:
    // The base SetUp must run first, because sb is only usable after it.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/proc/net/dev", kDev);
        // Per-interface flags, address, netmask and hardware address that the sandbox reports in
        // place of the kernel. The eth0 hwaddr is the MAC that GetCardFillsStaticInterface expects
        // byte for byte.
        sb.Write("/.sim/netif",
                 "lo.flags=0x49\nlo.addr=127.0.0.1\nlo.netmask=255.0.0.0\nlo.hwaddr=00:00:00:00:00:00\n"
                 "eth0.flags=0x1043\neth0.addr=192.168.1.10\neth0.netmask=255.255.255.0\n"
                 "eth0.hwaddr=00:11:32:0a:0b:0c\n");
        sb.Write("/.sim/hostname", "nas1");
        sb.Write(kIfcfg, "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
        sb.Write("/etc/sysconfig/network", "HOSTNAME=nas1\nGATEWAY=192.168.1.1\n");
        sb.Write("/proc/net/route", kRoute);
        sb.Write("/etc/resolv.conf", "nameserver\t192.168.1.2\nsearch\t\tlan\n");
        sb.Write("/etc/hosts", "127.0.0.1\tlocalhost\n192.168.1.10\tnas1\n");
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\twins server = 10.0.0.5,10.0.0.6\n");
        sb.Write("/usr/vexo/etc/afpd.conf", "# afpd\n\nnas1:AFPServer -transall -uamlist uams_guest.so\n");
        sb.Write("/etc/vexoinfo.conf", "pppoe_enable=\"no\"\n");
        // Each tool becomes a fake that records its command line in the tools log and exits 0.
        // Tests replace single tools later to make them fail.
        for (const char* t : {"/sbin/ifconfig", "/sbin/route", "/sbin/dhcpcd", "/usr/bin/killall", "/bin/ping"})
            sb.FakeTool(t);
    }
    // True if any syslog line contains text as a substring, so callers may pass only part of a
    // message.
    bool Logged(const std::string& text) const {
        for (const auto& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Unlike Logged, this matches a whole recorded command line exactly, so the arguments must be
    // spelled out in full and in order.
    bool Called(const std::string& text) const {
        for (const auto& line : sb.ToolCalls())
            if (line == text) return true;
        return false;
    }
    // A fake tool that logs like the others and exits 7 when its arguments
    // are exactly `failing`.
    void FailOn(const std::string& tool, const std::string& failing) const {
        // The log path and tool name are shell-quoted because they are pasted into a script. The
        // script appends the tool path and each argument to the same log the fake tools use, so
        // ToolCalls still sees the call. It compares "$*", all arguments joined by single spaces,
        // against failing.
        const std::string log = vexo::ShellWord(sb.P("/.sim/tools.log"));
        sb.ScriptTool(tool, "{ printf '%s' " + vexo::ShellWord(tool) +
                                "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " + log +
                                "\n[ \"$*\" = " + vexo::ShellWord(failing) + " ] && exit 7\nexit 0");
    }
    // The calls of one tool, in order.
    std::vector<std::string> CallsOf(const std::string& tool) const {
        // Matching the tool name plus a trailing space keeps, for example, "/sbin/route" from
        // matching a longer tool path that starts the same way.
        std::vector<std::string> out;
        for (const auto& line : sb.ToolCalls())
            if (line.compare(0, tool.size() + 1, tool + " ") == 0) out.push_back(line);
        return out;
    }
    // Lists the network-scripts directory without entries that start with '.', so "." and ".." are
    // skipped. The rollback tests use it to show that no backup or temporary copy of the interface
    // file stays behind. If the directory cannot be opened, the list is empty.
    std::vector<std::string> ScriptFiles() const {
        std::vector<std::string> files;
        if (DIR* dir = opendir(sb.P("/etc/sysconfig/network-scripts").c_str())) {
            while (dirent* e = readdir(dir))
                if (e->d_name[0] != '.') files.push_back(e->d_name);
            closedir(dir);
        }
        return files;
    }
    // Builds a zeroed static eth0 card with the given address, mask and gateway and DNS server
    // 8.8.8.8. strcpy needs each argument to fit its field, and the test inputs are short.
    static VEXONETCARD StaticCard(const char* ip, const char* mask, const char* gw) {
        VEXONETCARD c;
        memset(&c, 0, sizeof c);
        c.isStatic = 1;
        strcpy(c.name, "eth0");
        strcpy(c.ip, ip);
        strcpy(c.netmask, mask);
        strcpy(c.gateway, gw);
        strcpy(c.dnsServer[0], "8.8.8.8");
        return c;
    }
};

// Reads eth0 through the combined lookup: address and mask from the interface file, gateway from
// the network file, DNS and search domain from resolv.conf, and WINS from the first entry of
// smb.conf's comma list.
TEST_F(NetTest, GetCardFillsStaticInterface) {
    EXPECT_EQ(VEXONetEnumCard(), 1);
    VEXONETCARD c;
    ASSERT_EQ(VEXONetGetCard1(0, nullptr, &c), 1);
    EXPECT_EQ(c.isStatic, 1);
    EXPECT_EQ(c.link, 1);
    EXPECT_STREQ(c.name, "eth0");
    const unsigned char mac[6] = {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x0c};
    EXPECT_EQ(memcmp(c.mac, mac, 6), 0);
    EXPECT_STREQ(c.ip, "192.168.1.10");
    EXPECT_STREQ(c.netmask, "255.255.255.0");
    EXPECT_STREQ(c.gateway, "192.168.1.1");
    EXPECT_STREQ(c.dnsServer[0], "192.168.1.2");
    EXPECT_STREQ(c.dnsDomain[0], "lan");
    EXPECT_STREQ(c.winsServer, "10.0.0.5");

    // By address, and an interface that does not exist.
    ASSERT_EQ(VEXONetGetCard1(5, "192.168.1.10", &c), 1);
    EXPECT_STREQ(c.name, "eth0");
    EXPECT_EQ(VEXONetGetCard1(0, "192.168.1.99", &c), 0);
    // Index 1 finds no card and yields 0, while index 8 is refused as a bad parameter with -1. A
    // null output card is also -1.
    EXPECT_EQ(VEXONetGetCard1(1, nullptr, &c), 0);
    EXPECT_EQ(VEXONetGetCard1(8, nullptr, &c), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXONetGetCard1(0, nullptr, nullptr), -1);
}

// With BOOTPROTO=dhcp the address and mask come from the DHCP client's info file, not the
// interface file. VEXOILnxGetIP follows the same source.
TEST_F(NetTest, GetCardOfDhcpInterfaceReadsInfoFile) {
    sb.Write(kIfcfg, "BOOTPROTO=dhcp\nONBOOT=yes\n");
    sb.Write("/etc/dhcpc/dhcpcd-eth0.info", "IPADDR=10.1.2.3\nNETMASK=255.255.0.0\nGATEWAY=10.1.0.1,10.1.0.2\n");
    VEXONETCARD c;
    ASSERT_EQ(VEXONetGetCard1(0, nullptr, &c), 1);
    EXPECT_EQ(c.isStatic, 0);
    EXPECT_STREQ(c.ip, "10.1.2.3");
    EXPECT_STREQ(c.netmask, "255.255.0.0");
    char ip[20];
    EXPECT_EQ(VEXOILnxGetIP("eth0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
}

// A static interface file without IPADDR fails the lookup with -1 and logs which file lacked the
// address.
TEST_F(NetTest, GetCardFailsWithoutAddressOrInterface) {
    sb.Write(kIfcfg, "BOOTPROTO=static\n");
    VEXONETCARD c;
    EXPECT_EQ(VEXONetGetCard1(0, nullptr, &c), -1);
    EXPECT_TRUE(Logged("Get IP from /etc/sysconfig/network-scripts/ifcfg-eth0 fail"));
    // Drops the eth0 row from /proc/net/dev. After the process state is reset, the lookup returns
    // 0 with "No interface." instead of failing.
    sb.Write("/proc/net/dev", std::string(kDev).substr(0, std::string(kDev).find("  eth0")));
    vexo::ResetProcessState();
    EXPECT_EQ(VEXONetGetCard1(0, nullptr, &c), 0);
    EXPECT_TRUE(Logged("No interface."));
}

// A file without BOOTPROTO reads as not DHCP and has "BOOTPROTO=static" appended, as the Read
// check shows. Only the exact lower-case "dhcp" counts as DHCP.
TEST_F(NetTest, IsDhcpAddsMissingBootproto) {
    EXPECT_EQ(BlVEXOLnxIsDHCP("eth0"), 0);
    sb.Write(kIfcfg, "BOOTPROTO=DHCP\n");
    EXPECT_EQ(BlVEXOLnxIsDHCP("eth0"), 0);  // case-sensitive
    sb.Write(kIfcfg, "BOOTPROTO=dhcp\n");
    EXPECT_EQ(BlVEXOLnxIsDHCP("eth0"), 1);
    sb.Write(kIfcfg, "IPADDR=1.2.3.4\n");
    EXPECT_EQ(BlVEXOLnxIsDHCP("eth0"), 0);
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=1.2.3.4\nBOOTPROTO=static\n");
    // Names that would leave the directory are refused.
    EXPECT_EQ(BlVEXOLnxIsDHCP("../network"), 0);
    // An empty name is refused like the path escape, and the network file that "../network" would
    // reach stays untouched.
    EXPECT_EQ(BlVEXOLnxIsDHCP(""), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), "HOSTNAME=nas1\nGATEWAY=192.168.1.1\n");
}

// Servers are taken from every nameserver line in order, whether a space or a tab separates them,
// up to the three slots checked here.
TEST_F(NetTest, ResolvConfReading) {
    sb.Write("/etc/resolv.conf",
             "search a b c d\n"
             "nameserver 1.1.1.1\n"
             "nameserver\t2.2.2.2\n"
             "domain x y\n"
             "nameserver 3.3.3.3\n"
             "nameserver 4.4.4.4\n");
    VEXONETCARD c;
    memset(&c, 0, sizeof c);
    ASSERT_EQ(VEXONetGetDNSDomain(&c), 0);
    EXPECT_STREQ(c.dnsServer[0], "1.1.1.1");
    EXPECT_STREQ(c.dnsServer[1], "2.2.2.2");
    EXPECT_STREQ(c.dnsServer[2], "3.3.3.3");
    // The later line overwrites from the first entry, later ones stay.
    EXPECT_STREQ(c.dnsDomain[0], "x");
    EXPECT_STREQ(c.dnsDomain[1], "y");
    EXPECT_STREQ(c.dnsDomain[2], "c");
    EXPECT_STREQ(c.dnsDomain[3], "d");

    // A 200-character domain is cut to 95 characters, and the following words still fill the later
    // slots, so slot 5 holds "5".
    sb.Write("/etc/resolv.conf", "search " + std::string(200, 'd') + " 1 2 3 4 5 6 7\n");
    memset(&c, 0, sizeof c);
    ASSERT_EQ(VEXONetGetDNSDomain(&c), 0);
    EXPECT_EQ(strlen(c.dnsDomain[0]), 95u);
    EXPECT_STREQ(c.dnsDomain[5], "5");

    // Without resolv.conf the read fails with -1.
    unlink(sb.P("/etc/resolv.conf").c_str());
    EXPECT_EQ(VEXONetGetDNSDomain(&c), -1);
}

TEST_F(NetTest, ResolvConfWriting) {
    VEXONETCARD c;
    memset(&c, 0, sizeof c);
    strcpy(c.dnsServer[0], "1.1.1.1");
    strcpy(c.dnsServer[1], "1.1.1.999");
    strcpy(c.dnsServer[2], "3.3.3.3");
    strcpy(c.dnsDomain[0], "a%s%n.lan");
    strcpy(c.dnsDomain[2], "b.lan");
    ASSERT_EQ(VEXONetSetDNSDomain(&c), 0);
    const std::string written = "nameserver\t1.1.1.1\nnameserver\t3.3.3.3\nsearch\t\ta%s%n.lan b.lan\n";
    EXPECT_EQ(sb.Read("/etc/resolv.conf"), written);
    EXPECT_FALSE(sb.Exists("/etc/resolv.conf.tmp"));

    // A control character or blank in a domain would break the line or add
    // a domain: refused, file kept, one syslog line each.
    for (const char* bad : {"x\nnameserver 6.6.6.6", "x\ry", "x\ty", "x y", "x\x7fy", "x\x01y"}) {
        SCOPED_TRACE(bad);
        strcpy(c.dnsDomain[1], bad);
        // The error code is cleared first, so a code left by an earlier call cannot satisfy the
        // check below.
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetSetDNSDomain(&c), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(sb.Read("/etc/resolv.conf"), written);
    }
    // Six bad domains give exactly six refusal lines, one per call.
    size_t refusals = 0;
    for (const auto& line : sb.SyslogLines())
        refusals += line.find("Bad parameters: search domain") != std::string::npos;
    EXPECT_EQ(refusals, 6u);
}

// For 1, 3 and all 6 domains, a write followed by a read gives the same list, and the unused slots
// read back empty.
TEST_F(NetTest, SearchDomainsReadBackAsWritten) {
    VEXONETCARD c;
    memset(&c, 0, sizeof c);
    strcpy(c.dnsServer[0], "1.1.1.1");
    const char* domains[] = {"a.lan", "b.lan", "c.lan", "d", "e", "f"};
    for (size_t n : {size_t(1), size_t(3), size_t(6)}) {
        SCOPED_TRACE(n);
        memset(c.dnsDomain, 0, sizeof c.dnsDomain);
        for (size_t i = 0; i < n; ++i) strcpy(c.dnsDomain[i], domains[i]);
        ASSERT_EQ(VEXONetSetDNSDomain(&c), 0);
        VEXONETCARD back;
        memset(&back, 0, sizeof back);
        ASSERT_EQ(VEXONetGetDNSDomain(&back), 0);
        for (size_t i = 0; i < 6; ++i) EXPECT_STREQ(back.dnsDomain[i], i < n ? domains[i] : "") << i;
    }
}

// The gateway comes from the live routing table. A table without a default row succeeds with an
// empty string rather than failing.
TEST_F(NetTest, GatewayFromRoutingTable) {
    char gw[20] = "junk";
    ASSERT_EQ(VEXOILnxGetGateway(gw, sizeof gw), 0);
    EXPECT_STREQ(gw, "192.168.1.1");
    sb.Write("/proc/net/route", std::string(kRoute).substr(0, std::string(kRoute).rfind("eth0\t0000")));
    ASSERT_EQ(VEXOILnxGetGateway(gw, sizeof gw), 0);
    EXPECT_STREQ(gw, "");
    // A row with too few columns is rejected as an unknown format.
    sb.Write("/proc/net/route", "header\neth0 0 0 3\n");
    EXPECT_EQ(VEXOILnxGetGateway(gw, sizeof gw), -1);
    EXPECT_TRUE(Logged("Unknow kernel routing table format"));
    sb.Write("/proc/net/route", kRoute);
    // The injected open fault on the route table gives VLIB_ERR_OPEN and a log line with the errno
    // text and number.
    sb.InjectFault("netif.route");
    EXPECT_EQ(VEXOILnxGetGateway(gw, sizeof gw), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_TRUE(Logged("Failed to open /proc/net/route, errno=[Input/output error/5]"));
}

TEST_F(NetTest, BroadcastAddress) {
    char out[20];
    ASSERT_EQ(VEXOILnxGetBCast("192.168.1.10", "255.255.255.0", out, sizeof out), 0);
    EXPECT_STREQ(out, "192.168.1.255");
    ASSERT_EQ(VEXOILnxGetBCast("10.1.2.3", "255.255.0.0", out, sizeof out), 0);
    EXPECT_STREQ(out, "10.1.255.255");
    EXPECT_EQ(VEXOILnxGetBCast("10.1.2.3", "255.255.0.0", out, 8), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXOILnxGetBCast("bad", "255.255.0.0", out, sizeof out), -1);
}

// Setting a gateway rewrites GATEWAY in the network file, then deletes the default route and adds
// the new one.
TEST_F(NetTest, SetGatewayAndDelete) {
    ASSERT_EQ(VEXOILnxSetGateway("10.0.0.1"), 0);
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), "HOSTNAME=nas1\nGATEWAY=10.0.0.1\n");
    EXPECT_TRUE(Called("/sbin/route delete default"));
    EXPECT_TRUE(Called("/sbin/route add default gw 10.0.0.1"));

    // A failing route is a failure callers see: negative, not its status.
    sb.FakeTool("/sbin/route", 7);
    EXPECT_EQ(VEXOILnxSetGateway("10.0.0.2"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
    VEXONETCARD c = StaticCard("192.168.1.20", "255.255.255.0", "192.168.1.254");
    EXPECT_EQ(VEXONetSetCard1(&c, nullptr), -1);

    // An empty gateway returns 1, removes the GATEWAY line and keeps HOSTNAME. Deleting the
    // gateway afterwards still returns 0.
    EXPECT_EQ(VEXOILnxSetGateway(""), 1);
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), "HOSTNAME=nas1\n");
    EXPECT_EQ(VEXOILnxDelGateway(), 0);
}

// Only the first label of a dotted kernel name is returned, with 1. An empty kernel name returns 0
// and an empty string, and a failing lookup returns -1 with VLIB_ERR_SYSCALL.
TEST_F(NetTest, HostnameRead) {
    char out[64];
    sb.Write("/.sim/hostname", "nas1.example.com");
    EXPECT_EQ(VEXOLnxGetHostname(out), 1);
    EXPECT_STREQ(out, "nas1");
    sb.Write("/.sim/hostname", "");
    EXPECT_EQ(VEXOLnxGetHostname(out), 0);
    EXPECT_STREQ(out, "");
    sb.InjectFault("host.get");
    EXPECT_EQ(VEXOLnxGetHostname(out), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SYSCALL);
}

// A new host name reaches the kernel name, the HOSTNAME line, the /etc/hosts entry of the own
// address and the AFP server line. In afpd.conf the comment and blank lines and the trailing
// newline are gone, so only the server line remains.
TEST_F(NetTest, HostnameWrite) {
    ASSERT_EQ(VEXOLnxSetHostname("store2"), 0);
    EXPECT_EQ(sb.Read("/.sim/hostname"), "store2");
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), "HOSTNAME=store2\nGATEWAY=192.168.1.1\n");
    EXPECT_EQ(sb.Read("/etc/hosts"), "127.0.0.1\tlocalhost\n192.168.1.10\tstore2\n");
    EXPECT_EQ(sb.Read("/usr/vexo/etc/afpd.conf"), "store2:AFPServer -transall -uamlist uams_guest.so");

    // An empty name is refused before any file is touched.
    EXPECT_EQ(VEXOLnxSetHostname(""), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // The kernel takes the name only once every file holds it: a file that
    // cannot be rewritten leaves the kernel's name alone.
    unlink(sb.P("/usr/vexo/etc/afpd.conf").c_str());
    EXPECT_EQ(VEXOLnxSetHostname("store3"), -1);
    EXPECT_EQ(sb.Read("/.sim/hostname"), "store2");

    // With afpd.conf back, a kernel that refuses the name gives VLIB_ERR_WRITE and the simulated
    // kernel name stays store2.
    sb.Write("/usr/vexo/etc/afpd.conf", "store2:AFPServer\n");
    sb.InjectFault("host.set");
    EXPECT_EQ(VEXOLnxSetHostname("store4"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    EXPECT_EQ(sb.Read("/.sim/hostname"), "store2");
}

// Twelve bad names are each passed to both setters, so 24 refusal lines are expected. Neither
// setter may change a file or the kernel name.
TEST_F(NetTest, HostNameIsOneLabel) {
    const std::string network = sb.Read("/etc/sysconfig/network");
    const std::string hosts = sb.Read("/etc/hosts");
    const std::string afpd = sb.Read("/usr/vexo/etc/afpd.conf");
    const std::string tooLong(64, 'n');
    for (const char* bad : {"nas;reboot", "$(reboot)", "-nas", "nas-", "nas name", "nas.local", "nas\nx", "nas\"",
                            "na_s", "n\xc3\xa4s", "", tooLong.c_str()}) {
        SCOPED_TRACE(bad);
        VLIBErrSet(0);
        EXPECT_EQ(VEXOLnxSetHostname(bad), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(APPLEISetServName(bad), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), network);
    EXPECT_EQ(sb.Read("/etc/hosts"), hosts);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/afpd.conf"), afpd);
    EXPECT_EQ(sb.Read("/.sim/hostname"), "nas1");
    size_t refusals = 0;
    for (const auto& line : sb.SyslogLines()) refusals += line.find("Bad parameters") != std::string::npos;
    EXPECT_EQ(refusals, 24u);

    // Accepted labels include a single letter, 63 characters, upper case with an inner hyphen and
    // a leading digit. The 64-character name above is refused.
    for (const std::string& good :
         {std::string("a"), std::string(63, 'x'), std::string("NAS-2"), std::string("9nas")}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(VEXOLnxSetHostname(good.c_str()), 0);
        EXPECT_EQ(sb.Read("/.sim/hostname"), good);
    }
}

// The AFP line is the first one that is neither a comment nor blank. Its name is replaced up to
// ":AFPServer", or up to the first blank when that part is missing, and runs of blanks in the
// options collapse to one. A quoted old name is replaced only up to its first blank. A file with
// only comments becomes empty.
TEST_F(NetTest, AfpServerName) {
    struct Case {
        const char* conf;
        const char* want;
    } cases[] = {
        {"old:AFPServer -a  -b\n", "new:AFPServer -a -b"},
        {"old -a\nsecond line\n", "new -a"},  // no ":AFPServer" part: the bare name
        {"#x:AFPServer\n\t\n\"Old Name\":AFPServer -c\n", "new Name\":AFPServer -c"},
        {"# only comments\n", ""},
    };
    for (const Case& c : cases) {
        sb.Write("/usr/vexo/etc/afpd.conf", c.conf);
        EXPECT_EQ(APPLEISetServName("new"), 0) << c.conf;
        EXPECT_EQ(sb.Read("/usr/vexo/etc/afpd.conf"), c.want) << c.conf;
    }
    // A null name gives the configuration error rather than a bad parameter, while a name with a
    // blank is a bad parameter. A missing file gives VLIB_ERR_OPEN.
    EXPECT_EQ(APPLEISetServName(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_AFP_SMB_CONF);
    EXPECT_EQ(APPLEISetServName("a b"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    unlink(sb.P("/usr/vexo/etc/afpd.conf").c_str());
    EXPECT_EQ(APPLEISetServName("new"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

// A static card rewrites the interface file, runs ifconfig with the broadcast derived from the
// mask, adds the default route, writes resolv.conf from the card and updates the hosts entry. It
// then signals upnpd, which the log shows as missing, and restarts DDNS through its rc script.
TEST_F(NetTest, SetStaticCard) {
    VEXONETCARD c = StaticCard("192.168.1.20", "255.255.255.0", "192.168.1.254");
    strcpy(c.dnsDomain[0], "home");
    sb.FakeTool("/usr/vexo/etc/rc.d/S09DDNS.sh");
    ASSERT_EQ(VEXONetSetCard1(&c, nullptr), 0);
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=192.168.1.20\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
    EXPECT_TRUE(Called("/sbin/ifconfig eth0 192.168.1.20 netmask 255.255.255.0 broadcast 192.168.1.255"));
    EXPECT_TRUE(Called("/sbin/route add default gw 192.168.1.254"));
    EXPECT_EQ(sb.Read("/etc/resolv.conf"), "nameserver\t8.8.8.8\nsearch\t\thome\n");
    EXPECT_EQ(sb.Read("/etc/hosts"), "127.0.0.1\tlocalhost\n192.168.1.20\tnas1\n");
    EXPECT_TRUE(Logged("HUP upnpd result: no such service"));
    EXPECT_TRUE(Logged("RESTART ddnsd result: success"));
    EXPECT_TRUE(Called("/usr/vexo/etc/rc.d/S09DDNS.sh restart"));
    // No backup of the interface file is left behind.
    EXPECT_EQ(sb.ToolCalls().size(), 4u);
}

// With PPPoE enabled in vexoinfo.conf, the gateway and DNS of the card are not applied,
// resolv.conf keeps its old content and resolv.conf.bak is removed. Passing the same card as old
// and new means nothing changed.
TEST_F(NetTest, SetStaticCardWithPppoeLeavesGatewayAndDns) {
    sb.Write("/etc/vexoinfo.conf", "pppoe_enable=\"YES\"\n");
    sb.Write("/etc/resolv.conf.bak", "x");
    VEXONETCARD c = StaticCard("192.168.1.20", "255.255.255.0", "192.168.1.254");
    ASSERT_EQ(VEXONetSetCard1(&c, &c), 0);
    EXPECT_FALSE(Called("/sbin/route add default gw 192.168.1.254"));
    EXPECT_EQ(sb.Read("/etc/resolv.conf"), "nameserver\t192.168.1.2\nsearch\t\tlan\n");
    EXPECT_FALSE(sb.Exists("/etc/resolv.conf.bak"));
    EXPECT_FALSE(Logged("HUP upnpd"));  // nothing changed against oldCard
}

// Rejected before anything runs: an octet above 255, a mask whose one bits are not contiguous, a
// gateway that is no address, a name with a path, and a null card. No tool call is recorded and
// the interface file is unchanged.
TEST_F(NetTest, SetStaticCardRefusesBadInput) {
    const char* bad[][3] = {
        {"192.168.1.300", "255.255.255.0", ""},
        {"192.168.1.20", "255.0.255.0", ""},
        {"192.168.1.20", "255.255.255.0", "gw"},
    };
    for (auto& b : bad) {
        VEXONETCARD c = StaticCard(b[0], b[1], b[2]);
        EXPECT_EQ(VEXONetSetCard1(&c, nullptr), -1) << b[0] << " " << b[1] << " " << b[2];
    }
    VEXONETCARD c = StaticCard("192.168.1.20", "255.255.255.0", "");
    strcpy(c.name, "../x");
    EXPECT_EQ(VEXONetSetCard1(&c, nullptr), -1);
    EXPECT_EQ(VEXONetSetCard1(nullptr, nullptr), -1);
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
}

// When ifconfig fails, the interface file is put back as it was, the error is VLIB_ERR_EXEC and
// the full failed command is logged.
TEST_F(NetTest, FailedIfconfigRestoresInterfaceFile) {
    sb.FakeTool("/sbin/ifconfig", 1);
    EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
    EXPECT_TRUE(Logged("system(/sbin/ifconfig eth0 10.0.0.9 netmask 255.0.0.0 broadcast 10.255.255.255) failed"));
    EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "", "255.0.0.0"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // The DHCP client stopped for the change runs again when the old
    // setting was DHCP.
    sb.Write(kIfcfg, "BOOTPROTO=dhcp\nONBOOT=yes\n");
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{
                                  "/sbin/ifconfig eth0 10.0.0.9 netmask 255.0.0.0 broadcast 10.255.255.255",
                                  "/sbin/dhcpcd -n eth0 -t 30"}));
    EXPECT_EQ(sb.Read(kIfcfg), "BOOTPROTO=dhcp\nONBOOT=yes\n");
}

// The ifconfig line that puts the fixture's old eth0 address back.
const char kOldIfconfig[] = "/sbin/ifconfig eth0 192.168.1.10 netmask 255.255.255.0 broadcast 192.168.1.255";
const char kNewIfconfig[] = "/sbin/ifconfig eth0 10.0.0.9 netmask 255.0.0.0 broadcast 10.255.255.255";

// A static change whose host name step would fail is refused before the
// address goes live; one that fails after it puts the old address back, so
// the interface answers where its files say.
TEST_F(NetTest, StaticChangeThatFailsKeepsTheOldAddress) {
    // Snapshots of the files every case must leave exactly as they were.
    const std::string staticFile = sb.Read(kIfcfg), dhcpFile = "BOOTPROTO=dhcp\nONBOOT=yes\n";
    const std::string hosts = sb.Read("/etc/hosts"), network = sb.Read("/etc/sysconfig/network");
    const std::string afpd = sb.Read("/usr/vexo/etc/afpd.conf");
    // Ways to make the host name step fail. The first three fail before ifconfig runs, and the
    // kernel refusals fail after the new address is live.
    enum Arrange { kNoLabel, kNoAfpd, kNoName, kKernelRefuses, kKernelRefusesDhcp };
    struct Case {
        const char* name;
        Arrange arrange;
        int error;
        std::vector<std::string> ifconfig;
    } cases[] = {
        {"host name is no label", kNoLabel, VLIB_ERR_BAD_PARAM, {}},
        {"no AFP configuration", kNoAfpd, VLIB_ERR_WRITE, {}},
        {"host name unreadable", kNoName, VLIB_ERR_SYSCALL, {}},
        {"kernel refuses the name", kKernelRefuses, VLIB_ERR_WRITE, {kNewIfconfig, kOldIfconfig}},
        {"kernel refuses the name, old address leased", kKernelRefusesDhcp, VLIB_ERR_WRITE,
         {kNewIfconfig, kOldIfconfig}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oldFile = c.arrange == kKernelRefusesDhcp ? dhcpFile : staticFile;
        sb.Write(kIfcfg, oldFile);
        // The info file matches the old address, so the old lease carries the same address in the
        // DHCP case.
        sb.Write("/etc/dhcpc/dhcpcd-eth0.info", "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\n");
        sb.Write("/etc/hosts", hosts);
        sb.Write("/usr/vexo/etc/afpd.conf", afpd);
        sb.Write("/.sim/hostname", "nas1");
        // Faults are cleared before each case, so a fault from the previous case cannot carry
        // over.
        sb.Write("/.sim/faults", "");
        sb.Write("/.sim/tools.log", "");
        switch (c.arrange) {
        case kNoLabel: sb.Write("/.sim/hostname", "nas_1"); break;
        case kNoAfpd: unlink(sb.P("/usr/vexo/etc/afpd.conf").c_str()); break;
        case kNoName: sb.InjectFault("host.get"); break;
        case kKernelRefuses:
        case kKernelRefusesDhcp: sb.InjectFault("host.set"); break;
        }
        VLIBErrSet(0);
        EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), -1);
        EXPECT_EQ(VLIBErrGet(), c.error);
        EXPECT_EQ(CallsOf("/sbin/ifconfig"), c.ifconfig);
        EXPECT_EQ(sb.Read(kIfcfg), oldFile);
        EXPECT_EQ(sb.Read("/etc/hosts"), hosts);
        EXPECT_EQ(sb.Read("/etc/sysconfig/network"), network);
        // Only ifcfg-eth0 may remain, so no copy made during the change survives the failure.
        EXPECT_EQ(ScriptFiles(), std::vector<std::string>{"ifcfg-eth0"});
    }

    // Through the card setter nothing else runs either.
    sb.Write("/.sim/faults", "");
    sb.Write("/.sim/tools.log", "");
    sb.Write(kIfcfg, staticFile);
    // The simulated host name "nas_1" is no label, so the card setter is refused before any tool
    // runs.
    sb.Write("/.sim/hostname", "nas_1");
    VEXONETCARD card = StaticCard("10.0.0.9", "255.0.0.0", "10.0.0.1");
    EXPECT_EQ(VEXONetSetCard1(&card, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(sb.Read(kIfcfg), staticFile);

    // Once the cause is gone the same change goes through as it always did.
    sb.Write("/.sim/hostname", "nas1");
    // The same change succeeds once the host name is a label again. Only the new ifconfig runs,
    // the interface file is rewritten and the hosts entry follows the new address.
    ASSERT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), 0);
    EXPECT_EQ(sb.ToolCalls(), std::vector<std::string>{kNewIfconfig});
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=10.0.0.9\nNETMASK=255.0.0.0\nBOOTPROTO=static\nONBOOT=yes\n");
    EXPECT_EQ(sb.Read("/etc/hosts"), "127.0.0.1\tlocalhost\n10.0.0.9\tnas1\n");
    EXPECT_EQ(ScriptFiles(), std::vector<std::string>{"ifcfg-eth0"});
}

// A change that fails after the new address went live puts back what it
// took: the old address, the default route the kernel dropped with it (the
// live one, not the file's) and, for a leased address, the DHCP client.
TEST_F(NetTest, LateFailurePutsBackAddressRouteAndClient) {
    const std::string staticFile = sb.Read(kIfcfg), dhcpFile = "BOOTPROTO=dhcp\nONBOOT=yes\n";
    const std::string hosts = sb.Read("/etc/hosts"), network = sb.Read("/etc/sysconfig/network");
    const std::string afpd = sb.Read("/usr/vexo/etc/afpd.conf");
    const std::string liveRoute = std::string(kRoute).replace(std::string(kRoute).rfind("0101A8C0"), 8, "0501A8C0");
    const std::string routeBack = "/sbin/route add default gw 192.168.1.5";
    const std::string clientBack = "/sbin/dhcpcd -n eth0 -t 30";
    struct Point {
        const char* name;
        const char* fault;
        // For the socket fault no code is checked, only the calls and the files.
        int error;  // 0: the step leaves no code of its own
    } points[] = {
        {"kernel refuses the host name", "host.set", VLIB_ERR_WRITE},
        {"/etc/hosts cannot be rewritten", "copy /etc/hosts", VLIB_ERR_OPEN},
        {"HOSTNAME cannot be written", "copy /etc/sysconfig/network", VLIB_ERR_OPEN},
        {"AFP server name cannot be written", "copy /usr/vexo/etc/afpd.conf", VLIB_ERR_WRITE},
        {"interfaces cannot be listed", "netif.socket", 0},
    };
    for (const Point& p : points) {
        // Each failure point runs twice, with a static and with a DHCP old setting. Only the DHCP
        // one adds the restart of the client.
        for (bool dhcp : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (dhcp ? ", old setting DHCP" : ", old setting static"));
            const std::string oldFile = dhcp ? dhcpFile : staticFile;
            sb.Write(kIfcfg, oldFile);
            sb.Write("/etc/dhcpc/dhcpcd-eth0.info", "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\n");
            sb.Write("/etc/hosts", hosts);
            sb.Write("/etc/sysconfig/network", network);
            sb.Write("/usr/vexo/etc/afpd.conf", afpd);
            sb.Write("/proc/net/route", liveRoute);
            sb.Write("/.sim/tools.log", "");
            sb.Write("/.sim/faults", "");
            sb.InjectFault(p.fault);
            VLIBErrSet(0);
            EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), -1);
            if (p.error) {
                EXPECT_EQ(VLIBErrGet(), p.error);
            }
            // The new address, then the old one, then the live route. For a leased address the
            // DHCP client is started again.
            std::vector<std::string> calls = {kNewIfconfig, kOldIfconfig, routeBack};
            if (dhcp) calls.push_back(clientBack);
            EXPECT_EQ(sb.ToolCalls(), calls);
            EXPECT_EQ(sb.Read(kIfcfg), oldFile);
            EXPECT_EQ(sb.Read("/etc/hosts"), hosts);
            EXPECT_EQ(sb.Read("/etc/sysconfig/network"), network);
            EXPECT_EQ(ScriptFiles(), std::vector<std::string>{"ifcfg-eth0"});
        }
    }

    // Through the card setter: the same live calls close the failed change.
    sb.Write("/.sim/faults", "");
    sb.InjectFault("host.set");
    sb.Write(kIfcfg, dhcpFile);
    sb.Write("/.sim/tools.log", "");
    VEXONETCARD card = StaticCard("10.0.0.9", "255.0.0.0", "10.0.0.1");
    EXPECT_EQ(VEXONetSetCard1(&card, nullptr), -1);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{kNewIfconfig, kOldIfconfig, routeBack, clientBack}));
    EXPECT_EQ(sb.Read(kIfcfg), dhcpFile);

    // No default route before the change, or none that can be read: none is
    // made up afterwards.
    const std::string noRoute = std::string(kRoute).substr(0, std::string(kRoute).rfind("eth0\t0000"));
    for (bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "routing table unreadable" : "no default route");
        sb.Write("/proc/net/route", unreadable ? liveRoute : noRoute);
        // The routing table is made unreadable by an open fault added next to the host name fault,
        // so the live route cannot be read.
        sb.Write("/.sim/faults", unreadable ? "host.set\nnetif.route\n" : "host.set\n");
        sb.Write(kIfcfg, staticFile);
        sb.Write("/.sim/tools.log", "");
        VLIBErrSet(0);
        EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
        // With no route known, only the two ifconfig calls run and no route add is attempted.
        EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{kNewIfconfig, kOldIfconfig}));
    }

    // A client that cannot be started again is logged; the change still
    // fails with its own cause.
    sb.Write("/proc/net/route", liveRoute);
    sb.Write("/.sim/faults", "host.set\n");
    sb.Write(kIfcfg, dhcpFile);
    sb.Write("/.sim/tools.log", "");
    // The restarted client exits 1. The error stays the host name step's VLIB_ERR_WRITE, and only
    // a log line reports the client.
    sb.FakeTool("/sbin/dhcpcd", 1);
    VLIBErrSet(0);
    EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", "255.0.0.0"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{kNewIfconfig, kOldIfconfig, routeBack, clientBack}));
    EXPECT_TRUE(Logged("DHCP client of eth0 not started again."));
}

// The old address, netmask and default route go back live when the switch
// to DHCP fails: from the old card, or from the interface file, which the
// failed switch left as it was.
TEST_F(NetTest, FailedDhcpSwitchPutsTheOldAddressBack) {
    // The card as read from the fixture's files, used as the old card for the switch to DHCP.
    const std::string ifcfg = sb.Read(kIfcfg);
    VEXONETCARD read;
    ASSERT_EQ(VEXONetGetCard1(0, nullptr, &read), 1);
    VEXONETCARD other = StaticCard("192.168.1.10", "255.255.255.0", "192.168.1.9");
    VEXONETCARD noGateway = StaticCard("192.168.1.10", "255.255.255.0", "");
    VEXONETCARD empty = StaticCard("", "", "");
    // What every switch to DHCP runs first: stop the clients, clear the address, start the client
    // for eth0.
    const std::vector<std::string> head = {"/usr/bin/killall dhcpcd", "/sbin/ifconfig eth0 0.0.0.0",
                                           "/sbin/dhcpcd -n eth0 -t 30"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct Case {
        const char* name;
        const VEXONETCARD* old;
        // When set, the scripted ifconfig exits 7 for exactly the old address's arguments.
        bool oldAddressRefused;  // ifconfig refuses the old address
        std::vector<std::string> calls;
        bool recoverFailed;
    } cases[] = {
        {"old card as read", &read, false, with({kOldIfconfig, "/sbin/route add default gw 192.168.1.1"}), false},
        {"old card's own gateway", &other, false, with({kOldIfconfig, "/sbin/route add default gw 192.168.1.9"}),
         false},
        {"old card without gateway", &noGateway, false, with({kOldIfconfig}), false},
        {"no old card: the files", nullptr, false, with({kOldIfconfig, "/sbin/route add default gw 192.168.1.1"}),
         false},
        {"old card without address: the files", &empty, false,
         with({kOldIfconfig, "/sbin/route add default gw 192.168.1.1"}), false},
        {"old address refused", &read, true, with({kOldIfconfig}), true},
    };
    // In every case dhcpcd exits 1, so the switch fails after the head and the recovery runs. The
    // syslog is emptied so the recovery log check sees only this case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sb.Write("/.sim/tools.log", "");
        sb.Write("/var/log/syslog.sim", "");
        sb.FakeTool("/sbin/dhcpcd", 1);
        if (c.oldAddressRefused)
            FailOn("/sbin/ifconfig", "eth0 192.168.1.10 netmask 255.255.255.0 broadcast 192.168.1.255");
        else
            sb.FakeTool("/sbin/ifconfig");
        // A zeroed card with isStatic cleared asks for DHCP on eth0.
        VEXONETCARD dhcp = StaticCard("", "", "");
        dhcp.isStatic = 0;
        EXPECT_EQ(VEXONetSetCard1(&dhcp, c.old), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);  // why the switch failed
        EXPECT_EQ(sb.ToolCalls(), c.calls);
        EXPECT_EQ(sb.Read(kIfcfg), ifcfg);
        // The recovery failure is logged only when ifconfig refuses the old address, and no route
        // add follows in that case.
        EXPECT_EQ(Logged("VEXOIRecoverIPSetting failed.(2A00)"), c.recoverFailed);
    }

    // An old client that never exits fails the switch too, after the reset.
    sb.Write("/.sim/tools.log", "");
    sb.FakeTool("/sbin/ifconfig");
    // The simulated process 4242 in the pid file never goes away, so the wait for the old client
    // fails the switch after the address was cleared. The old address still goes back.
    sb.Write("/.sim/processes", "4242\n");
    sb.Write("/etc/dhcpc/dhcpcd-eth0.pid", "4242\n");
    VEXONETCARD dhcp = StaticCard("", "", "");
    dhcp.isStatic = 0;
    EXPECT_EQ(VEXONetSetCard1(&dhcp, &read), -1);
    EXPECT_EQ(CallsOf("/sbin/ifconfig"),
              (std::vector<std::string>{"/sbin/ifconfig eth0 0.0.0.0", kOldIfconfig}));

    // A switch that works runs what it always ran, and nothing is put back.
    sb.Write("/.sim/processes", "");
    sb.Write("/.sim/tools.log", "");
    sb.FakeTool("/sbin/dhcpcd");
    ASSERT_EQ(VEXONetSetCard1(&dhcp, &read), 0);
    EXPECT_EQ(sb.ToolCalls(), head);
    EXPECT_EQ(sb.Read(kIfcfg), "BOOTPROTO=dhcp\nONBOOT=yes\n");
}

// Recovery refuses an interface name that looks like an option and a gateway of "-net" as bad
// parameters.
TEST_F(NetTest, RecoverIPSettingRefusesWhatItCannotPutBack) {
    VEXONETCARD badGateway = StaticCard("192.168.1.10", "255.255.255.0", "-net");
    VLIBErrSet(0);
    EXPECT_EQ(VEXOIRecoverIPSetting("-a", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOIRecoverIPSetting("eth0", &badGateway), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // Without an old card and without IPADDR in the file, there is nothing to put back: -1 and no
    // tool call.
    sb.Write(kIfcfg, "BOOTPROTO=static\nONBOOT=yes\n");
    EXPECT_EQ(VEXOIRecoverIPSetting("eth0", nullptr), -1);
    EXPECT_TRUE(sb.ToolCalls().empty());
    // A gateway the kernel refuses fails it, after the address is back.
    sb.Write(kIfcfg, "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
    sb.FakeTool("/sbin/route", 7);
    EXPECT_EQ(VEXOIRecoverIPSetting("eth0", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{kOldIfconfig, "/sbin/route add default gw 192.168.1.1"}));
}

// A refused gateway leaves the old default route live and the old GATEWAY in
// the file; an accepted one runs and writes as it always did.
TEST_F(NetTest, RefusedGatewayKeepsTheOldRoute) {
    const std::string withGateway = sb.Read("/etc/sysconfig/network");
    const std::string noRoute = std::string(kRoute).substr(0, std::string(kRoute).rfind("eth0\t0000"));
    struct Case {
        const char* name;
        std::string network;
        std::string route;
        std::vector<std::string> calls;
    } cases[] = {
        {"old route and GATEWAY", withGateway, kRoute,
         {"/sbin/route delete default", "/sbin/route add default gw 10.9.9.9",
          "/sbin/route add default gw 192.168.1.1"}},
        {"no default route before", "HOSTNAME=nas1\n", noRoute,
         {"/sbin/route delete default", "/sbin/route add default gw 10.9.9.9"}},
        {"live route differs from the file", withGateway,
         std::string(kRoute).replace(std::string(kRoute).rfind("0101A8C0"), 8, "0501A8C0"),
         {"/sbin/route delete default", "/sbin/route add default gw 10.9.9.9",
          "/sbin/route add default gw 192.168.1.5"}},
    };
    FailOn("/sbin/route", "add default gw 10.9.9.9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the network file and routing table, and must find the network file
        // unchanged afterwards.
        sb.Write("/etc/sysconfig/network", c.network);
        sb.Write("/proc/net/route", c.route);
        sb.Write("/.sim/tools.log", "");
        VLIBErrSet(0);
        EXPECT_EQ(VEXOILnxSetGateway("10.9.9.9"), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
        EXPECT_EQ(sb.ToolCalls(), c.calls);
        EXPECT_EQ(sb.Read("/etc/sysconfig/network"), c.network);
    }

    // Through the card setter: the address changed, the route did not.
    sb.Write("/etc/sysconfig/network", withGateway);
    sb.Write("/proc/net/route", kRoute);
    sb.Write("/.sim/tools.log", "");
    // The card's address change still runs, but its refused gateway ends with the old live route
    // added back and the old GATEWAY kept.
    VEXONETCARD card = StaticCard("192.168.1.20", "255.255.255.0", "10.9.9.9");
    EXPECT_EQ(VEXONetSetCard1(&card, nullptr), -1);
    EXPECT_EQ(CallsOf("/sbin/route").back(), "/sbin/route add default gw 192.168.1.1");
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), withGateway);

    // An accepted gateway: the file first, then delete and add, nothing more.
    sb.Write("/.sim/tools.log", "");
    ASSERT_EQ(VEXOILnxSetGateway("10.0.0.1"), 0);
    EXPECT_EQ(sb.ToolCalls(),
              (std::vector<std::string>{"/sbin/route delete default", "/sbin/route add default gw 10.0.0.1"}));
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), "HOSTNAME=nas1\nGATEWAY=10.0.0.1\n");
}

// A pid file holding 0 does not block the switch and is removed. The client is started with -n and
// a 30-second timeout, and the interface file keeps only BOOTPROTO=dhcp and ONBOOT=yes.
TEST_F(NetTest, SetDhcp) {
    sb.Write("/etc/dhcpc/dhcpcd-eth0.pid", "0\n");
    VEXONETCARD c = StaticCard("", "", "");
    c.isStatic = 0;
    ASSERT_EQ(VEXONetSetCard1(&c, nullptr), 0);
    EXPECT_TRUE(Called("/usr/bin/killall dhcpcd"));
    EXPECT_TRUE(Called("/sbin/ifconfig eth0 0.0.0.0"));
    EXPECT_TRUE(Called("/sbin/dhcpcd -n eth0 -t 30"));
    EXPECT_FALSE(sb.Exists("/etc/dhcpc/dhcpcd-eth0.pid"));
    EXPECT_EQ(sb.Read(kIfcfg), "BOOTPROTO=dhcp\nONBOOT=yes\n");

    // A client that exits 1 makes the switch fail with VLIB_ERR_EXEC.
    sb.FakeTool("/sbin/dhcpcd", 1);
    EXPECT_EQ(VEXONetSetCard1(&c, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
}

// The simulated process 4242 in the pid file never exits. The setter checks it ten times, logs
// each check and gives up without starting a new client or touching the interface file.
TEST_F(NetTest, SetDhcpGivesUpOnOldClientThatStays) {
    sb.Write("/.sim/processes", "4242\n");
    sb.Write("/etc/dhcpc/dhcpcd-eth0.pid", "4242\n");
    // Time is measured on the platform's virtual clock, so the ten-second wait does not slow the
    // test.
    const int64_t start = vexo::plat::VirtualMs();
    EXPECT_EQ(VEXOILnxSetDHCP("eth0"), -1);
    // Ten seconds on the platform's clock, one check a second.
    const int64_t waited = vexo::plat::VirtualMs() - start;
    EXPECT_GE(waited, 10000);
    EXPECT_LT(waited, 11000);
    size_t waits = 0;
    for (const auto& line : sb.SyslogLines()) waits += line.find("dhcpcd pid[4242] still exists") != std::string::npos;
    EXPECT_EQ(waits, 10u);
    EXPECT_FALSE(Called("/sbin/dhcpcd -n eth0 -t 30"));
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
}

// An address the interface already has is no conflict and sends no ping. For another address, a
// ping that answers means a conflict (1) and one that fails means none (0). A missing ping binary
// gives -1 with VLIB_ERR_EXEC.
TEST_F(NetTest, IpConflict) {
    EXPECT_EQ(VEXOIIpConflict("eth0", "192.168.1.10"), 0);
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(VEXOIIpConflict("eth0", "192.168.1.11"), 1);
    EXPECT_TRUE(Called("/bin/ping -c 1 -w 2 192.168.1.11"));
    sb.FakeTool("/bin/ping", 1);
    EXPECT_EQ(VEXOIIpConflict("eth0", "192.168.1.11"), 0);
    unlink(sb.P("/bin/ping").c_str());
    EXPECT_EQ(VEXOIIpConflict("eth0", "192.168.1.11"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
}

// Twelve bad interface names, including option-like, quoted, path-like and one of 16 characters.
// Each is refused by the address, DHCP, conflict, card and DHCP test calls.
TEST_F(NetTest, InterfaceNamesAndAddressesAreCheckedBeforeAnythingRuns) {
    const std::string network = sb.Read("/etc/sysconfig/network");
    const std::string tooLong(16, 'e');
    const char* badIf[] = {"-a", "eth0 up", "$(reboot)", "eth0\n", "eth0'", "eth0\"", "eth0;x", "a/b", ".", "..",
                           "", tooLong.c_str()};
    for (const char* ifname : badIf) {
        SCOPED_TRACE(ifname);
        EXPECT_EQ(VEXOILnxSetIPNetmask(ifname, "10.0.0.9", "255.0.0.0"), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(VEXOILnxSetDHCP(ifname), -1);
        EXPECT_EQ(VEXOIIpConflict(ifname, "10.0.0.9"), -1);
        VEXONETCARD c = StaticCard("192.168.1.20", "255.255.255.0", "");
        memset(c.name, 0, sizeof c.name);
        // strnlen bounds the copy to the field, so the 16-character name fills it completely.
        memcpy(c.name, ifname, strnlen(ifname, sizeof c.name));  // 16 bytes: no terminator
        EXPECT_EQ(VEXONetSetCard1(&c, nullptr), -1);
        c.isStatic = 0;
        EXPECT_EQ(VEXONetSetCard1(&c, nullptr), -1);
        EXPECT_EQ(VEXOIGetDHCPTestNetInfo(&c), -1);
    }
    // Strict dotted addresses: nothing else reaches ifconfig, route or ping.
    const char* badAddr[] = {"1.2.3.4 cmd", "-net", "-f", " 1.2.3.4", "1.2.3.4;x", "$(reboot)", "0x1.2.3.4",
                             "1.2.3.256", "1.2.3", "01.2.3.4", "+1.2.3.4"};
    for (const char* addr : badAddr) {
        SCOPED_TRACE(addr);
        // Errors are cleared before each check, so only the refusal of this call can satisfy it.
        VLIBErrSet(0);
        EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", addr, "255.0.0.0"), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(VEXOILnxSetIPNetmask("eth0", "10.0.0.9", addr), -1);
        VLIBErrSet(0);
        EXPECT_EQ(VEXOILnxSetGateway(addr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        VLIBErrSet(0);
        EXPECT_EQ(VEXOIIpConflict("eth0", addr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    // After all the refusals no tool has run, and the network and interface files are as the
    // fixture wrote them.
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(sb.Read("/etc/sysconfig/network"), network);
    EXPECT_EQ(sb.Read(kIfcfg), "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
    // No interface file was made for any of the names.
    DIR* dir = opendir(sb.P("/etc/sysconfig/network-scripts").c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(dir);
    EXPECT_EQ(files, std::vector<std::string>{"ifcfg-eth0"});
}

// A test run of the DHCP client (-T) fills the card from its info file, taking the first entry of
// the GATEWAY and DNS comma lists.
TEST_F(NetTest, DhcpTestInfo) {
    sb.Write("/etc/dhcpc/dhcpcd-eth0.info",
             "IPADDR=10.1.2.3\nNETMASK=255.255.0.0\nGATEWAY=10.1.0.1,10.1.0.2\nDNS=10.1.0.53,10.1.0.54\n");
    VEXONETCARD c;
    memset(&c, 0, sizeof c);
    strcpy(c.name, "eth0");
    ASSERT_EQ(VEXOIGetDHCPTestNetInfo(&c), 0);
    EXPECT_TRUE(Called("/sbin/dhcpcd -T eth0 -t 30"));
    EXPECT_STREQ(c.ip, "10.1.2.3");
    EXPECT_STREQ(c.netmask, "255.255.0.0");
    EXPECT_STREQ(c.gateway, "10.1.0.1");
    EXPECT_STREQ(c.dnsServer[0], "10.1.0.53");
    // When the test run exits 2, the call fails with VLIB_ERR_EXEC.
    sb.FakeTool("/sbin/dhcpcd", 2);
    EXPECT_EQ(VEXOIGetDHCPTestNetInfo(&c), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
}

// Renewing empties resolv.conf through a temporary file that is not left behind. Without the file
// the call fails.
TEST_F(NetTest, RenewResolvConfEmptiesFile) {
    ASSERT_EQ(VEXOILnxRenewResolvConf(), 0);
    EXPECT_EQ(sb.Read("/etc/resolv.conf"), "");
    EXPECT_FALSE(sb.Exists("/etc/resolv.conf.tmp"));
    unlink(sb.P("/etc/resolv.conf").c_str());
    EXPECT_EQ(VEXOILnxRenewResolvConf(), -1);
}

// The return is the whole value's length plus one, not the first item's: "one,two" gives 8 and
// "only" gives 5. The item is cut to fit the buffer, so a size of 3 gives "on".
TEST_F(NetTest, KeyValueFirstItem) {
    sb.Write("/etc/x.conf", "A=one,two\nB=\nC=only\n");
    char out[8] = "keep";
    EXPECT_EQ(VEXOIGetKeyValueFirstItem("/etc/x.conf", "A", ',', out, sizeof out), 8);
    EXPECT_STREQ(out, "one");
    EXPECT_EQ(VEXOIGetKeyValueFirstItem("/etc/x.conf", "C", ',', out, 3), 5);
    EXPECT_STREQ(out, "on");
    strcpy(out, "keep");
    // An empty value and a missing key both return 0, and neither writes to out, which still reads
    // "keep". A missing file returns -1.
    EXPECT_EQ(VEXOIGetKeyValueFirstItem("/etc/x.conf", "B", ',', out, sizeof out), 0);
    EXPECT_EQ(VEXOIGetKeyValueFirstItem("/etc/x.conf", "Z", ',', out, sizeof out), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(VEXOIGetKeyValueFirstItem("/etc/none", "A", ',', out, sizeof out), -1);
}

}  // namespace
