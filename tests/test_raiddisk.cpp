// Internal RAID disks: tables, sizes, model, layout check and writing, and
// the disk status composed from the system and data arrays.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.h"
#include "vexo_raid.h"

namespace {

using vexo::test::SandboxTest;

// Sector count of the default test disk; Disk() sizes its partition 3 as kDisk - 2634660 =
// 309947148 sectors.
const unsigned kDisk = 312581808;

// The first n bytes of a file ("" when it cannot be read): what a wipe would change.
std::string Head(const std::string& path, size_t n) {
    // n bytes are reserved and then cut to what fread returned, so a shorter file yields a shorter
    // string.
    std::string data(n, '\0');
    FILE* f = fopen(path.c_str(), "r");
    // An unreadable file gives an empty string, which never equals the 9000-byte patterns it is
    // compared with.
    if (!f) return std::string();
    const size_t got = fread(&data[0], 1, data.size(), f);
    fclose(f);
    return data.substr(0, got);
}

// Fixture with maxdisks 4, fake mdadm and sfdisk, and no mounts. Nodes /dev/md0..md5 exist without
// /.sim/md records, so every array starts idle; tests add disks and arrays through the helpers.
class RaidDiskTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"4\"\n");
        sb.FakeTool("mdadm");
        sb.FakeTool("/sbin/sfdisk");
        sb.Write("/proc/mounts", "");
        for (int md = 0; md <= 5; ++md) sb.Write("/dev/md" + std::to_string(md), "");  // nodes of idle arrays
    }
    // Slot 0 → "sda", slot 3 → "sdd".
    static std::string Name(int slot) { return std::string("sd") + char('a' + slot); }
    // A present disk of `sectors` with partitions 1..3 of the layout.
    void Disk(int slot, unsigned long long sectors = kDisk, unsigned long long p3 = 0) const {
        const std::string n = Name(slot);
        // The sysfs directory is what marks the slot's disk as present.
        sb.Mkdir("/sys/block/" + n);
        Sized("/dev/" + n, sectors);
        Sized("/dev/" + n + "1", VEXO_RAID_PART_SYSTEM_SIZE);
        Sized("/dev/" + n + "2", VEXO_RAID_PART_SWAP_SIZE);
        // Unless p3 is given, partition 3 takes whatever is left after 2634660 sectors.
        Sized("/dev/" + n + "3", p3 ? p3 : sectors - 2634660);
    }
    void Sized(const std::string& logical, unsigned long long sectors) const {
        sb.Write(logical, "");
        // truncate makes a sparse file of exactly sectors * 512 bytes, so large disks take no real
        // space.
        ASSERT_EQ(0, truncate(sb.P(logical).c_str(), off_t(sectors * 512)));
    }
    // IDENTIFY data whose model words 27..46 hold `words` (pairs of
    // characters in ATA order, first the high byte).
    void Identify(int slot, const std::string& words) const {
        // Model word 27 starts at byte 54. Each pair of characters goes into one little-endian
        // word with the first character in the high byte: "WD" puts 'W' at 55 and 'D' at 54. An
        // odd last character is paired with '\0', and at most 20 words (40 characters) are
        // written.
        std::string id(512, '\0');
        for (size_t i = 0; i + 1 < words.size() + 1 && i / 2 < 20; i += 2) {
            id[54 + i + 1] = words[i];
            id[54 + i] = i + 1 < words.size() ? words[i + 1] : '\0';
        }
        sb.Write("/.sim/disk/" + Name(slot) + ".identify", id);
    }
    // An active array with members "slot:state" on the partition of the array.
    void Array(int md, int level, int raidDisks, const std::vector<std::pair<int, int>>& members) const {
        // size is fixed; only level, raid_disks and the members vary.
        std::string s = "level=" + std::to_string(level) + "\nraid_disks=" + std::to_string(raidDisks) +
                        "\nsize=1000\n";
        // md0 uses partition 1, md1 partition 2, and every higher array partition 3.
        const int part = md == 0 ? 1 : md == 1 ? 2 : 3;
        // Each member is "diskK=8 <minor> <state>" with minor = slot * 16 + partition, so slot 1
        // in md2 gives "8 19".
        for (size_t k = 0; k < members.size(); ++k)
            s += "disk" + std::to_string(k) + "=8 " + std::to_string(members[k].first * 16 + part) + " " +
                 std::to_string(members[k].second) + "\n";
        sb.Write("/.sim/md/md" + std::to_string(md), s);
        // Writes the node too, for tests that removed it.
        sb.Write("/dev/md" + std::to_string(md), "");
    }
    // An sfdisk that lists partitions 1..3 with the given lines ("" lists nothing).
    void Listing(const std::string& p1, const std::string& p2, const std::string& p3) const {
        const std::string log = sb.P("/.sim/tools.log");
        // The script appends its own command line to the tool log, as the fake tools do. It then
        // prints the given line for whichever of -N1, -N2 or -N3 follows "-l -uS". The pattern
        // needs a device argument after the number; any other call prints nothing and exits 0.
        sb.ScriptTool("/sbin/sfdisk", "{ printf '%s' /sbin/sfdisk; for a in \"$@\"; do printf ' %s' \"$a\"; done; "
                                      "echo; } >> '" + log + "'\n"
                                      "case \"$*\" in\n"
                                      "*'-l -uS -N1 '*) printf '%s\\n' '" + p1 + "' ;;\n"
                                      "*'-l -uS -N2 '*) printf '%s\\n' '" + p2 + "' ;;\n"
                                      "*'-l -uS -N3 '*) printf '%s\\n' '" + p3 + "' ;;\n"
                                      "esac\nexit 0");
    }
    // Partition 1 starts at 63 with size 1574307, partition 2 at 1574370 with size 787185, and
    // partition 3 at 2634660, all of type fd. These are the values the layout check accepts.
    void GoodListing() const {
        Listing("/dev/sda1 63 1574369 1574307 fd", "/dev/sda2 1574370 2361554 787185 fd",
                "/dev/sda3 2634660 312576704 309942045 fd");
    }
    // True when any syslog line contains the text.
    bool Logged(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Slots run from 0 to 3 and partition indexes from 0 to 3, with index 3 naming partition 4;
// anything outside gives null. The mask 15 has one bit for each of the four slots. Without
// vexoinfo.conf the slot count reads as 0 and the failed key lookup is logged.
TEST_F(RaidDiskTest, TablesAndSlotCount) {
    EXPECT_STREQ("/dev/sdc", VEXORaidDiskDevGet(2));
    EXPECT_STREQ("/dev/sdd4", VEXORaidDiskPartDevGet(3, 3));
    EXPECT_STREQ("/sys/block/sda", VEXORaidDiskSysPathGet(0));
    EXPECT_EQ(nullptr, VEXORaidDiskDevGet(4));
    EXPECT_EQ(nullptr, VEXORaidDiskDevGet(-1));
    EXPECT_EQ(nullptr, VEXORaidDiskPartDevGet(0, 4));
    EXPECT_EQ(nullptr, VEXORaidDiskSysPathGet(4));
    EXPECT_EQ(4, VEXORaidDiskMaxGet());
    EXPECT_EQ(15, VEXORaidDiskAllMask());
    unlink(sb.P("/etc.defaults/vexoinfo.conf").c_str());
    EXPECT_EQ(0, VEXORaidDiskMaxGet());
    EXPECT_TRUE(Logged("Failed to fgets cmd = '/bin/get_key_value /etc.defaults/vexoinfo.conf maxdisks'"));
}

// Part -1 gives the whole disk, kDisk. The largest data size takes the disk minus 2634597, rounds
// it down to a multiple of 16065, then to a multiple of 128, then subtracts 128: 309947211 →
// 309942045 → 309942016 → 309941888. A partition's usable size takes only the 128 steps, and the
// minimum over a set takes only the 16065 step, from its smallest disk.
TEST_F(RaidDiskTest, SizesFollowTheLayout) {
    Disk(0);
    Disk(1, 200000000, 197000000);
    unsigned s = 0;
    ASSERT_EQ(0, VEXORaidDiskSizeGet(0, -1, &s));
    EXPECT_EQ(kDisk, s);
    ASSERT_EQ(0, VEXORaidDiskMaxDataSizeGet(0, &s));
    EXPECT_EQ(309941888u, s);
    ASSERT_EQ(0, VEXORaidDiskPartUsableSizeGet(1, 2, &s));
    EXPECT_EQ(197000000u / 128 * 128 - 128, s);
    // Mask 3 covers slots 0 and 1, and the smaller sdb decides.
    ASSERT_EQ(0, VEXORaidDiskMinSizeGet(3, &s));
    EXPECT_EQ((200000000u - 2634597) / 16065 * 16065, s);
    // The smallest sizes that still leave room for an array member.
    Disk(2, 2634597 + 16065, 256);
    ASSERT_EQ(0, VEXORaidDiskMaxDataSizeGet(2, &s));
    EXPECT_EQ(16065u / 128 * 128 - 128, s);
    ASSERT_EQ(0, VEXORaidDiskMinSizeGet(4, &s));
    EXPECT_EQ(16065u, s);
    ASSERT_EQ(0, VEXORaidDiskPartUsableSizeGet(2, 2, &s));
    EXPECT_EQ(128u, s);
}

// Each row rebuilds slot 2's disk. At 2634597 + 16064 no whole multiple of 16065 remains, so the
// data size fails, while a 300-sector partition gives 256 - 128 = 128. Partitions of 255 or 100
// sectors round to 128 or 0 and have nothing left once 128 is taken.
TEST_F(RaidDiskTest, TooSmallForTheLayoutIsASizeError) {
    // Disks under one cylinder of data and partitions under two 128-sector
    // blocks: never a success with 0 sectors.
    const struct {
        unsigned long long disk, p3;
        bool dataFails, usableFails;
    } cases[] = {
        {1000, 100, true, true},
        {2000000, 100, true, true},
        {2634597, 255, true, true},
        {2634597 + 16064, 300, true, false},
        {kDisk, 100, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.disk) + "/" + std::to_string(c.p3));
        Disk(2, c.disk, c.p3);
        // 77 shows whether a failing call overwrote the output with 0.
        unsigned s = 77;
        VEXORaidDiskErrSet(0);
        EXPECT_EQ(c.dataFails ? 1 : 0, VEXORaidDiskMaxDataSizeGet(2, &s));
        EXPECT_EQ(c.dataFails ? 1 : 0, VEXORaidDiskMinSizeGet(4, &s));
        EXPECT_EQ(c.dataFails ? RAID_DISK_ERR_SIZE : 0, VEXORaidDiskErrGet());
        VEXORaidDiskErrSet(0);
        EXPECT_EQ(c.usableFails ? 1 : 0, VEXORaidDiskPartUsableSizeGet(2, 2, &s));
        EXPECT_EQ(c.usableFails ? RAID_DISK_ERR_SIZE : 0, VEXORaidDiskErrGet());
        EXPECT_NE(0u, s) << "no 0 handed out";
    }
    // The smallest of a set decides.
    Disk(0);
    Disk(2, 2000000, 100);
    unsigned s = 0;
    // Mask 5 covers slots 0 and 2; slot 2 is too small, so the set fails even though slot 0 would
    // fit.
    EXPECT_EQ(1, VEXORaidDiskMinSizeGet(5, &s));
    EXPECT_EQ(RAID_DISK_ERR_SIZE, VEXORaidDiskErrGet());
}

