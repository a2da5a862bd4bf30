// md arrays: status from the driver's records, creation and destruction
// commands, members, repair/upgrade/grow decisions, counting, system arrays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <string>
#include <vector>

#include "disk.h"
#include "md.h"
#include "support/sandbox.h"
#include "vexo_internal.h"
#include "vexo_raid.h"

namespace {

using vexo::test::SandboxTest;

const unsigned long long kDisk = 312581808;

class RaidVolTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // With maxdisks set to 4 there are four slots: VEXORaidMaxDiskGet returns 4, system arrays
        // are created with -n4, and slot masks are read only over bits 0 to 3.
        sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"4\"\n");
        sb.Write("/proc/mounts", "/dev/root / ext3 rw 0 0\n");
        // The six nodes md0 to md5 match the VEXORaidMDCountGet of 6 and the VEXORaidMaxMDIdGet of
        // 5 that CountAndEnumerate expects.
        for (int md = 0; md <= 5; ++md) sb.Write("/dev/md" + std::to_string(md), "");
        sb.FakeTool("/bin/umount");
        // An mdadm whose creation makes the array active and whose stop ends it.
        const std::string log = sb.P("/.sim/tools.log"), sim = sb.P("/.sim/md/");
        // Each call is appended to tools.log before the exit code is read, so calls that fail
        // still show in ToolCalls. The code comes from /.sim/mdadm.rc, or 0 when that file is
        // absent, and a non-zero code exits at once. Only a successful -C writes a level=1 record
        // named after the device's basename, so "-C .../dev/md2" writes /.sim/md/md2 and that
        // number then counts as in use.
        sb.ScriptTool("mdadm", "{ printf '%s' mdadm; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> '" +
                                   log + "'\nrc=$(cat '" + sb.P("/.sim/mdadm.rc") +
                                   "' 2>/dev/null || echo 0)\n"
                                   "[ \"$rc\" = 0 ] || exit $rc\n"
                                   "case \"$1\" in -C) mkdir -p '" + sim + "'; echo level=1 > '" + sim +
                                   "'\"$(basename \"$2\")\" ;; esac\nexit 0");
        sb.FakeTool("/sbin/sfdisk");
    }
    // Every later mdadm call returns this code until it is changed; MdadmExit(0) brings success
    // back.
    void MdadmExit(int rc) const { sb.Write("/.sim/mdadm.rc", std::to_string(rc)); }
    // The slot picks the letter, so slot 0 is sda and slot 2 is sdc. The /sys/block directory is
    // what makes the disk exist; SystemInit reports no disk once it is removed. Partition 3 gets
    // what is left after 2634660 sectors, which for kDisk is 309947148 sectors.
    void Disk(int slot, unsigned long long sectors = kDisk) const {
        const std::string n = std::string("sd") + char('a' + slot);
        sb.Mkdir("/sys/block/" + n);
        Sized("/dev/" + n, sectors);
        Sized("/dev/" + n + "1", VEXO_RAID_PART_SYSTEM_SIZE);
        Sized("/dev/" + n + "2", VEXO_RAID_PART_SWAP_SIZE);
        Sized("/dev/" + n + "3", sectors - 2634660);
    }
    // The empty file is truncated to sectors*512 bytes. A failed ASSERT here only returns from
    // this helper, and the calling test goes on.
    void Sized(const std::string& logical, unsigned long long sectors) const {
        sb.Write(logical, "");
        ASSERT_EQ(0, truncate(sb.P(logical).c_str(), off_t(sectors * 512)));
    }
    // Members "slot:state" on the partition of the array.
    void Array(int md, int level, int raidDisks, const std::vector<std::pair<int, int>>& members,
               const std::string& extra = "", long long sizeKiB = 1000) const {
        // The record holds level, raid_disks and size in KiB, then any extra lines verbatim (sync=
        // or syncreq=), then one diskN line for each member.
        std::string s = "level=" + std::to_string(level) + "\nraid_disks=" + std::to_string(raidDisks) +
                        "\nsize=" + std::to_string(sizeKiB) + "\n" + extra;
        // md0 members sit on partition 1, md1 members on partition 2, and every other array on
        // partition 3.
        const int part = md == 0 ? 1 : md == 1 ? 2 : 3;
        // Each member is written as major 8, minor slot*16+part, then its state. For example, slot
        // 1 as the first member of md2 becomes "disk0=8 19 6". N is the member's place in the
        // list, not its slot.
        for (size_t k = 0; k < members.size(); ++k)
            s += "disk" + std::to_string(k) + "=8 " + std::to_string(members[k].first * 16 + part) + " " +
                 std::to_string(members[k].second) + "\n";
        sb.Write("/.sim/md/md" + std::to_string(md), s);
    }
    // Matches a substring of any syslog line, so a message given only up to its start, such as
    // "... -a", still matches.
    bool Logged(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(RaidVolTest, StatusStates) {
    Disk(0);
    Disk(1);
    Disk(2);
    // Each row lists (slot, state) members and the counts and masks it expects. Across the rows,
    // states 6 and 0 count as active, 1 as faulty and 0x40 as spare, and each member sets bit
    // 1<<slot. In "spare and faulty", slots 0, 1 and 2 give memberMask 7, faultyMask 2, spareMask
    // 4 and activeMask 1.
    struct Case {
        const char* what;
        int level, raidDisks;
        std::vector<std::pair<int, int>> members;
        int state, active, disks, memberMask, faultyMask, spareMask, activeMask;
    } cases[] = {
        {"normal mirror", 1, 2, {{0, 6}, {1, 6}}, RAID_VOL_NORMAL, 2, 2, 3, 0, 0, 3},
        {"degraded mirror", 1, 2, {{1, 6}}, RAID_VOL_DEGRADED, 1, 1, 2, 0, 0, 2},
        {"level 0, member missing", 0, 2, {{0, 6}}, RAID_VOL_CRASHED, 1, 1, 1, 0, 0, 1},
        {"raid 5, two missing", 5, 3, {{0, 6}, {1, 1}}, RAID_VOL_CRASHED, 1, 1, 3, 2, 0, 1},
        {"spare and faulty", 1, 2, {{0, 6}, {1, 1}, {2, 0x40}}, RAID_VOL_DEGRADED, 1, 2, 7, 2, 4, 1},
        {"state 0 counts active", 1, 1, {{2, 0}}, RAID_VOL_NORMAL, 1, 1, 4, 0, 0, 4},
        {"no members", 1, 2, {}, RAID_VOL_CRASHED, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The md2 record is rewritten in full for every row, so no member carries over.
        // componentSize is always 1000 because Array's size defaults to 1000 KiB.
        Array(2, c.level, c.raidDisks, c.members);
        VEXORAIDSTATUS st = {};
        ASSERT_EQ(0, VEXORaidVolStatusGet(2, &st)) << c.what;
        EXPECT_EQ(2, st.md);
        EXPECT_EQ(1, st.exists);
        EXPECT_EQ(c.level, st.level);
        EXPECT_EQ(c.state, st.state) << c.what;
        EXPECT_EQ(c.active, st.activeDisks) << c.what;
        EXPECT_EQ(c.disks, st.disks) << c.what;
        EXPECT_EQ(c.memberMask, st.memberMask) << c.what;
        EXPECT_EQ(c.faultyMask, st.faultyMask) << c.what;
        EXPECT_EQ(c.spareMask, st.spareMask) << c.what;
        EXPECT_EQ(c.activeMask, st.activeMask) << c.what;
        EXPECT_STREQ("/dev/md2", st.szDevice);
        // /proc/mounts lists only the root here, so md2 reads as unmounted.
        EXPECT_EQ(0, st.mounted);
        EXPECT_EQ(1000, st.componentSize);
    }
}

TEST_F(RaidVolTest, StatusSyncMountAndSize) {
    Disk(0);
    Sized("/dev/md2", 2000);
    // A long mount directory is kept whole.
    sb.Write("/proc/mounts", "/dev/md2 /volumeUSB1/usbshare1 ext3 rw 0 0\n/dev/md20 /x ext3 rw 0 0\n");
    struct Case {
        const char* sync;
        int state;
        float percent;
    } cases[] = {{"0 0 0", RAID_SYNC_IDLE, 0}, {"1 0 500", RAID_SYNC_PENDING, 0}, {"1 125 500", RAID_SYNC_SYNCING, 25}};
    for (const auto& c : cases) {
        Array(2, 1, 1, {{0, 6}}, std::string("sync=") + c.sync + "\n");
        VEXORAIDSTATUS st = {};
        ASSERT_EQ(0, VEXORaidVolStatusGet(2, &st)) << c.sync;
        EXPECT_EQ(c.state, st.syncState) << c.sync;
        EXPECT_FLOAT_EQ(c.percent, st.syncPercent) << c.sync;
        EXPECT_EQ(1, st.mounted);
        EXPECT_STREQ("/volumeUSB1/usbshare1", st.szMountPoint);
        // deviceBytes comes from the node's own length, 2000 sectors * 512 = 1024000, and not from
        // the component size.
        EXPECT_EQ(2000ULL * 512, st.deviceBytes);
    }
    Array(2, 1, 1, {{0, 6}}, "sync=1 5 0\n");
    VEXORAIDSTATUS st = {};
    // A total of 0 sectors ("1 5 0") makes the call fail and log, rather than being divided by.
    EXPECT_EQ(1, VEXORaidVolStatusGet(2, &st));
    EXPECT_TRUE(Logged("bad finish sectors"));
}

TEST_F(RaidVolTest, SyncProgressPast32BitsFromSysfs) {
    // A driver without the resync-status request: sysfs counts in 64 bits.
    Disk(0);
    struct Case {
        const char* completed;
        const char* action;
        int state;
        float percent;
    } cases[] = {
        {"6000000000 / 8000000000", "resync", RAID_SYNC_SYNCING, 75},
        {"1000 / 4294967296", "recover", RAID_SYNC_SYNCING, 1000 * 100.0f / 4294967296.0f},
        {"none", "resync", RAID_SYNC_PENDING, 0},
        {"none", "idle", RAID_SYNC_IDLE, 0},
    };
    for (const auto& c : cases) {
        // With syncreq=0 the record's words "1 5 10" (which would read as 50%) are not used.
        // Progress then comes from sync_completed and sync_action, which is why the first row
        // gives 6000000000/8000000000 = 75%.
        Array(2, 1, 1, {{0, 6}}, "syncreq=0\nsync=1 5 10\n");
        sb.Write("/sys/block/md2/md/sync_completed", std::string(c.completed) + "\n");
        sb.Write("/sys/block/md2/md/sync_action", std::string(c.action) + "\n");
        VEXORAIDSTATUS st = {};
        ASSERT_EQ(0, VEXORaidVolStatusGet(2, &st)) << c.completed;
        EXPECT_EQ(c.state, st.syncState) << c.completed;
        EXPECT_FLOAT_EQ(c.percent, st.syncPercent) << c.completed;
    }
    // The board's three words cannot carry such figures: refused, not cut.
    Array(2, 1, 1, {{0, 6}}, "sync=1 6000000000 8000000000\n");
    VEXORAIDSTATUS st = {};
    // Without syncreq=0 the figures pass through the three-word request. There they are too large,
    // and the call fails with RAID_VOL_ERR_CMD.
    EXPECT_EQ(1, VEXORaidVolStatusGet(2, &st));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, MdRequestsAreTheKernelsNumbers) {
    namespace md = vexo::plat::md;
    // Read requests on this architecture: the board's raw numbers decode as
    // writes here, and the driver refuses them.
    EXPECT_EQ(unsigned(_IOC_READ), _IOC_DIR(md::kSyncStatus));
    // The size 12 is three 4-byte words, the SyncWords that kSyncStatus fills.
    EXPECT_EQ(12u, _IOC_SIZE(md::kSyncStatus));
    Array(2, 1, 1, {{0, 6}}, "sync=1 3 4\n");
    vexo::UniqueFd fd(vexo::plat::disk::Open("/dev/md2", O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    md::SyncWords w = {0, 0, 0};
    ASSERT_EQ(0, md::Request(fd.get(), md::kSyncStatus, &w));
    // The record's "1 3 4" yields done = 3, its second word.
    EXPECT_EQ(3u, w.done);
    md::ArrayInfo a;
    for (unsigned long raw : {0x400C0960UL, 0x40480911UL, 0x40140912UL}) {
        // errno is cleared first, so an ENOTTY left over from an earlier call cannot make the
        // check pass.
        errno = 0;
        EXPECT_EQ(-1, md::Request(fd.get(), raw, raw == 0x400C0960UL ? static_cast<void*>(&w) : &a)) << raw;
        EXPECT_EQ(ENOTTY, errno) << raw;
    }
    // The same descriptor still answers the named request after the refused ones, and reads level
    // 1 from the record.
    EXPECT_EQ(0, md::GetArrayInfo(fd.get(), &a));
    EXPECT_EQ(1, a.level);
}

TEST_F(RaidVolTest, ComponentSizePast2TiB) {
    // 3000000000 KiB per member: the driver's int field reads -1.
    const long long kib = 3000000000LL;
    Disk(0);
    Disk(1, 5000000000ULL);  // free, but smaller than two components
    Disk(2, 7000000000ULL);  // free and large enough
    Array(0, 1, 4, {{0, 6}, {1, 6}, {2, 6}});
    Array(1, 1, 4, {{0, 6}, {1, 6}, {2, 6}});
    Array(2, 1, 2, {{0, 6}}, "", kib);
    VEXORAIDSTATUS st = {};
    // Without the kernel's 64-bit figure the size is unknown: an error,
    // never -1 as a size.
    EXPECT_EQ(1, VEXORaidVolStatusGet(2, &st));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
    EXPECT_TRUE(Logged("cannot get array detail for /dev/md2"));
    // While the status read fails, Repairable returns -3 and ComponentSize returns 1.
    EXPECT_EQ(-3, VEXORaidVolRepairable(2, -1));
    unsigned size = 0;
    EXPECT_EQ(1, VEXORaidComponentSize(2, &size));

    sb.Write("/sys/block/md2/md/component_size", std::to_string(kib) + "\n");
    ASSERT_EQ(0, VEXORaidVolStatusGet(2, &st));
    EXPECT_EQ(kib, st.componentSize);
    // Two components need 2*3000000000 = 6000000000 sectors. sdb's partition 3 has
    // 5000000000-2634660 = 4997365340 sectors and sdc's has 6997365340, so only slot 2 (0x4)
    // qualifies.
    EXPECT_EQ(0x4, VEXORaidVolRepairable(2, -1)) << "only the disk that holds a member";
    EXPECT_EQ(0, VEXORaidVolRepairable(2, 1));
    unsigned long long min = 0;
    ASSERT_EQ(0, VEXORaidVolMinDiskSizeGet(&st, &min));
    // The minimum is 2634916 sectors plus the component in sectors: 2634916 + 6000000000 =
    // 6002634916.
    EXPECT_EQ(2634916ULL + 2ULL * kib, min);
    ASSERT_EQ(0, VEXORaidComponentSize(2, &size));
    // 3000000000 still fits an unsigned 32-bit value, whose maximum is 4294967295.
    EXPECT_EQ(3000000000u, size);

    // Past the caller's 32-bit field: refused.
    Array(2, 1, 2, {{0, 6}}, "", 5000000000LL);
    sb.Write("/sys/block/md2/md/component_size", "5000000000\n");
    // 5000000000 KiB is above 4294967295, so the call fails instead of returning a truncated size.
    EXPECT_EQ(1, VEXORaidComponentSize(2, &size));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());

    // A record carrying the driver's -1 plans nothing.
    st.componentSize = -1;
    // The error is cleared, so the RAID_VOL_ERR_PARAM checked below can only come from this call.
    VEXORaidVolErrSet(0);
    EXPECT_EQ(1, VEXORaidVolMinDiskSizeGet(&st, &min));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, SlotCountPastTheMaskWidth) {
    // maxdisks beyond what an int mask holds: the walk stops at the disks
    // that exist instead of shifting past the mask.
    sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"40\"\n");
    Disk(0);
    int md = -1;
    // Only sda exists, so disk mask 1 with two disks gives sda3 and one "missing". The md number
    // is not fixed and is read back from md.
    ASSERT_EQ(0, VEXORaidDataDevCreate(1, 1, 2, &md));
    EXPECT_EQ("mdadm -C " + sb.P("/dev/md" + std::to_string(md)) + " -amd -R -l1 -n2 " + sb.P("/dev/sda3") +
                  " missing",
              sb.ToolCalls().back());
}

TEST_F(RaidVolTest, StatusFailures) {
    Disk(0);
    VEXORAIDSTATUS st = {};
    // 6 is above the highest id, 5.
    EXPECT_EQ(1, VEXORaidVolStatusGet(6, &st));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
    EXPECT_EQ(1, VEXORaidVolStatusGet(-1, &st));
    EXPECT_EQ(1, VEXORaidVolStatusGet(2, nullptr));
    // A node without an active array: error 4 and no log line.
    EXPECT_EQ(1, VEXORaidVolStatusGet(3, &st));
    EXPECT_EQ(RAID_VOL_ERR_INACTIVE, VEXORaidVolErrGet());
    EXPECT_TRUE(sb.SyslogLines().empty());

    struct Case {
        const char* fault;
        const char* log;
    } cases[] = {
        {"md.md2.sync", "cannot get sync info of /dev/md2"},
        {"md.md2.array", "cannot get array detail for /dev/md2"},
    };
    for (const auto& c : cases) {
        Array(2, 1, 1, {{0, 6}});
        // Each fault name makes one driver request fail. The sync fault and the array fault each
        // log their own line and leave RAID_VOL_ERR_CMD.
        sb.Write("/.sim/faults", std::string(c.fault) + "\n");
        EXPECT_EQ(1, VEXORaidVolStatusGet(2, &st)) << c.fault;
        EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet()) << c.fault;
        EXPECT_TRUE(Logged(c.log)) << c.fault;
    }
    sb.Write("/.sim/faults", "");
    // A failing member request is skipped.
    sb.Write("/.sim/faults", "md.md2.disk_1\n");
    Array(2, 1, 2, {{0, 6}});
    // The request for member index 1 fails and is logged. The status still succeeds, with only
    // slot 0 in memberMask.
    ASSERT_EQ(0, VEXORaidVolStatusGet(2, &st));
    EXPECT_EQ(1, st.memberMask);
    EXPECT_TRUE(Logged("failed to get RAID disk 1"));
    sb.Write("/.sim/faults", "");
    // A member on no internal disk, five members, an unknown state.
    for (const auto& extra : {"disk5=8 99 6\n", "disk4=8 3 6\ndisk5=8 3 6\ndisk6=8 3 6\ndisk7=8 3 6\n", ""}) {
        // The first record adds a member with minor 99, which no slot and partition give. The
        // second adds four more members on minor 3 (sda3), making five against a maximum of 4. The
        // third, with empty extra, gives disk0 state 4. Each one fails with RAID_VOL_ERR_CMD.
        Array(2, 1, 2, {{0, *extra ? 6 : 4}}, extra);
        // Clearing the error each time ties the checked code to this iteration's call.
        VEXORaidVolErrSet(0);
        EXPECT_EQ(1, VEXORaidVolStatusGet(2, &st)) << extra;
        EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet()) << extra;
    }
    EXPECT_TRUE(Logged("failed to get disk device name for major=8, minor=99"));
    EXPECT_TRUE(Logged("The RAID volume has too much disks: 5 disks, MAX disk = 4"));
    EXPECT_TRUE(Logged("unknown status: disk 0, status=4"));
    unlink(sb.P("/proc/mounts").c_str());
    Array(2, 1, 1, {{0, 6}});
    // With /proc/mounts gone, the status fails even for a valid record.
    EXPECT_EQ(1, VEXORaidVolStatusGet(2, &st));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, CreateCommands) {
    Disk(0);
    Disk(1);
    Array(0, 1, 2, {{0, 6}, {1, 6}});
    Array(1, 1, 2, {{0, 6}, {1, 6}});
    int md = -1;
    // The md0 and md1 records make 2 the first free id. Mask 1 picks sda, and a two-disk mirror
    // with one disk gets "missing".
    ASSERT_EQ(0, VEXORaidDataDevCreate(1, 1, 2, &md));
    EXPECT_EQ(2, md);
    EXPECT_EQ("mdadm -C " + sb.P("/dev/md2") + " -amd -R -l1 -n2 " + sb.P("/dev/sda3") + " missing",
              sb.ToolCalls().back());
    // Mask 2 picks sdb. A one-disk mirror is created with -f.
    ASSERT_EQ(0, VEXORaidDataDevCreate(2, 1, 1, &md));
    EXPECT_EQ(3, md);
    EXPECT_EQ("mdadm -C " + sb.P("/dev/md3") + " -amd -R -l1 -f -n1 " + sb.P("/dev/sdb3"), sb.ToolCalls().back());
    // A size cap in gibibytes from the first /tmp/volume.* file.
    sb.Write("/tmp/volume.100", "");
    sb.Write("/tmp/volume.200", "");
    // The cap comes from the first file only: 100 GiB = 100*1024*1024 = 104857600 KiB, and
    // volume.200 is ignored. Mask 3 gives sda3 and sdb3, and n3 adds one "missing".
    ASSERT_EQ(0, VEXORaidDataDevCreate(3, 5, 3, &md));
    EXPECT_EQ(4, md);
    EXPECT_EQ("mdadm -C " + sb.P("/dev/md4") + " -amd -R -l5 -n3 " + sb.P("/dev/sda3") + " " + sb.P("/dev/sdb3") +
                  " missing -z 104857600",
              sb.ToolCalls().back());
    // The cap is for data arrays only.
    unlink(sb.P("/.sim/md/md1").c_str());
    // Removing md1's record frees id 1. The swap array uses partition 2 and gets no -z, even
    // though the volume files are still there.
    ASSERT_EQ(0, VEXORaidDevCreate(3, RAID_PART_SWAP, 1, 2, &md));
    EXPECT_EQ(1, md);
    EXPECT_EQ("mdadm -C " + sb.P("/dev/md1") + " -amd -R -l1 -n2 " + sb.P("/dev/sda2") + " " + sb.P("/dev/sdb2"),
              sb.ToolCalls().back());
}

