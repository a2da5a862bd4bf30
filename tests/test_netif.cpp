/*
 * Checks the interface library against a sandbox in which the simulated kernel reads interface
 * state from a key file (name.flags, name.addr, name.netmask, name.hwaddr) and /proc/net/dev
 * supplies the list of names. SetUp writes three interfaces: lo, eth0 that is up, and eth1 that is
 * down with only a hardware address. Each test then rewrites or appends to those two files,
 * injects named failures, and calls ResetProcessState wherever the library's per-process name
 * cache must be dropped. Flags reads the stored flag word back, so the tests can see what the set
 * and restart calls wrote.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_netif.h"

using vexo::test::SandboxTest;

namespace {

// Two header lines in the form /proc/net/dev uses; every name list the tests write starts with
// them.
const char kDevHeader[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n";

// One counter line for a name. The counter values are filler, and no test checks them.
std::string DevLine(const std::string& name) {
    return "  " + name + ":  1234  10  0  0  0  0  0  0  1234  10  0  0  0  0  0  0\n";
}

class NetIfTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Dev({"lo", "eth0", "eth1"});
        // eth0.flags 0x1043 carries IFF_UP and IFF_RUNNING, since the SetIfFlag cases clear
        // exactly those to reach 0x1002. eth1.flags 0x1002 has neither, so eth0 is the only
        // interface that is up and not lo.
        Sim("lo.flags=0x49\n"
            "lo.addr=127.0.0.1\n"
            "lo.netmask=255.0.0.0\n"
            "lo.hwaddr=00:00:00:00:00:00\n"
            "eth0.flags=0x1043\n"
            "eth0.addr=192.168.1.10\n"
            "eth0.netmask=255.255.255.0\n"
            "eth0.hwaddr=00:11:32:0a:0b:0c\n"
            "eth1.flags=0x1002\n"
            "eth1.hwaddr=00:11:32:0a:0b:0d\n");
    }
    // Replaces /proc/net/dev with the header and one line per name, in the given order. The
    // enumeration tests expect records in that same order.
    void Dev(std::initializer_list<std::string> names) const {
        std::string text = kDevHeader;
        for (const auto& n : names) text += DevLine(n);
        sb.Write("/proc/net/dev", text);
    }
    void Sim(const std::string& text) const { sb.Write("/.sim/netif", text); }
    // Appends to the key file. For a repeated key the later line wins: in EnumRecordFields an
    // appended eth1.flags=0x1003 makes eth1 listed although 0x1002 comes first.
    void AddSim(const std::string& text) const { Sim(sb.Read("/.sim/netif") + text); }
    // The flag word the simulated kernel holds for an interface.
    int Flags(const std::string& ifname) const {
        int value = -1;
        const std::string key = ifname + ".flags=";
        for (const auto& line : vexo::test::SplitLines(sb.Read("/.sim/netif")))
            if (line.compare(0, key.size(), key) == 0) value = int(strtol(line.c_str() + key.size(), nullptr, 0));
        return value;
    }
    // Searches every syslog line captured so far, so a message from an earlier call in the same
    // test also matches.
    bool Logged(const std::string& text) const {
        for (const auto& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Converts a dotted quad to a network-order in_addr, for comparing against s_addr fields.
    static in_addr Addr(const char* text) {
        in_addr a;
        inet_pton(AF_INET, text, &a);
        return a;
    }
};

// The hardware addresses SetUp gives eth0 and eth1, for comparison with rgbMac.
const unsigned char kMac0[6] = {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x0c};
const unsigned char kMac1[6] = {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x0d};

}  // namespace

TEST_F(NetIfTest, EnumListsUpInterfacesButLoopback) {
    VLIBNETIF recs[VLIB_NETIF_MAX];
    // Filling with 0x5a marks every byte, so any field or record the call leaves alone reads back
    // as 0x5a bytes.
    memset(recs, 0x5a, sizeof recs);
    // Only eth0 is listed: lo is loopback and eth1 lacks IFF_UP.
    ASSERT_EQ(VLIBNetEnumIf(recs, VLIB_NETIF_MAX), 1);
    EXPECT_STREQ(recs[0].szName, "eth0");
    EXPECT_EQ(0, memcmp(recs[0].rgbMac, kMac0, 6));
    EXPECT_STREQ(recs[0].szIP, "192.168.1.10");
    EXPECT_EQ(recs[0].nLink, VLIB_NETIF_LINK_UP);
    EXPECT_EQ(recs[0].nFlags, 0x1043);
    // Spare words are the caller's; the second record is not touched.
    EXPECT_EQ(recs[0].nReserved, 0x5a5a5a5a);
    EXPECT_EQ(recs[1].szName[0], 0x5a);

    // A maximum of zero writes nothing and returns 0.
    EXPECT_EQ(VLIBNetEnumIf(recs, 0), 0);
    // A null array still counts, returning how many records would have been written.
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), 1);
}

TEST_F(NetIfTest, EnumRecordFields) {
    // Up but not running, with no address and no hardware address; a flag
    // word with its top bit set; and a record filled before by another call.
    Dev({"lo", "eth0", "eth1", "eth2"});
    // eth2 gets only a flag word: no address and no hardware address.
    AddSim("eth2.flags=0x9003\n");
    // Same as AddSim. The later eth1 line replaces 0x1002 with 0x1003, which has IFF_UP without
    // IFF_RUNNING.
    Sim(sb.Read("/.sim/netif") + "eth1.flags=0x1003\n");
    VLIBNETIF recs[VLIB_NETIF_MAX];
    memset(recs, 0x5a, sizeof recs);
    ASSERT_EQ(VLIBNetEnumIf(recs, VLIB_NETIF_MAX), 3);
    EXPECT_STREQ(recs[1].szName, "eth1");
    // Up but not running gives nLink 0 rather than VLIB_NETIF_LINK_UP.
    EXPECT_EQ(recs[1].nLink, 0);
    EXPECT_STREQ(recs[1].szIP, "");
    EXPECT_EQ(0, memcmp(recs[1].rgbMac, kMac1, 6));
    EXPECT_STREQ(recs[2].szName, "eth2");
    // nFlags holds the word as a signed 16-bit value widened to int: 0x9003 is 36867, and 36867 -
    // 65536 = -28669.
    EXPECT_EQ(recs[2].nFlags, int(int16_t(0x9003)));
    EXPECT_LT(recs[2].nFlags, 0);
    EXPECT_STREQ(recs[2].szIP, "");
    const unsigned char zero[6] = {};
    EXPECT_EQ(0, memcmp(recs[2].rgbMac, zero, 6));
    // The maximum bounds the records written.
    memset(recs, 0x5a, sizeof recs);
    // A maximum of 2 writes records 0 and 1 only, and the third keeps its fill.
    EXPECT_EQ(VLIBNetEnumIf(recs, 2), 2);
    EXPECT_EQ(recs[2].szName[0], 0x5a);
}

TEST_F(NetIfTest, EnumNegativeMaximumReadsNothing) {
    // A negative maximum returns -1 straight away.
    EXPECT_EQ(VLIBNetEnumIf(nullptr, -1), -1);
    // The name cache was not filled by that call: a changed file is read.
    Dev({"eth1"});
    AddSim("eth1.flags=0x1043\n");
    VLIBNETIF rec[1];
    // eth1 is listed, so the names came from the new file and not from a cache.
    ASSERT_EQ(VLIBNetEnumIf(rec, 1), 1);
    EXPECT_STREQ(rec[0].szName, "eth1");
}

TEST_F(NetIfTest, EnumNameCacheLivesForTheProcess) {
    ASSERT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), 1);
    // An interface added later is not listed; one that went away is skipped.
    Dev({"lo", "eth0", "eth1", "eth3"});
    AddSim("eth3.flags=0x1043\n");
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), 1);
    // The rewrite drops eth0's flags, so the cached eth0 is skipped, and lo is loopback: the count
    // falls to 0.
    Sim("lo.flags=0x49\n");
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), 0);
    // Drops the cached names, so the next call reads /proc/net/dev again and finds eth3.
    vexo::ResetProcessState();
    AddSim("eth3.flags=0x1043\n");
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), 1);
}

TEST_F(NetIfTest, EnumMoreThanEightInterfaces) {
    std::string dev = kDevHeader, sim;
    for (int i = 0; i < 12; ++i) {
        dev += DevLine("eth" + std::to_string(i));
        sim += "eth" + std::to_string(i) + ".flags=0x1043\n";
    }
    sb.Write("/proc/net/dev", dev);
    Sim(sim);
    VLIBNETIF recs[12];
    // With more up interfaces than VLIB_NETIF_MAX, the count stops at the maximum.
    EXPECT_EQ(VLIBNetEnumIf(recs, VLIB_NETIF_MAX), VLIB_NETIF_MAX);
    // With a maximum of 12, all twelve are written in file order.
    ASSERT_EQ(VLIBNetEnumIf(recs, 12), 12);
    EXPECT_STREQ(recs[11].szName, "eth11");
}

TEST_F(NetIfTest, EnumNameFile) {
    // A long line is one name, not pieces; names are taken before the
    // first ":" without leading blanks; an overlong name is not listed.
    sb.Write("/proc/net/dev", std::string(kDevHeader) + "\teth0:" + std::string(700, '1') + "\n" +
                                  "  abcdefghijklmnopq: 1 2 3\n" + "eth1:1 2 3\n");
    // abcdefghijklmno is the 17-character name cut to 15 characters. If the long name were
    // truncated instead of dropped, it would match this up entry and be counted.
    Sim("eth0.flags=0x1043\neth1.flags=0x1043\nabcdefghijklmno.flags=0x1043\n");
    VLIBNETIF recs[VLIB_NETIF_MAX];
    // Two records: eth0 despite its leading tab and its 700-character line, and eth1 with no blank
    // before it.
    ASSERT_EQ(VLIBNetEnumIf(recs, VLIB_NETIF_MAX), 2);
    EXPECT_STREQ(recs[0].szName, "eth0");
    EXPECT_STREQ(recs[1].szName, "eth1");
}

TEST_F(NetIfTest, EnumFailures) {
    sb.Write("/proc/net/dev", std::string(kDevHeader) + DevLine("eth0") + "garbage without colon\n");
    // A line without a colon fails the whole call rather than being skipped, and it logs an assert
    // line.
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), -1);
    EXPECT_TRUE(Logged("lib/vexonetif(337) assert NULL != pch"));
    // The process goes on, and a sound file is read on the next call.
    Dev({"eth0"});
    // The failure is not kept: the next call reads the corrected file.
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), 1);

    vexo::ResetProcessState();
    // The reset discards names cached by the call above; with no /proc/net/dev the call then
    // fails.
    unlink(sb.P("/proc/net/dev").c_str());
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), -1);

    vexo::ResetProcessState();
    Dev({"eth0"});
    // A socket failure also gives -1, even though the names can be read.
    sb.InjectFault("netif.socket");
    EXPECT_EQ(VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX), -1);
}

TEST_F(NetIfTest, PsIfNamesEth0WithFirstHardwareMac) {
    // Kernel list: lo, then eth1 (eth0 has no address and is not listed);
    // an entry whose flags cannot be read comes first and is passed over.
    Sim("ghost.addr=10.0.0.9\n"
        "lo.flags=0x49\nlo.addr=127.0.0.1\nlo.hwaddr=00:00:00:00:00:00\n"
        "eth0.flags=0x1043\neth0.hwaddr=00:11:32:0a:0b:0c\n"
        "eth1.flags=0x1043\neth1.addr=10.0.0.2\neth1.hwaddr=00:11:32:0a:0b:0d\n");
    VLIBNETIF rec;
    memset(&rec, 0x5a, sizeof rec);
    // Returns 1, and the record is named eth0 whichever interfaces the kernel list holds.
    ASSERT_EQ(VLIBNetGetPsIf(&rec, 8), 1);
    EXPECT_STREQ(rec.szName, "eth0");
    // The MAC is eth1's, the first hardware address found after the flagless ghost and lo are
    // passed over.
    EXPECT_EQ(0, memcmp(rec.rgbMac, kMac1, 6));
    EXPECT_STREQ(rec.szIP, "");
    EXPECT_EQ(rec.nLink, VLIB_NETIF_LINK_UP);
    // Flags, IP and every reserved word are zeroed here, whereas VLIBNetEnumIf leaves the reserved
    // words alone.
    EXPECT_EQ(rec.nFlags, 0);
    EXPECT_EQ(rec.nReserved, 0);
    for (int w : rec.rgnReserved) EXPECT_EQ(w, 0);
}

TEST_F(NetIfTest, PsIfWithoutHardwareAddress) {
    Sim("lo.flags=0x49\nlo.addr=127.0.0.1\nlo.hwaddr=00:00:00:00:00:00\n"
        "eth0.flags=0x1043\neth0.addr=10.0.0.2\n");
    VLIBNETIF rec;
    memset(&rec, 0x5a, sizeof rec);
    EXPECT_EQ(VLIBNetGetPsIf(&rec, 1), 1);
    EXPECT_STREQ(rec.szName, "eth0");
    const unsigned char zero[6] = {};
    // With no hardware address available, the MAC is zeroed and the call still returns 1; the
    // failure is only logged.
    EXPECT_EQ(0, memcmp(rec.rgbMac, zero, 6));
    EXPECT_TRUE(Logged("VLIBNetGetPsIf: get mac addr error"));

    // Clears the error code so the check below sees only what the null call sets.
    VLIBErrSet(0);
    EXPECT_EQ(VLIBNetGetPsIf(nullptr, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(NetIfTest, GetIfAddr) {
    in_addr addr = Addr("1.1.1.1"), mask = Addr("1.1.1.1");
    // Returns 1 and stores both the address and the netmask.
    ASSERT_EQ(VLIBNetGetIfAddr("eth0", &addr, &mask), 1);
    EXPECT_EQ(addr.s_addr, Addr("192.168.1.10").s_addr);
    EXPECT_EQ(mask.s_addr, Addr("255.255.255.0").s_addr);

    // Failures store nothing.
    struct Case {
        const char* ifname;
        const char* fault;
    } cases[] = {
        {"eth1", ""},                 // no address
        {"eth9", ""},                 // no such interface
        {"eth0", "netif.socket"},
        {"eth0", "netif.netmask"},
        {"eth0abcdefghijklmnop", ""}, // longer than a kernel name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ifname) + " " + c.fault);
        sb.Write("/.sim/faults", c.fault[0] ? std::string(c.fault) + "\n" : "");
        vexo::ResetProcessState();
        addr = Addr("1.1.1.1");
        mask = Addr("1.1.1.1");
        // Failure returns 0, not -1.
        EXPECT_EQ(VLIBNetGetIfAddr(c.ifname, &addr, &mask), 0);
        EXPECT_EQ(addr.s_addr, Addr("1.1.1.1").s_addr);
        EXPECT_EQ(mask.s_addr, Addr("1.1.1.1").s_addr);
    }
    VLIBErrSet(0);
    EXPECT_EQ(VLIBNetGetIfAddr(nullptr, &addr, &mask), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(NetIfTest, SetIfAddr) {
    const in_addr addr = Addr("10.1.2.3"), mask = Addr("255.255.0.0");
    // Returns 1, and the read-back confirms both values.
    ASSERT_EQ(VLIBNetSetIfAddr("eth1", &addr, &mask), 1);
    in_addr a = {}, m = {};
    ASSERT_EQ(VLIBNetGetIfAddr("eth1", &a, &m), 1);
    EXPECT_EQ(a.s_addr, addr.s_addr);
    EXPECT_EQ(m.s_addr, mask.s_addr);

    // The address is already set (the kernel answers EEXIST): the netmask
    // is still set and the call succeeds.
    const in_addr mask2 = Addr("255.255.255.0");
    EXPECT_EQ(VLIBNetSetIfAddr("eth1", &addr, &mask2), 1);
    ASSERT_EQ(VLIBNetGetIfAddr("eth1", &a, &m), 1);
    EXPECT_EQ(m.s_addr, mask2.s_addr);

    // A failed address request stops before the netmask.
    sb.InjectFault("netif.setaddr");
    const in_addr addr3 = Addr("10.9.9.9");
    EXPECT_EQ(VLIBNetSetIfAddr("eth1", &addr3, &mask), 0);
    sb.Write("/.sim/faults", "");
    ASSERT_EQ(VLIBNetGetIfAddr("eth1", &a, &m), 1);
    EXPECT_EQ(a.s_addr, addr.s_addr);
    EXPECT_EQ(m.s_addr, mask2.s_addr);

    sb.InjectFault("netif.setnetmask");
    // A failed netmask request also returns 0; the address from that call is not checked.
    EXPECT_EQ(VLIBNetSetIfAddr("eth1", &addr3, &mask), 0);
    sb.Write("/.sim/faults", "");
    // An unknown interface and a null address both give 0.
    EXPECT_EQ(VLIBNetSetIfAddr("eth9", &addr, &mask), 0);
    EXPECT_EQ(VLIBNetSetIfAddr("eth1", nullptr, &mask), 0);
}

TEST_F(NetIfTest, SetIfFlag) {
    // A positive value is ORed into the flag word, a negative value clears the bits of its
    // negation, and zero keeps the word. Each case rewrites only eth1's line first. For INT_MIN,
    // which has no positive negation in int, the case expects a return of 1 and an unchanged word.
    struct Case {
        const char* name;
        int before;
        int value;
        int after;
    } cases[] = {
        {"or_in", 0x1002, IFF_UP, 0x1003},
        {"clear", 0x1043, -IFF_UP, 0x1042},
        {"clear_several", 0x1043, -(IFF_UP | IFF_RUNNING), 0x1002},
        {"clear_absent_bit", 0x1002, -IFF_UP, 0x1002},
        {"zero_keeps", 0x1043, 0, 0x1043},
        {"top_bit", 0x1043, -0x8000, 0x1043},
        {"clear_top_bit", 0x9043, -0x8000, 0x1043},
        {"int_min", 0x1043, -0x7fffffff - 1, 0x1043},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char line[32];
        snprintf(line, sizeof line, "eth1.flags=0x%x\n", c.before);
        Sim(line);
        // Every case returns 1, including those that change nothing.
        EXPECT_EQ(VLIBNetSetIfFlag("eth1", c.value), 1);
        EXPECT_EQ(Flags("eth1"), c.after);
    }
    // IfUp and IfDown set and clear IFF_UP: 0x1002 becomes 0x1003, then 0x1002 again.
    Sim("eth1.flags=0x1002\n");
    EXPECT_EQ(VLIBNetIfUp("eth1"), 1);
    EXPECT_EQ(Flags("eth1"), 0x1003);
    EXPECT_EQ(VLIBNetIfDown("eth1"), 1);
    EXPECT_EQ(Flags("eth1"), 0x1002);

    EXPECT_EQ(VLIBNetIfUp("eth9"), 0);
    EXPECT_EQ(VLIBNetIfUp(nullptr), 0);
    // A failed flag read returns 0. On the next case a failed flag write also returns 0, and the
    // stored word stays 0x1002.
    sb.InjectFault("netif.flags");
    EXPECT_EQ(VLIBNetIfUp("eth1"), 0);
    sb.Write("/.sim/faults", "netif.setflags\n");
    EXPECT_EQ(VLIBNetIfUp("eth1"), 0);
    EXPECT_EQ(Flags("eth1"), 0x1002);
}

TEST_F(NetIfTest, Restart) {
    // The second flag write fails: an interface that was up was taken down
    // first and stays down; one that was down needs only one write.
    sb.InjectFault("netif.setflags=2");
    // eth0 starts at 0x1043. The down write succeeds (0x1042) and the up write fails, so the call
    // returns 0 with the interface left down.
    EXPECT_EQ(VLIBNetIfRestart("eth0"), 0);
    EXPECT_EQ(Flags("eth0"), 0x1042);

    vexo::ResetProcessState();
    // With that fault still set, eth1 starts down at 0x1002, so only the up write is made and the
    // call returns 1.
    EXPECT_EQ(VLIBNetIfRestart("eth1"), 1);
    EXPECT_EQ(Flags("eth1"), 0x1003);

    sb.Write("/.sim/faults", "");
    vexo::ResetProcessState();
    // eth0 is still down from the first case; with faults cleared, restart brings it up to 0x1043.
    EXPECT_EQ(VLIBNetIfRestart("eth0"), 1);
    EXPECT_EQ(Flags("eth0"), 0x1042 | IFF_UP);
    EXPECT_EQ(VLIBNetIfRestart("eth9"), 0);
}