TEST_F(RaidDiskTest, DisksPast32BitSectorCounts) {
    // 3 TB: the status and the derived sizes see all of it; a 32-bit field
    // that cannot hold the count is refused, never cut.
    const unsigned long long big = 5860533168ULL;
    // 5860533168 exceeds 2^32 = 4294967296, while partition 3 of 6000 sectors fits easily.
    Disk(0, big, 6000);
    VEXORAIDDISKINFO info = {};
    ASSERT_EQ(0, VEXORaidDiskStatus(0, &info));
    // info.size is the sector count divided by 2^21, as a float.
    EXPECT_FLOAT_EQ(float(double(big) / (1 << 21)), info.size);
    unsigned s = 0;
    EXPECT_EQ(1, VEXORaidDiskSizeGet(0, -1, &s));
    EXPECT_EQ(1, VEXORaidDiskMaxDataSizeGet(0, &s));
    EXPECT_EQ(RAID_DISK_ERR_SIZE, VEXORaidDiskErrGet());
    // 6000 → 5888 → 5760, so partition sizes under 2^32 are still served on this disk.
    ASSERT_EQ(0, VEXORaidDiskPartUsableSizeGet(0, 2, &s));
    EXPECT_EQ(6000u / 128 * 128 - 128, s);
}

// Slot 4, slot -1, part -2 and a null output are parameter errors.
TEST_F(RaidDiskTest, SizeFailures) {
    unsigned s = 0;
    struct Case {
        int slot, part;
        unsigned* out;
    } bad[] = {{4, -1, &s}, {-1, -1, &s}, {0, -2, &s}, {0, -1, nullptr}};
    for (const auto& c : bad) {
        VEXORaidDiskErrSet(0);
        EXPECT_EQ(1, VEXORaidDiskSizeGet(c.slot, c.part, c.out));
        EXPECT_EQ(RAID_DISK_ERR_PARAM, VEXORaidDiskErrGet());
    }
    VEXORaidDiskErrSet(0);
    // A missing node returns 1 but leaves the error code at 0; the open failure goes to syslog.
    EXPECT_EQ(1, VEXORaidDiskSizeGet(1, -1, &s));  // no such disk
    EXPECT_EQ(0, VEXORaidDiskErrGet());
    EXPECT_TRUE(Logged("Failed to open device = /dev/sdb"));
    // Mask 0 names no disk and fails; mask 2 names the absent sdb.
    EXPECT_EQ(1, VEXORaidDiskMinSizeGet(0, &s));
    EXPECT_EQ(1, VEXORaidDiskMinSizeGet(2, &s));
    EXPECT_TRUE(Logged("Failed to get disk 1 's size"));
    // A count past 32 bits is refused, never cut short.
    Disk(0, (1ULL << 32) + 5);
    EXPECT_EQ(1, VEXORaidDiskSizeGet(0, -1, &s));
}