TEST_F(RaidVolTest, CreateFailures) {
    Disk(0);
    int md = -1;
    EXPECT_EQ(1, VEXORaidDataDevCreate(0, 1, 1, &md));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
    EXPECT_EQ(1, VEXORaidDataDevCreate(1, 4, 1, &md));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
    // Slot 1 has no disk, so reading its partition fails.
    EXPECT_EQ(1, VEXORaidDataDevCreate(2, 1, 1, &md));  // sdb absent
    EXPECT_EQ(RAID_VOL_ERR_PART_READ, VEXORaidVolErrGet());
    // mdadm fails: the half-made array is stopped.
    MdadmExit(1);
    // -C is logged but writes no record because mdadm exits 1. The stop on md0 (the first free id)
    // is still logged last, though it fails too.
    EXPECT_EQ(1, VEXORaidDataDevCreate(1, 1, 1, &md));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
    EXPECT_EQ("mdadm -S " + sb.P("/dev/md0"), sb.ToolCalls().back());
    // Every number in use.
    for (int i = 0; i <= 5; ++i) Array(i, 1, 1, {{0, 6}});
    // Records for md0 to md5 leave no free id. The test expects the code RAID_VOL_ERR_LEVEL.
    EXPECT_EQ(1, VEXORaidVolFindUnusedID(&md));
    EXPECT_EQ(RAID_VOL_ERR_LEVEL, VEXORaidVolErrGet());
    EXPECT_EQ(1, VEXORaidVolFindUnusedID(nullptr));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, Destroy) {
    Disk(0);
    Disk(1);
    Array(2, 1, 2, {{0, 6}, {1, 6}});
    sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n");
    // The expected order is: force-unmount md2's mount point, stop the array, then zero each
    // member's partition 3 in slot order.
    ASSERT_EQ(0, VEXORaidVolDestroy(2));
    std::vector<std::string> want = {"/bin/umount -f " + sb.P("/volume1"), "mdadm -S " + sb.P("/dev/md2"),
                                     "mdadm --zero-superblock " + sb.P("/dev/sda3"),
                                     "mdadm --zero-superblock " + sb.P("/dev/sdb3")};
    EXPECT_EQ(want, sb.ToolCalls());

    // Superblock failures: every disk is tried.
    sb.Write("/.sim/tools.log", "");
    // The tool log is cleared first. This mdadm logs every call and exits 5 only for
    // --zero-superblock.
    sb.ScriptTool("mdadm", "echo \"mdadm $*\" >> '" + sb.P("/.sim/tools.log") +
                               "'\ncase \"$1\" in --zero-superblock) exit 5 ;; esac\nexit 0");
    EXPECT_EQ(1, VEXORaidVolDestroy(2));
    EXPECT_EQ(RAID_VOL_ERR_SUPERBLOCK, VEXORaidVolErrGet());
    // Four calls (unmount, stop and two zero attempts) show that sdb3 is still tried after sda3
    // fails.
    EXPECT_EQ(4u, sb.ToolCalls().size());

    sb.FakeTool("mdadm", 1);
    EXPECT_EQ(1, VEXORaidVolDestroy(2));
    EXPECT_EQ(RAID_VOL_ERR_STOP, VEXORaidVolErrGet());
    // mdadm still fails here, yet the unmount failure is what gets reported.
    sb.FakeTool("/bin/umount", 1);
    EXPECT_EQ(1, VEXORaidVolDestroy(2));
    EXPECT_EQ(RAID_VOL_ERR_UMOUNT, VEXORaidVolErrGet());
    // md3 has no record.
    EXPECT_EQ(1, VEXORaidVolDestroy(3));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, MembersAddAndFail) {
    Disk(1);
    ASSERT_EQ(0, VEXORaidVolDiskAdd(2, 1));
    EXPECT_EQ("mdadm " + sb.P("/dev/md2") + " -a " + sb.P("/dev/sdb3"), sb.ToolCalls().back());
    ASSERT_EQ(0, VEXORaidSystemDiskAdd(1));
    EXPECT_EQ("mdadm " + sb.P("/dev/md0") + " -a " + sb.P("/dev/sdb1"), sb.ToolCalls().back());
    ASSERT_EQ(0, VEXORaidSwapDiskAdd(1));
    // A swap partition of another size is refused before mdadm runs.
    Sized("/dev/sdb2", 787186);
    // The call count is saved so the check below can show that no tool ran at all.
    const size_t calls = sb.ToolCalls().size();
    EXPECT_EQ(1, VEXORaidSwapDiskAdd(1));
    EXPECT_EQ(RAID_VOL_ERR_PART_SIZE, VEXORaidVolErrGet());
    EXPECT_EQ(calls, sb.ToolCalls().size());
    // Partition number 3 is refused and logged; only the partition numbers shown above are
    // accepted.
    EXPECT_EQ(1, VEXORaidVolPartAdd(2, 1, 3));
    EXPECT_TRUE(Logged("unknown part number = 3"));
    // Slot 4 is past the four slots set by maxdisks and fails as a parameter error.
    EXPECT_EQ(1, VEXORaidVolPartAdd(2, 4, 2));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
    EXPECT_EQ(1, VEXORaidVolDiskAdd(2, 2));  // no sdc
    MdadmExit(2);
    EXPECT_EQ(1, VEXORaidVolDiskAdd(2, 1));
    // The log line is matched only up to "-a", so the disk path after it does not matter.
    EXPECT_TRUE(Logged("Failed to execute cmd : mdadm " + sb.P("/dev/md2") + " -a"));

    MdadmExit(0);
    // A single call marks the member faulty and removes it. md3 has no record, and none is needed
    // for this call to succeed.
    ASSERT_EQ(0, VEXORaidVolDiskRemove(3, 1));
    EXPECT_EQ("mdadm " + sb.P("/dev/md3") + " -f " + sb.P("/dev/sdb3") + " -r " + sb.P("/dev/sdb3"),
              sb.ToolCalls().back());
    MdadmExit(1);
    EXPECT_EQ(1, VEXORaidVolDiskRemove(3, 1));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, CountAndEnumerate) {
    Disk(0);
    sb.Write("/proc/mdstat", "Personalities : [raid1]\nmd2 : active raid1 sda3[0]\nmd0 : active raid1 sda1[0]\n"
                             "unused devices: <none>\n");
    int n = -1;
    ASSERT_EQ(0, VEXORaidVolCount(&n));
    // The count comes from /proc/mdstat, which lists md2 and md0 as active, so it is 2 even though
    // neither has a record.
    EXPECT_EQ(2, n);
    EXPECT_EQ(1, VEXORaidVolCount(nullptr));
    Array(3, 1, 1, {{0, 6}});
    Array(5, 1, 1, {{0, 6}});
    int mask = 0, first = 0, count = 0;
    // Enumeration goes by records, not by mdstat. Records exist for md3 and md5, and the expected
    // mask 0x2|0x8 fits bit md-2 for each. first is 1, the lowest set bit, and count is 2.
    ASSERT_EQ(0, VEXORaidDevEnum(&mask, &first, &count));
    EXPECT_EQ(0x2 | 0x8, mask);
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, count);
    // Null mask and first pointers are allowed as long as count is given; all three null is a
    // parameter error.
    ASSERT_EQ(0, VEXORaidDevEnum(nullptr, nullptr, &count));
    EXPECT_EQ(1, VEXORaidDevEnum(nullptr, nullptr, nullptr));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
    // 0x1b has bits 0, 1, 3 and 4. With four slots only bits 0 to 3 count, which gives 3.
    EXPECT_EQ(3, VEXORaidDiskCount(0x1b));
    EXPECT_EQ(4, VEXORaidMaxDiskGet());
    EXPECT_EQ(5, VEXORaidMaxMDIdGet());
    EXPECT_EQ(6, VEXORaidMDCountGet());
}

