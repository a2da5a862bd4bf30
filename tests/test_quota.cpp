// Disk quotas: limits set and read through the simulated quota control,
// the refusals before any call, the error codes, clearing users on one
// device and on every mounted data array, switching quotas on for a volume
// (mount, quotacheck and quotaon are fakes), the format, the switch-off and
// the model setting.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simmount.h"
#include "vexo_internal.h"
#include "vexo_quota.h"
#include "vlib_err.h"
#include "vlib_list.h"

namespace {

using vexo::test::SandboxTest;

// Fixture giving every test a sandbox with a user-mode smb.conf and three ordinary accounts in
// passwd (alice 1024, bob 1025, carl 1026). It also sets maxdisks 4, quota-enabled nodes md2, md3,
// md4 and hda3, no mounted data volume, and quotacheck and quotaon tools that do nothing.
class QuotaTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // ErrorCodes deletes this file to make the account-mode read fail.
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n\tworkgroup = WG\n");
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nalice:x:1024:100::/:/bin/sh\nbob:x:1025:100::/:/bin/sh\n"
                                "carl:x:1026:100::/:/bin/sh\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"4\"\n");
        for (const char* dev : {"/dev/md2", "/dev/md3", "/dev/md4", "/dev/hda3"}) {
            sb.Write(dev, "");
            // dev + 5 drops the "/dev/" prefix, so "/dev/md2" keys the state file "md2".
            State(dev + 5, "on=1\n");
        }
        // Replaces md2's plain state. alice (uid 1024) starts with limits 0 0 and a usage of 4096,
        // which LimitsSetAndReadBack expects back as q.used after each set.
        State("md2", "on=1\nuid.1024=0 0 4096\n");
        vexo::test::InstallMountTools();
        // Only the root file system is mounted, so no data volume exists until a test writes its
        // own mount table.
        sb.Write("/proc/mounts", "/dev/root / ext3 rw 0 0\n");
        sb.FakeTool("quotacheck");
        sb.FakeTool("quotaon");
    }
    void State(const std::string& dev, const std::string& text) const { sb.Write("/.sim/quota/" + dev, text); }
    // One entry per line of the device's .log, where the simulated quota control records the calls
    // it received: a set line and then sync for each successful VEXOQuotaSet.
    std::vector<std::string> Calls(const std::string& dev) const {
        return vexo::test::SplitLines(sb.Read("/.sim/quota/" + dev + ".log"));
    }
    // Returns the text after "key=" on the first state line that starts with it, or "" when no
    // line does. The '=' in the prefix keeps "uid.1024" from matching a "uid.10240" line.
    std::string Line(const std::string& dev, const std::string& key) const {
        for (const auto& l : vexo::test::SplitLines(sb.Read("/.sim/quota/" + dev)))
            if (l.compare(0, key.size() + 1, key + "=") == 0) return l.substr(key.size() + 1);
        return "";
    }
    // The caller owns the list and frees it with VLIBSzListFree. An empty names vector gives an
    // empty list.
    static VLIBSZLIST* Users(const std::vector<const char*>& names) {
        VLIBSZLIST* list = PslVLIBSzListAlloc(1024);
        for (const char* n : names) VLIBSzListPush(&list, n);
        return list;
    }
};