// Leading spaces are dropped and trailing ones kept, and in "    X Maxtor" the space after X goes
// as well. A NUL word ends the model, and results are compared on their first 40 characters.
TEST_F(RaidDiskTest, ModelFromIdentifyOrSysfs) {
    Disk(0);
    struct Case {
        std::string words, model;
    } cases[] = {
        {"WDC WD3200JS-00PDB0                     ", "WDC WD3200JS-00PDB0                     "},
        {"    ST3320620AS", "ST3320620AS"},
        {"    X Maxtor", "XMaxtor"},
        {std::string("HDT722516DLA380\0\0more", 21), "HDT722516DLA380"},
    };
    for (const auto& c : cases) {
        Identify(0, c.words);
        char model[128] = "";
        ASSERT_EQ(0, VEXORaidDiskModelGet("/dev/sda", model, sizeof model));
        EXPECT_EQ(c.model.substr(0, 40), model) << c.words;
    }
    // An 8-byte buffer gets 7 characters and the terminator.
    char small[8];
    ASSERT_EQ(0, VEXORaidDiskModelGet("/dev/sda", small, sizeof small));
    EXPECT_STREQ("HDT7225", small);

    // A bridge that refuses ATA commands: the sysfs model line, without its newline.
    sb.Write("/.sim/disk/sda", "identify=0\n");
    sb.Write("/sys/block/sda/device/model", "USB Bridge Disk \n");
    char model[64];
    ASSERT_EQ(0, VEXORaidDiskModelGet("/dev/sda", model, sizeof model));
    EXPECT_STREQ("USB Bridge Disk ", model);
    unlink(sb.P("/sys/block/sda/device/model").c_str());
    // With neither source, the call returns -1.
    EXPECT_EQ(-1, VEXORaidDiskModelGet("/dev/sda", model, sizeof model));

    VEXORaidDiskErrSet(0);
    // There is no disk at sdc, which gives RAID_DISK_ERR_MODEL.
    EXPECT_EQ(-1, VEXORaidDiskModelGet("/dev/sdc", model, sizeof model));
    EXPECT_EQ(RAID_DISK_ERR_MODEL, VEXORaidDiskErrGet());
    EXPECT_EQ(-1, VEXORaidDiskModelGet(nullptr, model, sizeof model));
    // A zero buffer size is a parameter error, like a null device.
    EXPECT_EQ(-1, VEXORaidDiskModelGet("/dev/sda", model, 0));
    EXPECT_EQ(RAID_DISK_ERR_PARAM, VEXORaidDiskErrGet());
}