TEST_F(RaidVolTest, RepairAndUpgradeCandidates) {
    Disk(0);
    Disk(1);
    Disk(2, 4000000);
    Array(0, 1, 4, {{0, 6}, {1, 6}});
    Array(1, 1, 4, {{0, 6}, {1, 6}});
    // md2 degraded over sda; sdb initialised and big enough, sdc blank but too
    // small, sdd absent.
    Array(2, 1, 2, {{0, 6}}, "", 3000000);
    // The component is 3000000 KiB = 6000000 sectors. sdb's 309947148 sectors fit. sdc has
    // 4000000-2634660 = 1365340 sectors and is too small, sdd does not exist, and sda is already a
    // member, which leaves 0x2.
    EXPECT_EQ(0x2, VEXORaidVolRepairable(2, -1));
    EXPECT_EQ(0x2, VEXORaidVolRepairable(2, 1));
    EXPECT_EQ(0, VEXORaidVolRepairable(2, 2));
    // -1 when the named disk already belongs to the array.
    EXPECT_EQ(-1, VEXORaidVolRepairable(2, 0));
    // A slot out of range and an array with no record both give -3.
    EXPECT_EQ(-3, VEXORaidVolRepairable(2, 4));
    EXPECT_EQ(-3, VEXORaidVolRepairable(3, -1));
    Array(2, 1, 2, {{0, 6}}, "sync=1 0 100\n", 3000000);
    // A sync in progress blocks repair with -2, and so does a faulty member, as the next case
    // shows.
    EXPECT_EQ(-2, VEXORaidVolRepairable(2, -1));
    Array(2, 1, 2, {{0, 6}, {1, 1}}, "", 3000000);
    EXPECT_EQ(-2, VEXORaidVolRepairable(2, -1));

    Array(2, 1, 1, {{0, 6}}, "", 3000000);
    // A one-member mirror can take sdb, which fits the 6000000-sector component.
    EXPECT_EQ(0x2, VEXORaidVolUpgradable(2, -1));
    // 200000000 KiB is 400000000 sectors, more than sdb's 309947148.
    Array(2, 1, 1, {{0, 6}}, "", 200000000);  // no free disk is large enough
    EXPECT_EQ(0, VEXORaidVolUpgradable(2, -1));
    Array(2, 1, 2, {{0, 6}, {1, 6}}, "", 1000);
    // Every one of the two member places is already filled, which gives -2.
    EXPECT_EQ(-2, VEXORaidVolUpgradable(2, -1));
    Array(2, 1, 1, {{0, 6}}, "", 1000);
    Array(3, 1, 2, {{1, 6}, {2, 6}});
    // md2 holds sda and md3 holds sdb and sdc, so no disk is left.
    EXPECT_EQ(-1, VEXORaidVolUpgradable(2, -1));  // every disk in use
}

