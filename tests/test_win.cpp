// Workgroup and WINS: the settings reader and its sizes, the workgroup and
// WINS writers, the DHCP-given WINS server and the restart decision. smbd,
// nmbd, ps and killall are fake tools.
#include <arpa/inet.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_win.h"
#include "vlib_err.h"
#include "vlib_hash.h"

using vexo::test::SandboxTest;

namespace {

// These paths are as the library sees them; sb.P maps each into the sandbox, as the unlink below
// shows.
const char kSmb[] = "/usr/vexo/etc/smb.conf";
const char kInfo[] = "/etc/vexoinfo.conf";
const char kIfcfg[] = "/etc/sysconfig/network-scripts/ifcfg-eth0";
const char kDhcp[] = "/etc/dhcpc/dhcpcd-eth0.info";

// Each test starts with smb.conf holding workgroup OFFICE and no wins server line, a WINS mode of
// manual with runsamba yes, and a static eth0, so no DHCP WINS servers are found.
class WinTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The fake smbd, nmbd and killall only record their calls, and SambaStarted searches those
        // records.
        for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall"}) sb.FakeTool(t);
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        // The fake ps succeeds and prints nothing.
        sb.ScriptTool("/bin/ps", "true");
        Smb("");
        Info("manual");
        sb.Write(kIfcfg, "DEVICE=eth0\nBOOTPROTO=static\n");
    }
    // globalExtra is inserted after the workgroup line and before [public], so it must carry its
    // own tab and newline.
    void Smb(const std::string& globalExtra, const std::string& workgroup = "OFFICE") const {
        sb.Write(kSmb, "[global]\n\tworkgroup=" + workgroup + "\n" + globalExtra + "[public]\n\tpath=/volume1/public\n");
    }
    // Rewrites the whole file, so any key not given here is gone.
    void Info(const std::string& wins, const std::string& runsamba = "yes") const {
        sb.Write(kInfo, "runsamba=\"" + runsamba + "\"\nwins=\"" + wins + "\"\n");
    }
    // Switches eth0 to DHCP and writes its information file, with the servers separated by spaces.
    void Dhcp(const std::string& servers) const {
        sb.Write(kIfcfg, "DEVICE=eth0\nBOOTPROTO=dhcp\n");
        sb.Write(kDhcp, "IPADDR=10.0.0.20\nWINSSERVERS=" + servers + "\n");
    }
    // Calls accumulate over a test, so a start made earlier in the same test still counts.
    bool SambaStarted() const {
        for (const std::string& c : sb.ToolCalls())
            if (c.find("smbd -D") != std::string::npos) return true;
        return false;
    }
};