// A listing line holds device, start, end, size and hex type. VEXORaidDiskPartInfoGet returns the
// size of partition n (1-based) and fills start and type: 787185, 1574370 and 0xfd for partition
// 2. Index 0 or a null device gives -1.
TEST_F(RaidDiskTest, LayoutCheckAndListing) {
    GoodListing();
    EXPECT_EQ(1, BlVEXORaidDiskCheckPartitions("/dev/sda"));
    int start = 0, type = 0;
    EXPECT_EQ(787185, VEXORaidDiskPartInfoGet(2, "/dev/sda", &start, &type));
    EXPECT_EQ(1574370, start);
    EXPECT_EQ(0xfd, type);
    EXPECT_EQ(-1, VEXORaidDiskPartInfoGet(0, "/dev/sda", &start, &type));
    EXPECT_EQ(-1, VEXORaidDiskPartInfoGet(1, nullptr, &start, &type));
    EXPECT_EQ(0, BlVEXORaidDiskCheckPartitions(nullptr));
    // The device name reaches the tool under /dev, whether or not it was given.
    EXPECT_EQ(1574307, VEXORaidDiskPartInfoGet(1, "sda", &start, &type));
    EXPECT_EQ("/sbin/sfdisk -l -uS -N1 " + sb.P("/dev/sda"), sb.ToolCalls().back());

    // Each row breaks the layout in one way and expects its message in syslog. A missing line and
    // a line whose fields do not parse ("2634660 x") both count as a missing partition.
    struct Case {
        std::string p1, p2, p3, message;
    } cases[] = {
        {"/dev/sda1 63 1574369 1574307 fd", "/dev/sda2 1574371 2361554 787185 fd", "/dev/sda3 1 2 3 fd",
         "/dev/sda2: ulStartOffset=[1574371] not match [1574370l]"},
        {"/dev/sda1 63 1574369 1574306 fd", "", "", "/dev/sda1: ulSize=[1574306] not match [1574307l]"},
        {"/dev/sda1 63 1574369 1574307 83", "", "", "/dev/sda1: ulFsType=[0x83] not match [0xFD]"},
        {"/dev/sda1 63 1574369 1574307 fd", "/dev/sda2 1574370 2361554 787185 fd", "",
         "/dev/sda: dont contain partition [3]"},
        {"/dev/sda1 63 1574369 1574307 fd", "/dev/sda2 1574370 2361554 787185 fd", "/dev/sda3 2634660 x",
         "/dev/sda: dont contain partition [3]"},
    };
    for (const auto& c : cases) {
        Listing(c.p1, c.p2, c.p3);
        EXPECT_EQ(0, BlVEXORaidDiskCheckPartitions("/dev/sda")) << c.message;
        EXPECT_TRUE(Logged(c.message)) << c.message;
    }
}

// Member pairs are (slot, state); md0 and md1 have four member places and md2 has two. Bit 0 of
// dataVolMask is set whenever sda is listed in md2, whatever its state there, and size is kDisk /
// 2^21.
TEST_F(RaidDiskTest, StatusFromTheArrays) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> md0, md1, md2;  // empty: array not active
        int status, mask;
    } cases[] = {
        {"blank", {}, {}, {}, RAID_DISK_BLANK, 0},
        {"initialised", {{0, 6}}, {{0, 6}}, {}, RAID_DISK_INITIALIZED, 0},
        {"in use", {{0, 6}}, {{0, 6}}, {{0, 6}}, RAID_DISK_IN_USE, 1},
        {"spare in md2", {{0, 6}}, {{0, 6}}, {{1, 6}, {0, 0x40}}, RAID_DISK_DATA_FAULTY, 1},
        {"faulty in md2, no system", {}, {}, {{0, 1}, {1, 6}}, RAID_DISK_DATA_FAULTY, 1},
        {"only md0", {{0, 6}}, {{1, 6}}, {}, RAID_DISK_SYSTEM_PARTIAL, 0},
        {"faulty in md1", {{0, 6}}, {{0, 1}}, {}, RAID_DISK_SYSTEM_PARTIAL, 0},
        {"data, no system", {{1, 6}}, {}, {{0, 6}}, RAID_DISK_DATA_SYS_PARTIAL, 1},
        {"data, system incomplete", {{0, 6}}, {}, {{0, 6}}, RAID_DISK_DATA_SYS_PARTIAL, 1},
    };
    for (const auto& c : cases) {
        // Clears the previous row's array records and restores their nodes.
        for (int md = 0; md < 6; ++md) {
            unlink(sb.P("/.sim/md/md" + std::to_string(md)).c_str());
            sb.Write("/dev/md" + std::to_string(md), "");
        }
        Disk(0);
        Disk(1);
        Identify(0, "WDC WD3200JS");
        if (!c.md0.empty()) Array(0, 1, 4, c.md0);
        if (!c.md1.empty()) Array(1, 1, 4, c.md1);
        if (!c.md2.empty()) Array(2, 1, 2, c.md2);
        VEXORAIDDISKINFO info = {};
        ASSERT_EQ(0, VEXORaidDiskStatus(0, &info)) << c.what << sb.Read("/var/log/syslog.sim");
        EXPECT_EQ(c.status, info.status) << c.what;
        EXPECT_EQ(c.mask, info.dataVolMask) << c.what;
        EXPECT_STREQ("/dev/sda", info.szDevice);
        EXPECT_STREQ("WDC WD3200JS", info.szModel);
        EXPECT_FLOAT_EQ(float(kDisk / double(1 << 21)), info.size);
    }
}