TEST_F(RaidVolTest, GrowToTheSmallestMember) {
    Disk(0);
    Disk(1, 400000000);
    // The smallest member is sda. 309947148 sectors rounded down to a multiple of 128 is
    // 309947136, and minus 128 is 309947008. Halved to KiB, that is 154973504. sdb's larger size
    // plays no part.
    const unsigned usable = unsigned(kDisk - 2634660) / 128 * 128 - 128;
    Array(2, 1, 2, {{0, 6}, {1, 6}}, "", 1000);
    unsigned size = 1;
    ASSERT_EQ(0, VEXORaidVolExpansible(2, &size));
    EXPECT_EQ(usable / 2, size);
    ASSERT_EQ(0, VEXORaidVolExpand(2));
    EXPECT_EQ("mdadm --grow " + sb.P("/dev/md2") + " -z " + std::to_string(usable / 2), sb.ToolCalls().back());
    sb.Write("/tmp/volume.1", "");
    ASSERT_EQ(0, VEXORaidVolExpansible(2, &size));
    // /tmp/volume.1 caps the size at 1 GiB = 1<<20 = 1048576 KiB, below the 154973504 found above.
    EXPECT_EQ(1u << 20, size);
    // Already at full size.
    Array(2, 1, 2, {{0, 6}, {1, 6}}, "", 1L << 20);
    ASSERT_EQ(0, VEXORaidVolExpansible(2, &size));
    // Already at the cap, so the size is 0. Expand then refuses and logs.
    EXPECT_EQ(0u, size);
    EXPECT_EQ(1, VEXORaidVolExpand(2));
    EXPECT_TRUE(Logged("Volume 2 is not expansible"));
    Array(2, 0, 2, {{0, 6}, {1, 6}});
    // Level 0 cannot grow and fails with RAID_VOL_ERR_LEVEL.
    EXPECT_EQ(1, VEXORaidVolExpansible(2, &size));
    EXPECT_EQ(RAID_VOL_ERR_LEVEL, VEXORaidVolErrGet());
    EXPECT_EQ(1, VEXORaidVolExpansible(2, nullptr));
    EXPECT_EQ(RAID_VOL_ERR_PARAM, VEXORaidVolErrGet());
    unlink(sb.P("/tmp/volume.1").c_str());
    // With the cap removed, the level 5 array gets past the checks to mdadm, whose exit 1 becomes
    // RAID_VOL_ERR_CMD.
    Array(2, 5, 2, {{0, 6}, {1, 6}}, "", 1000);
    MdadmExit(1);
    EXPECT_EQ(1, VEXORaidVolExpand(2));
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
}