TEST_F(WinTest, GetConfSizesAndRecord) {
    Smb("\twins server=10.0.0.5, 10.0.0.6\n");
    int needed = -1;
    // A null buffer of size zero returns 0 and reports the size the caller needs.
    EXPECT_EQ(VEXOWinGetConf(1, nullptr, 0, &needed), 0);
    // The record, the workgroup with its terminator and one spare byte.
    EXPECT_EQ(needed, int(sizeof(VEXOWINCONF)) + 1 + 7);
    std::vector<char> buf(static_cast<size_t>(needed));
    VEXOWINCONF* conf = reinterpret_cast<VEXOWINCONF*>(buf.data());
    // A buffer one byte short also returns 0, not 1.
    EXPECT_EQ(VEXOWinGetConf(1, conf, needed - 1, &needed), 0);
    ASSERT_EQ(VEXOWinGetConf(1, conf, needed, &needed), 1);
    EXPECT_STREQ(conf->szWorkgroup, "OFFICE");
    // The workgroup text lives in the same buffer, right after the record.
    EXPECT_EQ(reinterpret_cast<char*>(conf->szWorkgroup), buf.data() + sizeof(VEXOWINCONF));
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(&conf->ulWINSServer);
    EXPECT_EQ((std::vector<int>{ip[0], ip[1], ip[2], ip[3]}), (std::vector<int>{10, 0, 0, 5}));

    // With no workgroup and no wins server line, the size shrinks to the record plus one byte, and
    // the record reads as empty and zero.
    sb.Write(kSmb, "[global]\n\tserver string=nas\n");
    EXPECT_EQ(VEXOWinGetConf(1, nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, int(sizeof(VEXOWINCONF)) + 1);
    ASSERT_EQ(VEXOWinGetConf(1, conf, needed, &needed), 1);
    EXPECT_STREQ(conf->szWorkgroup, "");
    EXPECT_EQ(conf->ulWINSServer, 0u);
}

TEST_F(WinTest, GetConfRefusesBadArguments) {
    int needed = 0;
    VEXOWINCONF conf;
    // A type other than 1, a null size pointer, a null buffer with a nonzero size, and a negative
    // size are each refused.
    struct Case { int type; VEXOWINCONF* buf; int cb; int* needed; } cases[] = {
        {2, nullptr, 0, &needed}, {1, nullptr, 0, nullptr}, {1, nullptr, 64, &needed}, {1, &conf, -1, &needed}};
    for (const Case& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOWinGetConf(c.type, c.buf, c.cb, c.needed), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    sb.Write(kSmb, "");
    // Once smb.conf is removed, even the size query fails.
    unlink(sb.P(kSmb).c_str());
    EXPECT_EQ(VEXOWinGetConf(1, nullptr, 0, &needed), -1);
}

TEST_F(WinTest, SameWorkgroupInOtherCaseChangesNothing) {
    Info("none");
    const std::string before = sb.Read(kSmb);
    // The workgroup is compared without regard to case, so "office" against OFFICE returns 1 but
    // leaves the file byte for byte and starts nothing.
    VEXOWINCONF conf{const_cast<char*>("office"), 0};
    EXPECT_EQ(VEXOWinSetConf(1, &conf), 1);
    EXPECT_EQ(sb.Read(kSmb), before);
    EXPECT_FALSE(SambaStarted());
}

TEST_F(WinTest, NewWorkgroupAndWinsServerRestartSamba) {
    // Setting a nonzero WINS server switches the mode from none to manual and runsamba from no to
    // yes, then starts samba.
    Info("none", "no");
    VEXOWINCONF conf{const_cast<char*>("SALES"), 0};
    inet_pton(AF_INET, "10.0.0.5", &conf.ulWINSServer);
    EXPECT_EQ(VEXOWinSetConf(1, &conf), 1);
    EXPECT_EQ(sb.Read(kSmb),
              "[global]\n\tworkgroup=SALES\n\twins server=10.0.0.5\n[public]\n\tpath=/volume1/public\n");
    EXPECT_EQ(sb.Read(kInfo), "runsamba=\"yes\"\nwins=\"manual\"\n");
    EXPECT_TRUE(SambaStarted());
}

TEST_F(WinTest, SetConfRefusesBadArguments) {
    // A null record and a null workgroup are both refused as bad parameters.
    VEXOWINCONF conf{nullptr, 0};
    for (const VEXOWINCONF* c : {static_cast<const VEXOWINCONF*>(nullptr), static_cast<const VEXOWINCONF*>(&conf)}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOWinSetConf(1, c), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    conf.szWorkgroup = const_cast<char*>("X");
    EXPECT_EQ(VEXOWinSetConf(2, &conf), -1);
}

// Each row: the mode, eth0's DHCP WINS servers (none: static), old and new
// address -> result, "wins server" afterwards, mode afterwards.
TEST_F(WinTest, SetWinsDecisions) {
    // Read from the rows: 3 writes the new address, 1 drops the line, 2 takes the first DHCP
    // server, and 0 changes nothing. Clearing a manual address falls back to DHCP when eth0 has
    // servers; otherwise the mode becomes none.
    struct Case {
        const char* mode; const char* dhcp; const char* oldWins; const char* newWins;
        int result; const char* server; const char* modeAfter;
    } cases[] = {
        {"none", nullptr, "", "10.0.0.5", 3, "10.0.0.5", "manual"},
        {"manual", nullptr, "10.0.0.5", "", 1, nullptr, "none"},
        {"manual", "10.0.0.7 10.0.0.8", "10.0.0.5", "", 2, "10.0.0.7", "dhcp"},
        {"manual", nullptr, "10.0.0.5", "10.0.0.5", 0, "10.0.0.5", "manual"},
        {"dhcp", "10.0.0.9", "10.0.0.5", "10.0.0.5", 2, "10.0.0.9", "dhcp"},
        {"dhcp", nullptr, "10.0.0.5", "10.0.0.5", 1, nullptr, "none"},
        {"none", nullptr, "", "", 0, nullptr, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.oldWins + " -> " + c.newWins);
        // An empty old address leaves the wins server line out entirely.
        Smb(*c.oldWins ? std::string("\twins server=") + c.oldWins + "\n" : "");
        Info(c.mode);
        if (c.dhcp) Dhcp(c.dhcp);
        else sb.Write(kIfcfg, "BOOTPROTO=static\n");
        // A null third argument asks for no restart.
        EXPECT_EQ(VEXOWinSetWINS(c.oldWins, c.newWins, nullptr), c.result);
        const std::string smb = sb.Read(kSmb);
        if (c.server) EXPECT_NE(smb.find(std::string("\twins server=") + c.server + "\n"), std::string::npos) << smb;
        else EXPECT_EQ(smb.find("wins server"), std::string::npos) << smb;
        EXPECT_NE(sb.Read(kInfo).find(std::string("wins=\"") + c.modeAfter + "\""), std::string::npos);
    }
    EXPECT_FALSE(SambaStarted());  // no restart asked for
}

TEST_F(WinTest, RefreshFollowsDhcpAndWritesNothingWhenUnchanged) {
    Smb("\twins server=10.0.0.7\n");
    Info("dhcp");
    Dhcp("10.0.0.7 10.0.0.8");
    // A trailing note proves the file is not rewritten when nothing changes.
    sb.Write(kSmb, sb.Read(kSmb) + "; a note kept as written\n");
    const std::string before = sb.Read(kSmb);
    int marker = 1;
    EXPECT_EQ(VEXOWinRefreshWINS(&marker), 0);
    EXPECT_EQ(sb.Read(kSmb), before);
    EXPECT_FALSE(sb.Exists(std::string(kSmb) + ".tmp"));
    EXPECT_FALSE(SambaStarted());

    Dhcp("10.0.0.8");
    EXPECT_EQ(VEXOWinRefreshWINS(&marker), 2);
    EXPECT_NE(sb.Read(kSmb).find("\twins server=10.0.0.8\n"), std::string::npos);
    EXPECT_TRUE(SambaStarted());
}

TEST_F(WinTest, RestartNeedsRunsambaExactlyYes) {
    // "Yes" counts as enabled for BlVEXOWinSambaEnabled, yet SetWINS restarts only on exactly
    // "yes".
    Info("none", "Yes");
    EXPECT_EQ(BlVEXOWinSambaEnabled(), 1);
    int marker = 1;
    EXPECT_EQ(VEXOWinSetWINS("", "10.0.0.5", &marker), 3);
    EXPECT_FALSE(SambaStarted());
    Info("manual", "yes");
    EXPECT_EQ(VEXOWinSetWINS("10.0.0.5", "10.0.0.6", &marker), 3);
    EXPECT_TRUE(SambaStarted());
    Info("manual", "no");
    EXPECT_EQ(BlVEXOWinSambaEnabled(), 0);
    sb.Write(kInfo, "");
    // An empty information file reads as disabled.
    EXPECT_EQ(BlVEXOWinSambaEnabled(), 0);
}

TEST_F(WinTest, SetWinsNeedsBothMainSettings) {
    // Each file lacks either runsamba or wins, and SetWINS then fails without touching smb.conf.
    for (const char* info : {"runsamba=\"yes\"\n", "wins=\"manual\"\n"}) {
        sb.Write(kInfo, info);
        const std::string before = sb.Read(kSmb);
        EXPECT_EQ(VEXOWinSetWINS("", "10.0.0.5", nullptr), -1);
        EXPECT_EQ(sb.Read(kSmb), before);
    }
    VLIBErrSet(0);
    // A null old address is refused even though the new one is valid.
    EXPECT_EQ(VEXOWinSetWINS(nullptr, "", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(WinTest, CommentedSettingsAreNotWrittenTwice) {
    // The commented ";\twins server" line stays as written; the new address is added once and the
    // old value is not copied into a live line.
    sb.Write(kSmb, "[global]\n\tworkgroup=OFFICE\n;\twins server=1.2.3.4\n# note\n[public]\n\tpath=/p\n");
    EXPECT_EQ(VEXOWinSetWINS("", "10.0.0.5", nullptr), 3);
    const std::string smb = sb.Read(kSmb);
    EXPECT_EQ(smb.find("1.2.3.4"), smb.rfind("1.2.3.4")) << smb;
    EXPECT_NE(smb.find("\twins server=10.0.0.5\n"), std::string::npos) << smb;

    VLIBSZHASH* h = PshVLIBSzHashAlloc(256);
    VLIBSzHashSetValue(&h, ";wins server", "1.2.3.4");
    VLIBSzHashSetValue(&h, "#x", "y");
    VLIBSzHashSetValue(&h, "workgroup", "A");
    // Keys starting with ';' or '#' are removed, and the count of removed keys is returned; a null
    // hash gives -1.
    EXPECT_EQ(WINIRemoveCommentKeys(h), 2);
    EXPECT_EQ(VLIBSzHashGetCount(h), 1);
    VLIBSzHashFree(h);
    EXPECT_EQ(WINIRemoveCommentKeys(nullptr), -1);
}

TEST_F(WinTest, DhcpWinsServers) {
    char buf[64];
    VLIBErrSet(0);
    // A null or zero-size buffer is refused. Then a static interface gives 0, no BOOTPROTO line or
    // a missing information file gives a read error, an empty list gives 0, a list gives 1 with
    // its text, and a 4-byte buffer is too small.
    EXPECT_EQ(WINIGetDHCPWINS(nullptr, 64), -1);
    EXPECT_EQ(WINIGetDHCPWINS(buf, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(WINIGetDHCPWINS(buf, sizeof buf), 0);  // static
    sb.Write(kIfcfg, "DEVICE=eth0\n");
    VLIBErrSet(0);
    EXPECT_EQ(WINIGetDHCPWINS(buf, sizeof buf), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    sb.Write(kIfcfg, "BOOTPROTO=dhcp\n");
    VLIBErrSet(0);
    EXPECT_EQ(WINIGetDHCPWINS(buf, sizeof buf), -1);  // no information file yet
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    Dhcp("");
    EXPECT_EQ(WINIGetDHCPWINS(buf, sizeof buf), 0);
    Dhcp("10.0.0.7 10.0.0.8");
    EXPECT_EQ(WINIGetDHCPWINS(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "10.0.0.7 10.0.0.8");
    EXPECT_EQ(WINIGetDHCPWINS(buf, 4), -1);
}

TEST_F(WinTest, WorkgroupAndWinsValuesAreCheckedFirst) {
    const std::string smb = sb.Read(kSmb), info = sb.Read(kInfo);
    // Separators, quotes, tabs, control characters, the empty name and 16 characters are all
    // refused, so a workgroup is at most 15 characters.
    for (const char* wg : {"OFF;ICE", "A=B", "A\"B", "A,B", "A:B", "A\tB", "A\x01" "B", "", "SIXTEENCHARSLONG"}) {
        VEXOWINCONF conf{};
        conf.szWorkgroup = const_cast<char*>(wg);
        EXPECT_EQ(VEXOWinSetConf(1, &conf), -1) << wg;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << wg;
    }
    // A WINS value must be one complete dotted address with nothing after it.
    for (const char* wins : {"10.0.0.5x", "10.0.0", "10.0.0.256", "10.0.0.5\n", "10.0.0.5 10.0.0.6", "wins;x"}) {
        EXPECT_EQ(VEXOWinSetWINS("", wins, "restart"), -1) << wins;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << wins;
    }
    // A DHCP server's answer is checked like a caller's.
    Info("dhcp");
    // A ';' in the DHCP answer fails the whole call, and neither file nor the samba state changes.
    Dhcp("10.0.0.7;x 10.0.0.8");
    const std::string dhcpInfo = sb.Read(kInfo);
    EXPECT_EQ(VEXOWinSetWINS("", "", "restart"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read(kSmb), smb);
    EXPECT_EQ(sb.Read(kInfo), dhcpInfo);
    EXPECT_NE(info, "");
    EXPECT_FALSE(SambaStarted());
}

}  // namespace