TEST_F(RaidDiskTest, ArrayStatesOfSlotsOutsideTheTable) {
    // Slots no mask bit can stand for are refused before any shift.
    Disk(0);
    Array(0, 1, 4, {{0, 6}});
    Array(2, 1, 2, {{0, 6}});
    for (int slot : {-1, 4, 31, 32, 40}) {
        int state = 9, data = 9, mask = 0;
        VEXORaidDiskErrSet(0);
        // The data reader leaves the mask at 0 for each of these slots.
        EXPECT_EQ(1, VEXORAIDStatusGetSYS(&state, slot)) << slot;
        EXPECT_EQ(RAID_DISK_ERR_PARAM, VEXORaidDiskErrGet()) << slot;
        EXPECT_EQ(1, VEXORAIDStatusGetDATA(&data, &mask, slot)) << slot;
        EXPECT_EQ(0, mask) << slot;
    }
    int state = 9;
    // In range, sda in md0 with md1 idle reads back as state 2.
    ASSERT_EQ(0, VEXORAIDStatusGetSYS(&state, 0));
    EXPECT_EQ(2, state);
}

TEST_F(RaidDiskTest, StatusOfMissingAndFailingDisks) {
    VEXORAIDDISKINFO info = {};
    // An absent disk is a successful read that reports RAID_DISK_ABSENT; only a bad slot or a null
    // output fails here.
    ASSERT_EQ(0, VEXORaidDiskStatus(2, &info));
    EXPECT_EQ(RAID_DISK_ABSENT, info.status);
    EXPECT_EQ(1, VEXORaidDiskStatus(4, &info));
    EXPECT_EQ(RAID_DISK_ERR_PARAM, VEXORaidDiskErrGet());
    EXPECT_EQ(1, VEXORaidDiskStatus(0, nullptr));

    sb.Mkdir("/sys/block/sda");  // a sysfs entry but no device node
    // The size read fails, which gives RAID_DISK_ERR_SIZE.
    EXPECT_EQ(1, VEXORaidDiskStatus(0, &info));
    EXPECT_EQ(RAID_DISK_ERR_SIZE, VEXORaidDiskErrGet());

    Disk(0);
    sb.Write("/.sim/disk/sda", "identify=0\n");  // and no sysfs model
    EXPECT_EQ(1, VEXORaidDiskStatus(0, &info));
    EXPECT_EQ(RAID_DISK_ERR_MODEL, VEXORaidDiskErrGet());

    sb.Write("/.sim/disk/sda", "");
    Array(0, 1, 2, {{0, 6}});
    // Reading md0 fails in the simulator, so the status read fails and logs the disk.
    sb.InjectFault("md.md0.array");
    EXPECT_EQ(1, VEXORaidDiskStatus(0, &info));
    EXPECT_EQ(RAID_DISK_ERR_STATUS, VEXORaidDiskErrGet());
    EXPECT_TRUE(Logged("Failed to get status of RAID : /dev/sda , disknum = 1"));
}

TEST_F(RaidDiskTest, UnusedDisksAreBlankOrInitialised) {
    Disk(0);
    Disk(1);
    Disk(3);
    Array(0, 1, 4, {{0, 6}, {1, 6}});
    Array(1, 1, 4, {{0, 6}, {1, 6}});
    Array(2, 1, 1, {{0, 6}});
    // sda in use, sdb initialised, sdc absent, sdd blank
    EXPECT_EQ(2, VEXORaidDiskUnused());
    EXPECT_EQ(1, VEXORaidDiskUnusedIdFirst());
    // md3 on partition 3 of sdb and sdd takes both disks, leaving none unused.
    Array(3, 1, 2, {{1, 6}, {3, 6}});
    EXPECT_EQ(0, VEXORaidDiskUnused());
    EXPECT_EQ(-1, VEXORaidDiskUnusedIdFirst());
}

// Each call pairs an array number with the major and minor of a partition in the mapping Array
// uses (md0 → 1, md1 → 2, higher → 3). The result is the matching slot plus one: (3, 8, 19) is
// sdb3, slot 1, answer 2.
TEST_F(RaidDiskTest, SlotFromDeviceNumbers) {
    Disk(0);
    Disk(1);
    EXPECT_EQ(1, VEXORaidDiskIdGetByDev(2, 8, 3));
    EXPECT_EQ(2, VEXORaidDiskIdGetByDev(3, 8, 19));
    EXPECT_EQ(2, VEXORaidDiskIdGetByDev(0, 8, 17));
    EXPECT_EQ(1, VEXORaidDiskIdGetByDev(1, 8, 2));
    // 35 = 2 * 16 + 3 is sdc3, whose disk is absent, so the failed stat is logged.
    EXPECT_EQ(-1, VEXORaidDiskIdGetByDev(2, 8, 35));  // sdc is not there
    EXPECT_TRUE(Logged("failed to stat /dev/sdc"));
    // Array number 6, major 0 or minor 0 each give -1.
    EXPECT_EQ(-1, VEXORaidDiskIdGetByDev(6, 8, 3));
    EXPECT_EQ(-1, VEXORaidDiskIdGetByDev(2, 0, 3));
    EXPECT_EQ(-1, VEXORaidDiskIdGetByDev(2, 8, 0));
}