// Accepted limits are multiplied by 1024 and stored in both limit fields, with the usage left as
// it was: 1.5 → 1536, 4194303.5 → 4294966784. Negative, NaN and infinite values are refused with
// VLIB_ERR_BAD_PARAM before any call reaches the quota control. So is 4194304, whose product
// 4294967296 is 2^32.
TEST_F(QuotaTest, LimitsSetAndReadBack) {
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float limit;
        int result;
        const char* stored;
        float readBack;
    } cases[] = {
        {1.5f, 0, "1536 1536 4096", 1.5f},
        {0.0f, 0, "0 0 4096", 0.0f},
        {4194303.5f, 0, "4294966784 4294966784 4096", 4194303.5f},
        {-1.0f, -1, nullptr, 0},
        {std::nanf(""), -1, nullptr, 0},
        {inf, -1, nullptr, 0},
        {-inf, -1, nullptr, 0},
        {4194304.0f, -1, nullptr, 0},
    };
    for (const auto& c : cases) {
        // Empties the call log so each case sees only its own calls.
        sb.Write("/.sim/quota/md2.log", "");
        // Clears the error code so a code left by an earlier case cannot satisfy the check.
        VLIBErrSet(0);
        EXPECT_EQ(VEXOQuotaSet("alice", "/dev/md2", &c.limit), c.result) << c.limit;
        if (!c.stored) {
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << c.limit;
            EXPECT_TRUE(Calls("md2").empty()) << "no quota call for " << c.limit;
            continue;
        }
        EXPECT_EQ(Line("md2", "uid.1024"), c.stored);
        const auto calls = Calls("md2");
        ASSERT_EQ(calls.size(), 2u);
        // The first field of the stored record, e.g. "1536" from "1536 1536 4096".
        const std::string blocks = std::string(c.stored).substr(0, std::string(c.stored).find(' '));
        // One set call carries the uid, the block count twice, four zeros and the valid mask; a
        // separate sync follows it.
        EXPECT_EQ(calls[0], "set 1024 " + blocks + " " + blocks + " 0 0 0 0 valid=0x35");
        EXPECT_EQ(calls[1], "sync");
        // limit starts at -1 so a read that left it unwritten fails the comparison.
        VEXOQUOTA q{-1, 0};
        ASSERT_EQ(VEXOQuotaGet("alice", "/dev/md2", &q), 0);
        EXPECT_FLOAT_EQ(q.limit, c.readBack);
        EXPECT_EQ(q.used, 4096u);
    }
    // bob has no record on md2, yet the read still succeeds with limit and usage both 0.
    VEXOQUOTA q{};
    ASSERT_EQ(VEXOQuotaGet("bob", "/dev/md2", &q), 0);
    EXPECT_EQ(q.limit, 0.0f);
    EXPECT_EQ(q.used, 0u);
}

