// AppleTalk and AFP: the server line's transports and zone, atalkd.conf
// zones in a packed buffer, the zone setter and check, the AFP switch and
// the running test. Start scripts, afpd, rc.atalk, getzones, ps and killall
// are fake tools.
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "descendants.h"
#include "sandbox.h"
#include "vexo_apple.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "platform.h"

using vexo::test::SandboxTest;

namespace {

const char kAfp[] = "/usr/vexo/etc/afpd.conf";
const char kAtalk[] = "/usr/vexo/etc/atalkd.conf";
const char kInfo[] = "/etc/vexoinfo.conf";
// The seed server line: a host name, then ":AFPServer@" and the zone, then the transport and other
// option words that the tests rewrite.
const char kLine[] = "nas1:AFPServer@Sales -tcp -noddp -uamlist uams_guest.so -nouservol\n";

// The short host name, cut at the first dot. The expectations below show the setters write this
// name in place of "nas1". Reading at most sizeof host - 1 bytes into a zeroed buffer keeps a
// terminating zero even if the name is cut.
std::string Host() {
    char host[64] = "";
    gethostname(host, sizeof host - 1);
    if (char* dot = strchr(host, '.')) *dot = '\0';
    return host;
}

// rc scripts, afpd and killall are fake tools that only log their calls. grep is a script that
// runs the real grep with a plain PATH, and ps always succeeds with no output.
class AppleTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(kAfp, kLine);
        sb.Write(kAtalk, "# interfaces\neth0 -phase 2 -zone \"A\" -zone \"B\"\n");
        sb.Write(kInfo, "runafp=\"yes\"\nAppleTalk=\"eth0\"\n");
        sb.FakeTool("/usr/vexo/etc/rc.d/S81atalk.sh");
        for (const char* t : {"/usr/vexo/sbin/afpd", "/usr/vexo/etc/rc.atalk", "/usr/bin/killall"}) sb.FakeTool(t);
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        sb.ScriptTool("/bin/ps", "true");
    }
    // Matches a substring against every logged tool call, in any order.
    bool Called(const std::string& text) const {
        for (const std::string& c : sb.ToolCalls())
            if (c.find(text) != std::string::npos) return true;
        return false;
    }
    // Zones of VEXOAppleZoneGet as strings; the count is returned through n.
    std::vector<std::string> Zones(int which, int* n, int* needed) const {
        *n = VEXOAppleZoneGet(which, 0, "eth0", nullptr, 0, needed);
        if (*n != -1 || VLIBErrGet() != VLIB_ERR_BUFFER_TOO_SMALL) return {};
        // Rounds needed bytes up to whole pointer slots, plus one. For example, 28 bytes with
        // 8-byte pointers gives 4 slots, or 32 bytes.
        std::vector<char*> buf(size_t(*needed) / sizeof(char*) + 1);
        *n = VEXOAppleZoneGet(which, 0, "eth0", buf.data(), *needed, needed);
        std::vector<std::string> out;
        for (int i = 0; i < *n; ++i) out.push_back(buf[size_t(i)]);
        if (*n >= 0) {
            // The pointer array must be null-terminated right after the n zones.
            EXPECT_EQ(buf[size_t(*n)], nullptr);
        }
        return out;
    }
};