// Needs the host's dd. Partition 3 is first filled with 9000 0xff bytes. The data init then wipes
// its superblock, deletes it and recreates it with type fd, clearing only the first 8192 bytes and
// keeping the file size.
TEST_F(RaidDiskTest, InitDataPartitionOnALaidOutDisk) {
    ASSERT_TRUE(sb.HostTool("dd"));
    Disk(0);
    GoodListing();
    // Empties the tool log so only the init's calls are compared.
    sb.Write("/.sim/tools.log", "");
    // The first 16 sectors of partition 3 are cleared, the rest and its size kept.
    const std::string p3 = sb.P("/dev/sda3");
    {
        FILE* f = fopen(p3.c_str(), "r+");
        ASSERT_NE(nullptr, f);
        std::string ff(9000, '\xff');
        fwrite(ff.data(), 1, ff.size(), f);
        fclose(f);
    }
    ASSERT_EQ(0, VEXORaidDiskInit(0, RAID_DISK_INIT_DATA));
    const std::string disk = sb.P("/dev/sda");
    std::vector<std::string> want = {
        "mdadm --zero-superblock " + p3,
        "/sbin/sfdisk -N3 -q -f --no-reread -o0 -z0 -t0 -F -D " + disk,
        "/sbin/sfdisk -N3 -uS -q -f -j273105 -z-1 -tfd -F " + disk,
    };
    EXPECT_EQ(want, sb.ToolCalls());
    std::string data(9000, 'x');
    {
        FILE* f = fopen(p3.c_str(), "r");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(data.size(), fread(&data[0], 1, data.size(), f));
        fclose(f);
    }
    // 16 sectors of 512 bytes are 8192 zero bytes; the remaining 808 keep the pattern.
    EXPECT_EQ(std::string(8192, '\0'), data.substr(0, 8192));
    EXPECT_EQ(std::string(808, '\xff'), data.substr(8192));
    struct stat st;
    ASSERT_EQ(0, stat(p3.c_str(), &st));
    EXPECT_EQ(off_t(kDisk - 2634660) * 512, st.st_size);
}

// With no layout listed, the blank disk gets -M1, then a superblock wipe and a delete for each of
// partitions 1..4. Partitions 1 and 2 are then created at 63 with size 1574307 and at 0 with size
// 787185.
TEST_F(RaidDiskTest, InitSystemPartitionsOnABlankDisk) {
    Disk(1);
    Listing("", "", "");
    ASSERT_EQ(0, VEXORaidDiskInit(1, RAID_DISK_INIT_SYSTEM));
    const std::string disk = sb.P("/dev/sdb");
    std::vector<std::string> calls;
    // Drops the "-l" listing calls, whose number is not compared.
    for (const auto& c : sb.ToolCalls())
        if (c.find(" -l ") == std::string::npos) calls.push_back(c);
    std::vector<std::string> want = {"/sbin/sfdisk -M1 " + disk};
    for (int i = 1; i <= 4; ++i) {
        want.push_back("mdadm --zero-superblock " + sb.P("/dev/sdb" + std::to_string(i)));
        want.push_back("/sbin/sfdisk -N" + std::to_string(i) + " -q -f --no-reread -o0 -z0 -t0 -F -D " + disk);
    }
    want.push_back("/sbin/sfdisk -N1 -uS -q -f -j63 -z1574307 -tfd -F " + disk);
    want.push_back("/sbin/sfdisk -N2 -uS -q -f -j0 -z787185 -tfd -F " + disk);
    EXPECT_EQ(want, calls);
}