TEST_F(RaidVolTest, SmallOperations) {
    // No disk or array record exists here, so this call only builds the command.
    ASSERT_EQ(0, VEXORaidVolDiskCountChange(2, 3));
    EXPECT_EQ("mdadm --grow " + sb.P("/dev/md2") + " --raid-disk=3", sb.ToolCalls().back());
    // A count of 0 and id 6 are refused.
    EXPECT_EQ(1, VEXORaidVolDiskCountChange(2, 0));
    EXPECT_EQ(1, VEXORaidVolDiskCountChange(6, 1));
    MdadmExit(1);
    EXPECT_EQ(1, VEXORaidVolDiskCountChange(2, 3));

    Disk(0);
    Array(2, 5, 3, {{0, 6}});
    // Only sda exists, so disk 1 cannot be added and the failure is logged.
    EXPECT_EQ(1, VEXORaidVolRaid5Reshape(2, 1));
    EXPECT_TRUE(Logged("Can not add Disk 1 to RAID VOLUME 2"));

    // The record is filled in by hand, without VEXORaidVolStatusGet, so only level and
    // componentSize feed the result.
    VEXORAIDSTATUS st = {};
    st.level = 1;
    st.componentSize = 1000;
    unsigned long long sectors = 0;
    ASSERT_EQ(0, VEXORaidVolMinDiskSizeGet(&st, &sectors));
    // 1000 KiB is 2000 sectors, added to the base of 2634916.
    EXPECT_EQ(2634916ULL + 2000, sectors);
    st.level = 0;
    EXPECT_EQ(1, VEXORaidVolMinDiskSizeGet(&st, &sectors));
    // Level 0 returns 1 but still writes the base 2634916 with no component part.
    EXPECT_EQ(2634916ULL, sectors);
    unsigned sys = 0;
    ASSERT_EQ(0, VEXORaidSystemSizeGet(&sys));
    EXPECT_EQ(2634597u, sys);
    EXPECT_EQ(1, VEXORaidSystemSizeGet(nullptr));
    unsigned kib = 0;
    ASSERT_EQ(0, VEXORaidComponentSize(2, &kib));
    EXPECT_EQ(1000u, kib);
    EXPECT_EQ(1, VEXORaidComponentSize(3, &kib));
    // md3 has no record.
    EXPECT_EQ(RAID_VOL_ERR_INACTIVE, VEXORaidVolErrGet());

    Array(0, 1, 2, {{0, 6}});
    Array(1, 1, 2, {{0, 6}});
    // Neither system array has a sync line, so the result is 0.
    EXPECT_EQ(0, BlVEXORaidSystemIsSyncing());
    Array(1, 1, 2, {{0, 6}}, "sync=1 3 9\n");
    // A sync line on md1 alone is enough to report syncing.
    EXPECT_EQ(1, BlVEXORaidSystemIsSyncing());
}