TEST_F(AppleTest, QueryAndZoneOfTheServerLine) {
    EXPECT_EQ(VEXOAppleQueryNetwork(), VEXO_APPLE_TCP);
    char zone[16];
    EXPECT_EQ(VEXOAppleIGetZoneValue(zone, sizeof zone), 0);
    EXPECT_STREQ(zone, "Sales");
    // Five bytes can't hold "Sales" and its terminator, and the expectation is success with an
    // empty string.
    EXPECT_EQ(VEXOAppleIGetZoneValue(zone, 5), 0);  // does not fit
    EXPECT_STREQ(zone, "");
    EXPECT_EQ(VEXOAppleIGetZoneValue(nullptr, 5), -1);

    // Without an ":AFPServer@" part the line has no zone, so the result is an empty string rather
    // than a failure.
    sb.Write(kAfp, "nas1 -notcp -ddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_EQ(VEXOAppleQueryNetwork(), VEXO_APPLE_DDP);
    EXPECT_EQ(VEXOAppleIGetZoneValue(zone, sizeof zone), 0);
    EXPECT_STREQ(zone, "");
    // A line with -tcp but no DDP word is not a recognised network setting.
    sb.Write(kAfp, "nas1 -tcp\n");
    EXPECT_EQ(VEXOAppleQueryNetwork(), -1);
    unlink(sb.P(kAfp).c_str());
    // The error is cleared first, so the OPEN error checked next can only come from this call.
    VLIBErrSet(0);
    EXPECT_EQ(VEXOAppleQueryNetwork(), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(AppleTest, SetNetworkRewritesTheLineAndReloadsOrStops) {
    // Both pid files name pids listed as live processes. With TCP turned off and DDP on, afpd gets
    // a HUP and the start script is not stopped. Turning both transports off (0) runs its stop.
    sb.Write("/.sim/processes", "5100\n5200\n");
    sb.Write("/var/run/atalkd.pid", "5100\n");
    sb.Write("/var/run/afpd.pid", "5200\n");
    EXPECT_EQ(VEXOAppleSetNetwork(VEXO_APPLE_DDP), 0);
    EXPECT_EQ(sb.Read(kAfp), "nas1:AFPServer@Sales -notcp -ddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_TRUE(Called("killall -HUP afpd"));
    EXPECT_FALSE(Called("S81atalk.sh stop"));

    EXPECT_EQ(VEXOAppleSetNetwork(0), 0);
    EXPECT_EQ(sb.Read(kAfp), "nas1:AFPServer@Sales -notcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_TRUE(Called("S81atalk.sh stop"));

    // Only the selected transport changes; no restart asked for.
    sb.Write("/.sim/tools.log", "");
    // Only the transport selected by the second argument is set from the first, and the zero third
    // argument means no tool runs.
    EXPECT_EQ(VEXOAppleNetwork(VEXO_APPLE_TCP, VEXO_APPLE_TCP, 0), 0);
    EXPECT_EQ(sb.Read(kAfp), "nas1:AFPServer@Sales -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_TRUE(sb.ToolCalls().empty());
}

TEST_F(AppleTest, SetNetworkKeepsAShortLine) {
    // A line missing its later option words, and an empty file, are both refused and left byte for
    // byte as they were.
    for (const char* line : {"nas1 -tcp -ddp -uamlist\n", ""}) {
        sb.Write(kAfp, line);
        EXPECT_EQ(VEXOAppleSetNetwork(VEXO_APPLE_TCP), -1);
        EXPECT_EQ(sb.Read(kAfp), line);
    }
}

TEST_F(AppleTest, ZoneValueSetter) {
    sb.Write(kAfp, "# afpd\n" + std::string(kLine));
    EXPECT_EQ(VEXOAppleIClearZoneValue(), 0);
    // Clearing keeps the comment line, drops the ":AFPServer@zone" part and writes the machine's
    // host name in place of "nas1".
    EXPECT_EQ(sb.Read(kAfp), "# afpd\n" + Host() + " -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_EQ(VEXOAppleISetZoneValue("Back Office"), 0);
    EXPECT_EQ(sb.Read(kAfp),
              "# afpd\n" + Host() + ":AFPServer@Back Office -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_EQ(VEXOAppleISetZoneValue(nullptr), -1);
    // A line holding only a host name has no option words, so setting a zone on it fails and the
    // file stays as it was.
    sb.Write(kAfp, "nas1\n");
    EXPECT_EQ(VEXOAppleISetZoneValue("Z"), -1);
    EXPECT_EQ(sb.Read(kAfp), "nas1\n");
}

TEST_F(AppleTest, ZonesOfTheInterface) {
    const int ptr = int(sizeof(char*));
    int n = 0, needed = 0;
    EXPECT_EQ(Zones(VEXO_APPLE_ZONE_ALL, &n, &needed), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(n, 2);
    // needed is one terminating pointer plus, for each zone, a pointer and the name with its
    // terminator. For "A" and "B" with 8-byte pointers: 8 + 2*(8+2) = 28.
    EXPECT_EQ(needed, ptr + 2 * (ptr + 2));
    EXPECT_EQ(Zones(VEXO_APPLE_ZONE_DEFAULT, &n, &needed), (std::vector<std::string>{"A"}));
    EXPECT_EQ(needed, ptr + ptr + 2);
    EXPECT_EQ(Zones(VEXO_APPLE_ZONE_AFP, &n, &needed), (std::vector<std::string>{"Sales"}));
    // Without a zone in the server line, the AFP zone falls back to the interface's default zone
    // from atalkd.conf.
    sb.Write(kAfp, "nas1 -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_EQ(Zones(VEXO_APPLE_ZONE_AFP, &n, &needed), (std::vector<std::string>{"A"}));

    // The default zone comes back with its spaces trimmed, while the full list keeps each name
    // exactly as quoted.
    sb.Write(kAtalk, "eth0 -zone \"  Main Hall \" -zone \"B\"\n");
    EXPECT_EQ(Zones(VEXO_APPLE_ZONE_DEFAULT, &n, &needed), (std::vector<std::string>{"Main Hall"}));
    EXPECT_EQ(Zones(VEXO_APPLE_ZONE_ALL, &n, &needed), (std::vector<std::string>{"  Main Hall ", "B"}));

    // A short buffer, bad arguments, a missing zone, an unknown interface.
    std::vector<char*> buf(8);
    // Eight bytes can't hold the two-zone list, so the call fails with BUFFER_TOO_SMALL even
    // though a buffer is given.
    VLIBErrSet(0);
    EXPECT_EQ(VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, "eth0", buf.data(), 8, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // 0 and 3 both fall outside the zone selectors, and a null needed pointer or a null interface
    // is refused as well.
    for (int which : {0, 3}) EXPECT_EQ(VEXOAppleZoneGet(which, 0, "eth0", nullptr, 0, &needed), -1);
    EXPECT_EQ(VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, "eth0", nullptr, 0, nullptr), -1);
    EXPECT_EQ(VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, nullptr, nullptr, 0, &needed), -1);
    // A -zone word with no value, and an interface with no line in the file, both fail.
    sb.Write(kAtalk, "eth0 -zone\n");
    EXPECT_EQ(VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, "eth0", buf.data(), 64, &needed), -1);
    EXPECT_EQ(VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, "eth1", buf.data(), 64, &needed), -1);
}

TEST_F(AppleTest, SetZoneOnTheSameAndAnotherInterface) {
    // A zone on the interface already in vexoinfo rewrites the server line and starts afpd without
    // running rc.atalk. Another interface also rewrites the AppleTalk key and runs rc.atalk, and
    // an empty zone drops the ":AFPServer@" part.
    EXPECT_EQ(VEXOAppleSetZone("eth0", "North"), 0);
    EXPECT_EQ(sb.Read(kAfp), Host() + ":AFPServer@North -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_TRUE(Called("/usr/vexo/sbin/afpd"));
    EXPECT_FALSE(Called("rc.atalk"));

    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(VEXOAppleSetZone("eth1", ""), 0);
    EXPECT_EQ(sb.Read(kAfp), Host() + " -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    EXPECT_EQ(sb.Read(kInfo), "runafp=\"yes\"\nAppleTalk=\"eth1\"\n");
    EXPECT_TRUE(Called("rc.atalk"));

    // With no AppleTalk key there is no current interface, and the call fails.
    sb.Write(kInfo, "runafp=\"yes\"\n");
    EXPECT_EQ(VEXOAppleSetZone("eth0", "X"), -1);
    VLIBErrSet(0);
    EXPECT_EQ(VEXOAppleSetZone(nullptr, "X"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(AppleTest, CheckZonesAgainstTheNetwork) {
    // When getzones lists the configured zones in a different order, the result is 1 and the file
    // is untouched. An extra zone gives 0 and rewrites the server zone to "*".
    sb.FakeTool("/usr/vexo/bin/getzones", 0, "B\nA\n");
    EXPECT_EQ(VEXOAppleCheckZones(), 1);
    EXPECT_EQ(sb.Read(kAfp), kLine);

    sb.FakeTool("/usr/vexo/bin/getzones", 0, "A\nB\nC\n");
    vexo::test::Descendants background;
    EXPECT_EQ(VEXOAppleCheckZones(), 0);
    EXPECT_EQ(sb.Read(kAfp), Host() + ":AFPServer@* -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    // rc.atalk runs in the background.
    background.Wait();
    EXPECT_TRUE(Called("rc.atalk"));
}

TEST_F(AppleTest, EnableSwitchesRunafpAndTheService) {
    // 2 is neither off nor on, so it is refused with no change to vexoinfo and no tool run.
    EXPECT_EQ(VEXOAppleEnableAppleNetwork(2), -1);
    EXPECT_EQ(sb.Read(kInfo), "runafp=\"yes\"\nAppleTalk=\"eth0\"\n");
    EXPECT_TRUE(sb.ToolCalls().empty());

    EXPECT_EQ(VEXOAppleEnableAppleNetwork(0), 0);
    EXPECT_NE(sb.Read(kInfo).find("runafp=\"no\""), std::string::npos);
    EXPECT_TRUE(Called("S81atalk.sh stop"));
    EXPECT_FALSE(Called("S81atalk.sh start"));
    EXPECT_EQ(VEXOAppleEnableAppleNetwork(1), 0);
    EXPECT_NE(sb.Read(kInfo).find("runafp=\"yes\""), std::string::npos);
    EXPECT_TRUE(Called("S81atalk.sh start"));
}

TEST_F(AppleTest, RunningTest) {
    sb.Write("/.sim/processes", "5100\n5200\n");
    sb.Write("/var/run/atalkd.pid", "5100\n");
    sb.Write("/var/run/afpd.pid", "5200\n");
    EXPECT_EQ(VEXOAppleTestAppleRunning(), 1);
    sb.Write(kInfo, "runafp=\"no\"\n");
    EXPECT_EQ(VEXOAppleTestAppleRunning(), 0);
    // "maybe" is neither yes nor no. Once afpd's pid is gone, the result is 0 until
    // /var/tmp/startapple exists. An info file with no runafp key at all gives -1.
    sb.Write(kInfo, "runafp=\"maybe\"\n");
    sb.Write("/.sim/processes", "5100\n");
    EXPECT_EQ(VEXOAppleTestAppleRunning(), 0);  // afpd gone, not starting
    sb.Write("/var/tmp/startapple", "");
    EXPECT_EQ(VEXOAppleTestAppleRunning(), 1);
    sb.Write(kInfo, "");
    EXPECT_EQ(VEXOAppleTestAppleRunning(), -1);
}

TEST_F(AppleTest, TransportWordsAreFoundByName) {
    // A quoted message containing a space sits before the transport words are done, and the
    // expected rewrite shows only -tcp and -noddp flip.
    const std::string line =
        "nas1 -tcp -noddp -loginmesg \"Hello there\" -uamlist uams_guest.so,uams_clrtxt.so -nouservol\n";
    sb.Write(kAfp, line);
    ASSERT_EQ(VEXOAppleSetNetwork(VEXO_APPLE_DDP), 0);
    EXPECT_EQ(sb.Read(kAfp),
              "nas1 -notcp -ddp -loginmesg \"Hello there\" -uamlist uams_guest.so,uams_clrtxt.so -nouservol\n");
    EXPECT_EQ(VEXOAppleQueryNetwork(), VEXO_APPLE_DDP);
}

TEST_F(AppleTest, SetZoneChecksBeforeStoppingAnything) {
    const std::string afp = sb.Read(kAfp), info = sb.Read(kInfo);
    // The cases below cover spaces, quotes, control characters, an empty name, a leading dash, an
    // over-long interface name and a 33-character zone. Each must fail with BAD_PARAM, and
    // afterwards the files and tool log must still match their snapshots.
    const std::string longZone(33, 'z');
    struct { const char* iface; const char* zone; } cases[] = {
        {"eth0 x", "Z"}, {"eth0\"", "Z"}, {"", "Z"}, {"eth0\x01", "Z"}, {"eth0123456789abcdefg", "Z"},
        {"-eth0", "Z"}, {"eth0", "Z\x01"}, {"eth0", "A\tB"}, {"eth0", "A\"B"}, {"eth0", "A\nB"},
        {"eth1", longZone.c_str()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VEXOAppleSetZone(c.iface, c.zone), -1) << c.iface << "/" << c.zone;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << c.iface << "/" << c.zone;
    }
    EXPECT_EQ(VEXOAppleISetZoneValue("Z\x02"), -1);
    EXPECT_EQ(sb.Read(kAfp), afp);
    EXPECT_EQ(sb.Read(kInfo), info);
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_EQ(VEXOAppleSetZone("eth0", "Back Office"), 0);
    EXPECT_TRUE(Called("afpd"));
}

TEST_F(AppleTest, ZoneCheckKeepsTheListingInMemory) {
    // /tmp/applezone is made a symlink to a file outside the sandbox's config. The check must
    // leave that file untouched, because the zone listing is held in memory.
    sb.Write("/outside", "keep");
    ASSERT_EQ(symlink(sb.P("/outside").c_str(), sb.P("/tmp/applezone").c_str()), 0);
    sb.FakeTool("/usr/vexo/bin/getzones", 0, "A\nB\n");
    EXPECT_EQ(VEXOAppleCheckZones(), 1);
    EXPECT_EQ(sb.Read("/outside"), "keep");
    // getzones fails: nothing is known about the zones, nothing changes.
    const std::string afp = sb.Read(kAfp);
    // When getzones exits 1, the check returns -1 and neither rewrites the file nor restarts or
    // signals anything.
    sb.FakeTool("/usr/vexo/bin/getzones", 1, "");
    EXPECT_EQ(VEXOAppleCheckZones(), -1);
    EXPECT_EQ(sb.Read(kAfp), afp);
    EXPECT_FALSE(Called("rc.atalk"));
    EXPECT_FALSE(Called("killall"));
}

}  // namespace