// Each refusal returns 1 with RAID_DISK_ERR_STATUS, runs no tool at all, logs the disk and md2,
// and leaves sda3's 9000-byte pattern in place, with or without the layout.
TEST_F(RaidDiskTest, InitNeverTouchesAnActiveDataMember) {
    // sda: system arrays and the running md2 of volume 1, mounted; partition
    // 3 of a wrong slot handed in by a repair would go with the volume.
    ASSERT_TRUE(sb.HostTool("dd"));
    Disk(0);
    Disk(1);
    Array(0, 1, 4, {{0, 6}, {1, 6}});
    Array(1, 1, 4, {{0, 6}, {1, 6}});
    Array(2, 1, 1, {{0, 6}});
    sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw,noatime 0 0\n");
    const std::string sda3 = sb.P("/dev/sda3");
    const std::string member(9000, '\x5a');
    {
        FILE* f = fopen(sda3.c_str(), "r+");
        ASSERT_NE(nullptr, f);
        fwrite(member.data(), 1, member.size(), f);
        fclose(f);
    }
    // Reads back as many bytes of sda3 as the pattern holds.
    auto head = [&] { return Head(sda3, member.size()); };
    struct Case {
        const char* what;
        int type;
        bool layout;
    } refused[] = {
        {"data partition", RAID_DISK_INIT_DATA, true},
        {"both", RAID_DISK_INIT_ALL, true},
        {"both, no layout", RAID_DISK_INIT_ALL, false},
        {"data partition, no layout", RAID_DISK_INIT_DATA, false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        if (c.layout) GoodListing();
        else Listing("", "", "");
        // A fresh tool log and syslog mean each row's checks see only its own entries.
        sb.Write("/.sim/tools.log", "");
        sb.Write("/var/log/syslog.sim", "");
        VEXORaidDiskErrSet(0);
        EXPECT_EQ(1, VEXORaidDiskInit(0, c.type));
        EXPECT_EQ(RAID_DISK_ERR_STATUS, VEXORaidDiskErrGet());
        EXPECT_TRUE(sb.ToolCalls().empty()) << sb.Read("/.sim/tools.log");
        EXPECT_TRUE(Logged("disk 0 (/dev/sda)") && Logged("/dev/md2")) << sb.Read("/var/log/syslog.sim");
        EXPECT_EQ(member, head());
    }

    // The system partitions alone on a disk with the layout: as on any disk.
    GoodListing();
    sb.Write("/.sim/tools.log", "");
    ASSERT_EQ(0, VEXORaidDiskInit(0, RAID_DISK_INIT_SYSTEM));
    const std::string disk = sb.P("/dev/sda");
    std::vector<std::string> calls;
    for (const auto& c : sb.ToolCalls())
        if (c.find(" -l ") == std::string::npos) calls.push_back(c);
    // Unlike the blank disk, only partitions 1 and 2 are wiped and deleted here.
    std::vector<std::string> want = {"/sbin/sfdisk -M1 " + disk};
    for (int i = 1; i <= 2; ++i) {
        want.push_back("mdadm --zero-superblock " + sb.P("/dev/sda" + std::to_string(i)));
        want.push_back("/sbin/sfdisk -N" + std::to_string(i) + " -q -f --no-reread -o0 -z0 -t0 -F -D " + disk);
    }
    want.push_back("/sbin/sfdisk -N1 -uS -q -f -j63 -z1574307 -tfd -F " + disk);
    want.push_back("/sbin/sfdisk -N2 -uS -q -f -j0 -z787185 -tfd -F " + disk);
    EXPECT_EQ(want, calls);
    EXPECT_EQ(member, head());

    // Without the layout its clean-up would clear partition 3 too: refused
    // once the listing has shown it, before the clean-up.
    Listing("", "", "");
    sb.Write("/.sim/tools.log", "");
    VEXORaidDiskErrSet(0);
    EXPECT_EQ(1, VEXORaidDiskInit(0, RAID_DISK_INIT_SYSTEM));
    EXPECT_EQ(RAID_DISK_ERR_STATUS, VEXORaidDiskErrGet());
    // Only listing calls ran.
    for (const auto& c : sb.ToolCalls()) EXPECT_NE(std::string::npos, c.find(" -l ")) << c;
    EXPECT_EQ(member, head());

    // The same on a disk whose system arrays are incomplete.
    Array(1, 1, 4, {{1, 6}});
    GoodListing();
    sb.Write("/.sim/tools.log", "");
    // sda is still in md2, so the data init is refused with no tool run.
    EXPECT_EQ(1, VEXORaidDiskInit(0, RAID_DISK_INIT_DATA));
    EXPECT_EQ(RAID_DISK_ERR_STATUS, VEXORaidDiskErrGet());
    EXPECT_TRUE(sb.ToolCalls().empty());
}

// For every row, both refused types, with and without the layout, return RAID_DISK_ERR_STATUS, run
// only listing calls and leave sda3's pattern. The log names sda and its array, or the failed
// status read when no array holds sda. The status check keeps VEXORaidDiskStatus's answer, e.g.
// INITIALIZED while sda is in md4 or md5.
TEST_F(RaidDiskTest, InitNeverTouchesAMemberOfAnyDataArray) {
    // Disks moved from a model with more bays come up at their old md
    // number, past what maxdisks of this box reaches; an array that cannot
    // be read might hold the disk as well.
    ASSERT_TRUE(sb.HostTool("dd"));
    struct Case {
        const char* what;
        const char* factory;
        int md;                                // the array sda's partition 3 is active in
        std::vector<std::pair<int, int>> md2;  // another array beside it
        const char* fault;                     // an array that cannot be read
        int status;                            // the status reader's, as before
    } cases[] = {
        {"two bays, md4", "maxdisks=\"2\"\n", 4, {}, nullptr, RAID_DISK_INITIALIZED},
        {"two bays, md5", "maxdisks=\"2\"\n", 5, {}, nullptr, RAID_DISK_INITIALIZED},
        {"maxdisks unreadable, md3", "", 3, {}, nullptr, RAID_DISK_INITIALIZED},
        {"spare in md2, active in md5", "maxdisks=\"4\"\n", 5, {{1, 6}, {0, 0x40}}, nullptr, RAID_DISK_DATA_FAULTY},
        {"two bays, md5 unreadable", "maxdisks=\"2\"\n", 0, {}, "md.md5.array", RAID_DISK_INITIALIZED},
    };
    const int refusedTypes[] = {RAID_DISK_INIT_DATA, RAID_DISK_INIT_ALL};
    const std::string sda3 = sb.P("/dev/sda3");
    const std::string member(9000, '\x5a');
    auto head = [&] { return Head(sda3, member.size()); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with no array records, no faults and its own vexoinfo.conf.
        for (int md = 0; md < 6; ++md) unlink(sb.P("/.sim/md/md" + std::to_string(md)).c_str());
        sb.Write("/.sim/faults", "");
        sb.Write("/etc.defaults/vexoinfo.conf", c.factory);
        Disk(0);
        Disk(1);
        Array(0, 1, 2, {{0, 6}, {1, 6}});
        Array(1, 1, 2, {{0, 6}, {1, 6}});
        if (!c.md2.empty()) Array(2, 1, 2, c.md2);
        // md is 0 only in the unreadable-array row; otherwise sda's partition 3 is the array's
        // only member, mounted at /volume1.
        if (c.md) {
            Array(c.md, 1, 1, {{0, 6}});
            sb.Write("/proc/mounts", "/dev/md" + std::to_string(c.md) + " /volume1 ext3 rw,noatime 0 0\n");
        }
        if (c.fault) {
            Array(5, 1, 1, {{1, 6}});  // running, but its records cannot be read
            sb.InjectFault(c.fault);
        }
        VEXORAIDDISKINFO info = {};
        ASSERT_EQ(0, VEXORaidDiskStatus(0, &info));
        EXPECT_EQ(c.status, info.status);
        {
            // The pattern is rewritten after the status read, so every row starts from it.
            FILE* f = fopen(sda3.c_str(), "r+");
            ASSERT_NE(nullptr, f);
            fwrite(member.data(), 1, member.size(), f);
            fclose(f);
        }
        for (bool layout : {true, false})
            for (int type : refusedTypes) {
                SCOPED_TRACE(std::to_string(type) + (layout ? " with the layout" : " without the layout"));
                if (layout) GoodListing();
                else Listing("", "", "");
                sb.Write("/.sim/tools.log", "");
                sb.Write("/var/log/syslog.sim", "");
                VEXORaidDiskErrSet(0);
                EXPECT_EQ(1, VEXORaidDiskInit(0, type));
                EXPECT_EQ(RAID_DISK_ERR_STATUS, VEXORaidDiskErrGet());
                for (const auto& call : sb.ToolCalls()) EXPECT_NE(std::string::npos, call.find(" -l ")) << call;
                if (c.md)
                    EXPECT_TRUE(Logged("disk 0 (/dev/sda)") && Logged("/dev/md" + std::to_string(c.md)))
                        << sb.Read("/var/log/syslog.sim");
                else
                    EXPECT_TRUE(Logged("Failed to get RAID disk status : disk 0")) << sb.Read("/var/log/syslog.sim");
                EXPECT_EQ(member, head());
            }
        // The system partitions alone, on a disk with the layout, leave
        // partition 3 alone and are written.
        GoodListing();
        // With the layout, a system init succeeds and leaves partition 3 alone.
        EXPECT_EQ(0, VEXORaidDiskInit(0, RAID_DISK_INIT_SYSTEM));
        EXPECT_EQ(member, head());
    }

    // A box without nodes for the higher arrays has none of them running.
    for (int md = 0; md < 6; ++md) unlink(sb.P("/.sim/md/md" + std::to_string(md)).c_str());
    sb.Write("/.sim/faults", "");
    sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"2\"\n");
    // With no md4 or md5 nodes and no records, nothing holds sda3, so the data init runs and
    // overwrites the pattern.
    unlink(sb.P("/dev/md4").c_str());
    unlink(sb.P("/dev/md5").c_str());
    GoodListing();
    EXPECT_EQ(0, VEXORaidDiskInit(0, RAID_DISK_INIT_DATA)) << sb.Read("/var/log/syslog.sim");
    EXPECT_NE(member, head());
}