// Each row runs VEXOQuotaGet and VEXOQuotaSet on the same user and device; a code of 0 means that
// call must succeed and leave the error code at 0. Each fault touches one direction, so "refused
// record" fails only the set and "i/o" fails only the get. Device names must be /dev followed by a
// plain disk name, so a path with ".." or without /dev is a parameter error.
TEST_F(QuotaTest, ErrorCodes) {
    const float limit = 2;
    VEXOQUOTA q{};
    struct {
        const char* what;
        const char* user;
        const char* device;
        const char* fault;
        int getCode, setCode;
    } cases[] = {
        {"quotas off", "alice", "/dev/md3", nullptr, VLIB_ERR_QUOTA_OFF, VLIB_ERR_QUOTA_OFF},
        {"refused record", "alice", "/dev/md2", "quota.md2.set_einval", 0, VLIB_ERR_QUOTA_INVALID},
        {"i/o", "alice", "/dev/md2", "quota.md2.get", VLIB_ERR_SYSCALL, 0},
        {"no node", "alice", "/dev/md9", nullptr, VLIB_ERR_FILE_MISSING, VLIB_ERR_FILE_MISSING},
        {"no passwd entry", "ghost", "/dev/md2", nullptr, VLIB_ERR_ACCOUNT_LINE, VLIB_ERR_ACCOUNT_LINE},
        {"not a disk name", "alice", "/dev/../etc/shadow", nullptr, VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"no /dev", "alice", "md2", nullptr, VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"empty user", "", "/dev/md2", nullptr, VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
    };
    // Turns md3's quotas off for the first row.
    State("md3", "on=0\n");
    for (const auto& c : cases) {
        // Writes the row's single fault, or empties the file so a previous row's fault does not
        // carry over.
        sb.Write("/.sim/faults", c.fault ? std::string(c.fault) + "\n" : "");
        VLIBErrSet(0);
        EXPECT_EQ(VEXOQuotaGet(c.user, c.device, &q), c.getCode ? -1 : 0) << c.what;
        EXPECT_EQ(VLIBErrGet(), c.getCode) << c.what;
        VLIBErrSet(0);
        EXPECT_EQ(VEXOQuotaSet(c.user, c.device, &limit), c.setCode ? -1 : 0) << c.what;
        EXPECT_EQ(VLIBErrGet(), c.setCode) << c.what;
    }
    // A null output, limit or user makes the call fail.
    EXPECT_EQ(VEXOQuotaGet("alice", "/dev/md2", nullptr), -1);
    EXPECT_EQ(VEXOQuotaSet("alice", "/dev/md2", nullptr), -1);
    EXPECT_EQ(VEXOQuotaGet(nullptr, "/dev/md2", &q), -1);
    // Neither local nor domain: the account mode cannot be read.
    unlink(sb.P("/usr/vexo/etc/smb.conf").c_str());
    // With the file gone, the set fails with VLIB_ERR_SYSCALL.
    EXPECT_EQ(VEXOQuotaSet("alice", "/dev/md2", &limit), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SYSCALL);
    // The flag value decides the lookup: 0x1 alone is refused, 0x11 yields bob's passwd uid 1025,
    // and 0x10 yields 0.
    EXPECT_EQ(QUOTAIGetUid(0x1, "alice"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(QUOTAIGetUid(0x11, "bob"), 1025);
    EXPECT_EQ(QUOTAIGetUid(0x10, "bob"), 0);
}

// alice and carl get their limits zeroed and their usages kept ("10 10 1" → "0 0 1"), even though
// ghost, between them, has no passwd entry. The call returns -1 and keeps ghost's code, although
// carl is cleared after ghost.
TEST_F(QuotaTest, CleaningGoesPastAFailingUser) {
    State("md2", "on=1\nuid.1024=10 10 1\nuid.1026=30 30 3\n");
    VLIBSZLIST* users = Users({"alice", "ghost", "carl"});
    VLIBErrSet(0);
    EXPECT_EQ(VEXOQuotaCleanDevice(users, "/dev/md2"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ACCOUNT_LINE) << "the failing user's code is kept";
    EXPECT_EQ(Line("md2", "uid.1024"), "0 0 1");
    EXPECT_EQ(Line("md2", "uid.1026"), "0 0 3");
    EXPECT_EQ(VEXOQuotaCleanDevice(nullptr, "/dev/md2"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOQuotaCleanDevice(users, nullptr), -1);
    VLIBSzListFree(users);

    // An empty list clears nothing and succeeds.
    VLIBSZLIST* empty = Users({});
    EXPECT_EQ(VEXOQuotaCleanDevice(empty, "/dev/md2"), 0);
    VLIBSzListFree(empty);

    users = Users({"carl"});
    State("hda3", "on=1\nuid.1026=5 5 0\n");
    // VEXOQuotaCleanDisk reaches hda3, where carl's record is zeroed and its usage of 0 kept.
    EXPECT_EQ(VEXOQuotaCleanDisk(users), 0);
    EXPECT_EQ(Line("hda3", "uid.1026"), "0 0 0");
    VLIBSzListFree(users);
}

// Only arrays mounted exactly at a /volumeN root are cleared: md2 at /volume1 and md4 at /volume3
// each get a set and a sync. md3, mounted below /volume1, gets nothing.
TEST_F(QuotaTest, CleanRaidClearsEveryMountedArray) {
    for (const char* d : {"/volume1", "/volume3"}) sb.Mkdir(d);
    sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md4 /volume3 ext3 rw 0 0\n"
                             "/dev/md13 /volume12 ext3 rw 0 0\n/dev/md3 /volume1/x ext3 rw 0 0\n");
    VLIBSZLIST* users = Users({"alice"});
    EXPECT_EQ(VEXOQuotaCleanRAID(users), 0);
    EXPECT_EQ(Calls("md2").size(), 2u);
    EXPECT_EQ(Calls("md4").size(), 2u);
    EXPECT_TRUE(Calls("md3").empty());

    // maxdisks unreadable: one slot, logged.
    sb.Write("/etc.defaults/vexoinfo.conf", "");
    sb.Write("/.sim/quota/md4.log", "");
    // With the default of one slot, only /volume1 is visited, so md4 at /volume3 gets no call.
    EXPECT_EQ(VEXOQuotaCleanRAID(users), 0);
    EXPECT_TRUE(Calls("md4").empty());
    bool logged = false;
    for (const auto& l : sb.SyslogLines())
        if (l.find("Failed to get Max volume number, give default value 1") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);

    // A failing array does not stop the others.
    sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"4\"\n");
    State("md2", "on=0\n");
    sb.Write("/.sim/quota/md4.log", "");
    // md2 now fails with quotas off, yet md4 is still cleared, and md2's code is the one returned.
    EXPECT_EQ(VEXOQuotaCleanRAID(users), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_QUOTA_OFF);
    EXPECT_EQ(Calls("md4").size(), 2u);

    unlink(sb.P("/proc/mounts").c_str());
    // Without a mount table the arrays cannot be listed, which gives VLIB_ERR_ENUM.
    EXPECT_EQ(VEXOQuotaCleanRAID(users), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ENUM);
    EXPECT_EQ(VEXOQuotaCleanRAID(nullptr), -1);
    VLIBSzListFree(users);
}

// Volume number 3 maps to /volume3, which must be an exact mount point. The remount, quotacheck
// and quotaon run in that order, and the fake mount adds the quota options to /proc/mounts.
TEST_F(QuotaTest, EnableRunsTheThreeToolsInTurn) {
    sb.Mkdir("/volume3");
    const std::string dir = sb.P("/volume3");
    sb.Write("/proc/mounts", "/dev/md4 /volume3 ext3 rw 0 0\n");
    ASSERT_EQ(VEXOQuotaEnable(3), 0);
    EXPECT_EQ(sb.ToolCalls(), (std::vector<std::string>{
                                  "mount -o remount,usrquota,grpquota " + dir,
                                  "quotacheck -c -g -u -F vfsv0 " + dir,
                                  "quotaon -F vfsv0 " + dir,
                              }));
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md4 /volume3 ext3 rw,usrquota,grpquota 0 0\n");

    // Each failing tool stops the sequence: calls is how many of the three ran, and code is the
    // error of the step that failed.
    struct {
        const char* what;
        bool mountFails;
        int checkRc, onRc;
        int code;
        size_t calls;
    } cases[] = {
        {"remount fails", true, 0, 0, VLIB_ERR_QUOTA_REMOUNT, 1},
        {"quotacheck fails", false, 1, 0, VLIB_ERR_QUOTA_CHECK, 2},
        {"quotaon fails", false, 0, 3, VLIB_ERR_QUOTA_ON, 3},
    };
    for (const auto& c : cases) {
        sb.Write("/.sim/tools.log", "");
        // The fake mount refuses the volumes listed here; the file is emptied for rows where the
        // remount should succeed.
        sb.Write("/.sim/mount.fail", c.mountFails ? "/volume3\n" : "");
        // The second argument is the fake tool's exit status.
        sb.FakeTool("quotacheck", c.checkRc);
        sb.FakeTool("quotaon", c.onRc);
        EXPECT_EQ(VEXOQuotaEnable(3), -1) << c.what;
        EXPECT_EQ(VLIBErrGet(), c.code) << c.what;
        EXPECT_EQ(sb.ToolCalls().size(), c.calls) << c.what;
    }

    // quotaon missing from a PATH that holds only the appliance's programs.
    sb.Write("/.sim/mount.fail", "");
    sb.FakeTool("quotacheck");
    ASSERT_EQ(unlink(sb.P("/bin/quotaon").c_str()), 0);
    const std::string oldPath = getenv("PATH");
    // PATH holds only the sandbox's bin, so the removed quotaon cannot be found anywhere else. It
    // is restored right after the call, before any check runs.
    setenv("PATH", sb.P("/bin").c_str(), 1);
    EXPECT_EQ(VEXOQuotaEnable(3), -1);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_QUOTA_EXEC);

    // Only an exact mount at /volume3 counts.
    sb.Write("/.sim/tools.log", "");
    sb.Write("/proc/mounts", "/dev/md4 /volume31 ext3 rw 0 0\n/dev/sdq1 /volume3/x vfat rw 0 0\n");
    // /volume31 and /volume3/x do not count as /volume3, and volumes 0 and 5 are refused too.
    // Every refusal comes before any tool runs.
    for (int v : {3, 0, 5}) {
        EXPECT_EQ(VEXOQuotaEnable(v), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_TRUE(sb.ToolCalls().empty());
}

// md2's state gives format 4, and md4, with no format line, reads as 2. Once quotas are off, the
// format reads as 0 with VLIB_ERR_QUOTA_OFF. VEXOQuotaOff itself returns 0 for an already-off
// device, a missing node and null alike.
TEST_F(QuotaTest, FormatOffSupportAndUnits) {
    State("md2", "on=1\nformat=4\n");
    EXPECT_EQ(VEXOQuotaGetFormat("/dev/md2"), 4);
    EXPECT_EQ(VEXOQuotaGetFormat("/dev/md4"), 2);
    EXPECT_EQ(VEXOQuotaOff("/dev/md2"), 0);
    EXPECT_EQ(Line("md2", "on"), "0");
    VLIBErrSet(0);
    EXPECT_EQ(VEXOQuotaGetFormat("/dev/md2"), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_QUOTA_OFF);
    EXPECT_EQ(VEXOQuotaOff("/dev/md2"), 0) << "the kernel's answer is not examined";
    EXPECT_EQ(VEXOQuotaOff("/dev/md9"), 0);
    EXPECT_EQ(VEXOQuotaOff(nullptr), 0);
    EXPECT_EQ(VEXOQuotaGetFormat("/dev/md9"), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_FILE_MISSING);

    // The value matches "yes" in any letter case. "yesss", "no" and a missing key all read as
    // unsupported.
    for (const char* text : {"supportquota=\"yes\"\n", "supportquota=\"YES\"\n"}) {
        sb.Write("/etc.defaults/vexoinfo.conf", text);
        EXPECT_EQ(BlVEXOQuotaSupported(), 1) << text;
    }
    for (const char* text : {"supportquota=\"no\"\n", "", "supportquota=\"yesss\"\n"}) {
        sb.Write("/etc.defaults/vexoinfo.conf", text);
        EXPECT_EQ(BlVEXOQuotaSupported(), 0) << text;
    }

    // kind 0 multiplies by 1048576 (2 → 2097152) and 1 divides by it. 2 and 5 divide by 1024 (2048
    // → 2), 3 and 4 multiply by 1024, and any other kind, such as 6 or -1, gives 0.
    struct {
        int kind;
        float in, out;
    } units[] = {{0, 2, 2097152}, {1, 2097152, 2}, {2, 2048, 2}, {5, 2048, 2},
                 {3, 2, 2048},    {4, 2, 2048},    {6, 2, 0},    {-1, 2, 0}};
    for (const auto& u : units) EXPECT_FLOAT_EQ(VEXOQuotaConvert(u.kind, u.in), u.out) << u.kind;
}

}  // namespace