TEST_F(RaidVolTest, SystemInitBuildsBothArrays) {
    Disk(0);
    Disk(2);
    sb.Write("/proc/mdstat", "");
    // sda and sdc are slots 0 and 2. Each system array is created with -n4 for the four slots, and
    // the absent slots are filled with "missing".
    ASSERT_EQ(0, VEXORaidSystemInit());
    std::vector<std::string> creates;
    // Only the creation calls are kept, so the other tool calls SystemInit makes do not affect the
    // comparison.
    for (const auto& c : sb.ToolCalls())
        if (c.rfind("mdadm -C", 0) == 0) creates.push_back(c);
    std::vector<std::string> want = {
        "mdadm -C " + sb.P("/dev/md0") + " -amd -R -l1 -n4 " + sb.P("/dev/sda1") + " " + sb.P("/dev/sdc1") +
            " missing missing",
        "mdadm -C " + sb.P("/dev/md1") + " -amd -R -l1 -n4 " + sb.P("/dev/sda2") + " " + sb.P("/dev/sdc2") +
            " missing missing",
    };
    EXPECT_EQ(want, creates);
    EXPECT_FALSE(Logged("Failed to create"));

    // An array already holding md0: the system array lands elsewhere, logged.
    for (int i = 0; i <= 5; ++i) unlink(sb.P("/.sim/md/md" + std::to_string(i)).c_str());
    // md0 already has a record.
    Array(0, 1, 1, {{0, 6}});
    VEXORaidVolErrSet(0);
    // SystemInit still returns 0, but leaves RAID_VOL_ERR_CMD and logs both failures with diskmask
    // 5, which is bits 0 and 2.
    ASSERT_EQ(0, VEXORaidSystemInit());
    EXPECT_EQ(RAID_VOL_ERR_CMD, VEXORaidVolErrGet());
    EXPECT_TRUE(Logged("Failed to create system partition: diskmask = 5, volid = 1"));
    EXPECT_TRUE(Logged("Failed to create swap partition: diskmask = 5, volid = 2"));

    // Disk created these directories empty, so rmdir removes them and no disk is left to find.
    rmdir(sb.P("/sys/block/sda").c_str());
    rmdir(sb.P("/sys/block/sdc").c_str());
    EXPECT_EQ(1, VEXORaidSystemInit());
    EXPECT_TRUE(Logged("No disk exist"));
}

}  // namespace