// sdb is blank, initialised, spare or faulty beside md2, which holds sda and is mounted. In each
// state its data init runs exactly the three calls of a free disk.
TEST_F(RaidDiskTest, InitDataPartitionOnFreeOrFaultyDisks) {
    // Blank, initialised, spare and faulty disks, also beside a running
    // array that holds other disks: the data partition is written as before.
    ASSERT_TRUE(sb.HostTool("dd"));
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> md0, md2;
        int status;
    } cases[] = {
        {"blank", {}, {{0, 6}}, RAID_DISK_BLANK},
        {"initialised", {{1, 6}}, {{0, 6}}, RAID_DISK_INITIALIZED},
        {"spare", {{1, 6}}, {{0, 6}, {1, 0x40}}, RAID_DISK_DATA_FAULTY},
        {"faulty", {{1, 6}}, {{0, 6}, {1, 1}}, RAID_DISK_DATA_FAULTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int md = 0; md < 6; ++md) unlink(sb.P("/.sim/md/md" + std::to_string(md)).c_str());
        Disk(0);
        Disk(1);
        // md0 and md1 share the member list.
        if (!c.md0.empty()) {
            Array(0, 1, 4, c.md0);
            Array(1, 1, 4, c.md0);
        }
        Array(2, 1, 2, c.md2);
        sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw,noatime 0 0\n");
        VEXORAIDDISKINFO info = {};
        // Confirms that each row sets up the status it names before the init runs.
        ASSERT_EQ(0, VEXORaidDiskStatus(1, &info));
        EXPECT_EQ(c.status, info.status);
        GoodListing();
        sb.Write("/.sim/tools.log", "");
        ASSERT_EQ(0, VEXORaidDiskInit(1, RAID_DISK_INIT_DATA));
        const std::string disk = sb.P("/dev/sdb");
        std::vector<std::string> want = {
            "mdadm --zero-superblock " + sb.P("/dev/sdb3"),
            "/sbin/sfdisk -N3 -q -f --no-reread -o0 -z0 -t0 -F -D " + disk,
            "/sbin/sfdisk -N3 -uS -q -f -j273105 -z-1 -tfd -F " + disk,
        };
        EXPECT_EQ(want, sb.ToolCalls());
    }
}

// Slot 4 is a parameter error. Init type 0 on a blank disk is refused with RAID_DISK_ERR_STATUS
// and its log line, before any tool runs.
TEST_F(RaidDiskTest, InitRefusalsAndFailures) {
    EXPECT_EQ(1, VEXORaidDiskInit(4, RAID_DISK_INIT_ALL));
    EXPECT_EQ(RAID_DISK_ERR_PARAM, VEXORaidDiskErrGet());
    Disk(0);
    EXPECT_EQ(1, VEXORaidDiskInit(0, 0));  // blank disk, nothing to write
    EXPECT_EQ(RAID_DISK_ERR_STATUS, VEXORaidDiskErrGet());
    EXPECT_TRUE(Logged("Parameter error : disk 0 ,status = 2, init_type=0"));
    EXPECT_TRUE(sb.ToolCalls().empty());

    // A clean-up whose first step fails stops before any partition is written.
    sb.FakeTool("/sbin/sfdisk", 1);
    EXPECT_EQ(1, VEXORaidDiskInit(0, RAID_DISK_INIT_ALL));
    EXPECT_EQ(RAID_DISK_ERR_CMD, VEXORaidDiskErrGet());
    EXPECT_TRUE(Logged("Failed to clean partition of disk 0 : type = RAID_DISK_INIT_ALL"));

    // A failing layout step is reported.
    GoodListing();
    sb.FakeTool("dd", 1);
    EXPECT_EQ(1, VEXORaidDiskInit(0, RAID_DISK_INIT_DATA));
    EXPECT_TRUE(Logged("Failed to execute cmd : dd if=/dev/zero of=" + sb.P("/dev/sda3")));

    // The clean-up alone refuses slot 4 as well.
    EXPECT_EQ(1, VEXORaidDiskPartClean(4, RAID_DISK_INIT_ALL));
}

}  // namespace
