/*
 * Tests the partition patch table: building one row per partition from a flash directory and the
 * image files in the work directory, checking whether any row needs blocks, moving erase blocks
 * between rows so every image fits, and mapping partition names to devices. The PatchTest cases
 * build tables in memory through Table and NormalRows and set the erase block size by hand. The
 * PatchFlashTest cases lay out a simulated flash and derive directory entries from it, so
 * UPDTInitPatchInfo reads real device info and file sizes. Refusals are checked by the syslog
 * fragment each one writes.
 */
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simflash.h"
#include "updt_patch.h"
#include "updt_state.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

using vexo::test::SandboxTest;
namespace vt = vexo::test;

namespace {

// One erase block of 64 KiB; every row size in these tables is a whole number of blocks.
constexpr uint32_t kBlock = 0x10000;

// Matches a fragment anywhere in any syslog line, so the expected messages here need not be whole
// lines.
bool Logged(const vt::Sandbox& sb, const std::string& text) {
    for (const std::string& line : sb.SyslogLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A row described in blocks rather than bytes; Table turns it into a patch info row.
struct Row {
    const char* part;
    uint32_t start;
    uint32_t blocks;
    // Spare blocks of the partition minus the blocks its data needs; negative means the image does
    // not fit, e.g. 70000 bytes in a 3-block partition need 2 blocks and give a balance of 1.
    int32_t balance;
    int32_t fNeedUpdate;
};

// The part name doubles as the file name and the remaining fields start at zero; an all-null row
// is appended as the terminator, which the real table also ends with.
std::vector<UPDTPATCHINFO> Table(const std::vector<Row>& rows) {
    std::vector<UPDTPATCHINFO> t;
    for (const Row& r : rows) t.push_back({r.part, r.part, r.start, 0, r.blocks * kBlock, r.balance, 0, r.fNeedUpdate});
    t.push_back({nullptr, nullptr, 0, 0, 0, 0, 0, 0});
    return t;
}

// Block n of the normal edition's 8 MiB flash.
constexpr uint32_t B(uint32_t n) { return 0xFF800000u + n * kBlock; }

// Eight rows covering blocks 0 to 127 without gaps; only the four resizable rows take a caller's
// balance, and only zImage and rd.gz start marked for rewriting.
std::vector<Row> NormalRows(int32_t redboot, int32_t zimage, int32_t rdgz, int32_t alllib) {
    return {{"RedBoot", B(0), 4, redboot, 0},      {"zImage", B(4), 16, zimage, 1},
            {"rd.gz", B(20), 40, rdgz, 1},         {"AllLib.tgz", B(60), 56, alllib, 0},
            {"vendor", B(116), 2, 0, 0},           {"vexocfg", B(118), 8, 0, 0},
            {"RedBoot Config", B(126), 1, 0, 0},   {"FIS Directory", B(127), 1, 0, 0}};
}

}  // namespace

class PatchTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The adjuster refuses a zero block size, and these tests never run UPDTInitPatchInfo,
        // which would set it from the device.
        gEraseBlockSize = kBlock;
    }
};

// ---- Resize over in-memory tables ----------------------------------------------

TEST_F(PatchTest, AdjustMovesBlocksAndShiftsTheRowsAfter) {
    // Delta is the blocks a row gained (negative when it gave blocks away).
    struct Expect {
        uint32_t start, blocks;
        int32_t delta, fNeedUpdate;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<Expect> expect;  // per row
    } cases[] = {
        {"rd.gz gives both blocks; AllLib.tgz stays and is not rewritten",
         NormalRows(0, -2, 3, 1),
         {{B(0), 4, 0, 0}, {B(4), 18, 2, 1}, {B(22), 38, -2, 1}, {B(60), 56, 0, 0},
          {B(116), 2, 0, 0}, {B(118), 8, 0, 0}, {B(126), 1, 0, 0}, {B(127), 1, 0, 0}}},
        {"equal balances: the first in table order gives",
         NormalRows(0, -1, 2, 2),
         {{B(0), 4, 0, 0}, {B(4), 17, 1, 1}, {B(21), 39, -1, 1}, {B(60), 56, 0, 0},
          {B(116), 2, 0, 0}, {B(118), 8, 0, 0}, {B(126), 1, 0, 0}, {B(127), 1, 0, 0}}},
        {"the greatest balance gives each block, a distant donor moves the rows between",
         NormalRows(0, -2, 2, 3),
         {{B(0), 4, 0, 0}, {B(4), 18, 2, 1}, {B(22), 39, -1, 1}, {B(61), 55, -1, 1},
          {B(116), 2, 0, 0}, {B(118), 8, 0, 0}, {B(126), 1, 0, 0}, {B(127), 1, 0, 0}}},
        {"a later row takes from an earlier one: the rows between move down",
         NormalRows(0, 2, 0, -1),
         {{B(0), 4, 0, 0}, {B(4), 15, -1, 1}, {B(19), 40, 0, 1}, {B(59), 57, 1, 1},
          {B(116), 2, 0, 0}, {B(118), 8, 0, 0}, {B(126), 1, 0, 0}, {B(127), 1, 0, 0}}},
    };
    // Blocks are given one at a time: in the third case AllLib.tgz (3 spare) gives the first
    // block, then rd.gz and AllLib.tgz both have 2 and rd.gz, being first, gives the second, so
    // rd.gz ends at 39 blocks starting at B(22) and AllLib.tgz at 55 blocks starting at B(61).
    for (auto& c : cases) {
        auto t = Table(c.rows);
        ASSERT_TRUE(BlUPDTNeedResize(t.data(), 8)) << c.what;
        ASSERT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 8), 0) << c.what;
        // After a successful adjust no row has a negative balance left, so the balances are
        // updated along with the sizes.
        EXPECT_FALSE(BlUPDTNeedResize(t.data(), 8)) << c.what;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(t[i].start, c.expect[i].start) << c.what << " row " << t[i].part;
            EXPECT_EQ(t[i].size, c.expect[i].blocks * kBlock) << c.what << " row " << t[i].part;
            EXPECT_EQ(t[i].delta, c.expect[i].delta) << c.what << " row " << t[i].part;
            // A row whose size changed is marked for rewriting, as AllLib.tgz is in the last two
            // cases, while an untouched row keeps 0.
            EXPECT_EQ(t[i].fNeedUpdate, c.expect[i].fNeedUpdate) << c.what << " row " << t[i].part;
        }
    }
}

// The pikkel rows are not in address order; zImage's 13 blocks from 0xFFE00000 end exactly at
// 0xFFED0000, where vendor starts, so any growth of zImage or shift of it overlaps.
TEST_F(PatchTest, AdjustRefusals) {
    // The pikkel edition's places: zImage lies just below the vendor data.
    const std::vector<Row> pikkel = {
        {"RedBoot", 0xFFF00000u, 4, 0, 0},  {"zImage", 0xFFE00000u, 13, -1, 1},
        {"rd.gz", 0xFFF40000u, 11, 2, 1},   {"vendor", 0xFFED0000u, 1, 0, 0},
        {"RedBoot Config", 0xFFEE0000u, 1, 0, 0}, {"FIS Directory", 0xFFFF0000u, 1, 0, 0}};
    // RedBoot now needs one block and rd.gz is the only row with spare blocks.
    auto pikkelRedBoot = pikkel;
    pikkelRedBoot[0].balance = -1;
    pikkelRedBoot[1].balance = 0;
    // In the 64-bit case zImage sits in block 127, the last below 2^32; growing to 2 blocks would
    // end at 0xFF800000 + 129 blocks, past 2^32.
    struct Case {
        const char* what;
        std::vector<Row> rows;
        const char* message;
    } cases[] = {
        {"RedBoot is never a donor", NormalRows(9, -1, 0, 0), "): negative balance"},
        {"no spare block anywhere", NormalRows(0, -3, 1, 1), "): negative balance"},
        {"a fixed partition never grows",
         {{"RedBoot", B(0), 4, 0, 0}, {"zImage", B(4), 16, 5, 1}, {"rd.gz", B(20), 40, 0, 1},
          {"AllLib.tgz", B(60), 56, 0, 0}, {"vendor", B(116), 2, 0, 0}, {"vexocfg", B(118), 8, -1, 1},
          {"RedBoot Config", B(126), 1, 0, 0}, {"FIS Directory", B(127), 1, 0, 0}},
         "fixed partition [vexocfg]"},
        {"pikkel: zImage would grow over the vendor data", pikkel, "[zImage] would overlap [vendor]"},
        {"pikkel: RedBoot grows and zImage would move over the vendor data", pikkelRedBoot,
         "would overlap"},
        {"a row past 2^32 (64-bit addresses)",
         {{"zImage", B(127), 1, -1, 1}, {"rd.gz", B(100), 27, 2, 1}},
         "[zImage] would lie outside the flash"},
    };
    for (auto& c : cases) {
        auto t = Table(c.rows);
        const int n = int(c.rows.size());
        // A refusal is all or nothing: the loop below checks that no start or size changed.
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), n), -1) << c.what;
        EXPECT_TRUE(Logged(sb, c.message)) << c.what;
        // Nothing moved.
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(t[size_t(i)].start, c.rows[size_t(i)].start) << c.what;
            EXPECT_EQ(t[size_t(i)].size, c.rows[size_t(i)].blocks * kBlock) << c.what;
        }
        // Emptying the simulated syslog keeps a message from one case from satisfying the next.
        sb.Write("/var/log/syslog.sim", "");
    }
    auto t = Table(NormalRows(0, -1, 1, 0));
    // A null table, a count of zero and a zero erase block size are each refused.
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(nullptr, 8), -1);
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 0), -1);
    gEraseBlockSize = 0;
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 8), -1);
}

// Row 7 is the FIS Directory row, so a negative balance there is seen with a count of 8 and missed
// with 7; a null table reports no resize.
TEST_F(PatchTest, NeedResizeLooksAtTheFirstCountRows) {
    auto t = Table(NormalRows(0, 0, 0, 0));
    EXPECT_FALSE(BlUPDTNeedResize(t.data(), 8));
    t[7].balance = -1;
    EXPECT_TRUE(BlUPDTNeedResize(t.data(), 8));
    EXPECT_FALSE(BlUPDTNeedResize(t.data(), 7));
    EXPECT_FALSE(BlUPDTNeedResize(nullptr, 8));
}

// ---- Names -------------------------------------------------------------------------

TEST_F(PatchTest, NameLookups) {
    // The device is /dev/mtd followed by the row's index in the selected table, and names match
    // without regard to case.
    EXPECT_STREQ(SzUPDTGetDeviceByName("FIS Directory"), "/dev/mtd7");
    EXPECT_STREQ(SzUPDTGetDeviceByName("allLIB.TGZ"), "/dev/mtd3");
    EXPECT_EQ(SzUPDTGetDeviceByName("nosuch"), nullptr);
    EXPECT_TRUE(Logged(sb, "SzUPDTGetDeviceByName("));
    EXPECT_TRUE(Logged(sb, "): unknown partition name [nosuch]"));
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);

    // Edition 1 switches to a six-row table with other device numbers, no AllLib.tgz row, and
    // rd.bin as the rd.gz file.
    EXPECT_EQ(UPDTSelectEditionTables(1), 6);
    EXPECT_STREQ(SzUPDTGetDeviceByName("vendor"), "/dev/mtd3");
    EXPECT_STREQ(SzUPDTGetDeviceByName("FIS Directory"), "/dev/mtd5");
    EXPECT_EQ(SzUPDTGetDeviceByName("AllLib.tgz"), nullptr);
    EXPECT_STREQ(gPatchInfo[2].file, "rd.bin");
    EXPECT_EQ(gPatchInfo[6].part, nullptr);
    // Resetting process state brings back the normal table and zeroes the erase block size.
    vexo::ResetProcessState();
    EXPECT_STREQ(SzUPDTGetDeviceByName("vexocfg"), "/dev/mtd5");
    EXPECT_EQ(gEraseBlockSize, 0u);

    // The fixed partitions are matched without regard to case; a null name is not fixed.
    struct {
        const char* name;
        bool fixed;
    } fixed[] = {{"vexocfg", true}, {"VENDOR", true}, {"RedBoot Config", true},
                 {"fis directory", true}, {"RedBoot", false}, {"zImage", false},
                 {"AllLib.tgz", false}, {nullptr, false}};
    for (const auto& f : fixed)
        EXPECT_EQ(BlUPDTIsFixedPartition(f.name), f.fixed ? 1 : 0) << (f.name ? f.name : "NULL");
}

// Directory names fill a 16-byte field with no terminator when all 16 are used, so lookups compare
// at most 16 bytes; a 15- or 17-character name does not match the 16-character entry, and case is
// ignored.
TEST_F(PatchTest, IndexByNameComparesSixteenBytesAtMost) {
    std::vector<VEXOFISENTRY> e = {vt::FisEntry("RedBoot", 0, 0, 0),
                                   vt::FisEntry("ABCDEFGHIJKLMNOP", 0, 0, 0),  // no terminator
                                   vt::FisEntry("zImage", 0, 0, 0)};
    EXPECT_EQ(GetIdxByName("ZIMAGE", e.data(), 3), 2);
    EXPECT_EQ(GetIdxByName("abcdefghijklmnop", e.data(), 3), 1);
    EXPECT_EQ(GetIdxByName("ABCDEFGHIJKLMNO", e.data(), 3), -1);
    EXPECT_EQ(GetIdxByName("ABCDEFGHIJKLMNOPQ", e.data(), 3), -1);
    EXPECT_EQ(GetIdxByName("Red", e.data(), 3), -1);
    EXPECT_TRUE(Logged(sb, "GetIdxByName("));
    EXPECT_TRUE(Logged(sb, "unknown partition name [Red]"));
    // The count bounds the search, so zImage at index 2 is not found among the first two entries.
    EXPECT_EQ(GetIdxByName("zImage", e.data(), 2), -1);
    EXPECT_EQ(GetIdxByName(nullptr, e.data(), 3), -1);
    EXPECT_EQ(GetIdxByName("zImage", nullptr, 3), -1);
}

// ---- Patch table over the simulated flash ----------------------------------------

class PatchFlashTest : public SandboxTest {
protected:
    // Lays out the normal simulated flash, points gszWorkDir at the package directory in the
    // sandbox, and builds one directory entry per simulated part with its base, size and data
    // length.
    void SetUp() override {
        SandboxTest::SetUp();
        flash = vt::NormalFlash();
        vt::LayOutFlash(flash);
        sb.Mkdir("/volume1/upd@te");
        strcpy(gszWorkDir, sb.P("/volume1/upd@te").c_str());
        for (const vt::SimPart& p : flash.parts)
            entries.push_back(vt::FisEntry(p.name, p.base, p.size, p.datalen));
    }
    // The file's length becomes the row's data length; its content does not matter.
    void Image(const std::string& file, size_t bytes) { sb.Write("/volume1/upd@te/" + file, std::string(bytes, 'i')); }

    vt::SimFlash flash;
    std::vector<VEXOFISENTRY> entries;
};

TEST_F(PatchFlashTest, RowsFromTheDirectoryAndThePackage) {
    // The directory as the driver reads it from flash.
    int used = 0;
    VEXOFISENTRY fromFlash[8];
    // The FIS Directory device reports the eight entries of the laid-out flash.
    ASSERT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", fromFlash, sizeof fromFlash, &used), 8);
    // 70000 bytes need 2 of the 3 blocks (65536 is one short), which gives the balance of 1
    // checked below.
    entries[1].size = 3 * kBlock;  // the Part's example: 70000 bytes in 3 blocks
    Image("zImage", 70000);
    Image("rd.bin", 0);
    // Rows take their data length from the matching file in the work directory when it exists,
    // otherwise from the directory entry.
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), 8), 0);
    EXPECT_EQ(gEraseBlockSize, kBlock);

    EXPECT_EQ(gPatchInfo[1].datalen, 70000u);
    EXPECT_EQ(gPatchInfo[1].balance, 1);
    EXPECT_EQ(gPatchInfo[1].fNeedUpdate, 1);
    EXPECT_EQ(gPatchInfo[1].start, 0xFF840000u);
    // rd.gz keeps all 40 of its blocks spare.
    EXPECT_EQ(gPatchInfo[2].datalen, 0u);  // an empty image needs no block
    EXPECT_EQ(gPatchInfo[2].balance, 40);
    EXPECT_EQ(gPatchInfo[2].fNeedUpdate, 1);
    // Without its file a row keeps the directory's data length and is not rewritten.
    EXPECT_EQ(gPatchInfo[3].datalen, flash.parts[3].datalen);
    EXPECT_EQ(gPatchInfo[3].fNeedUpdate, 0);
    // AllLib.tgz has no file, so its directory data length of 52 blocks leaves 4 of its 56 spare.
    EXPECT_EQ(gPatchInfo[3].balance, 56 - 52);
    EXPECT_EQ(gPatchInfo[8].part, nullptr);
    EXPECT_FALSE(BlUPDTNeedResize(gPatchInfo, 8));
    EXPECT_TRUE(Logged(sb, "UPDTInitPatchInfo("));
    EXPECT_TRUE(Logged(sb, "): file [AllLib.tgz] not included in the patch package "));
    // 0x7C0000 is 124 blocks, the flash counted from the kernel on.
    EXPECT_TRUE(Logged(sb, "flashsize = 0x007C0000, eraseblock = 0x00010000"));
    EXPECT_TRUE(Logged(sb, "PATCHINFO: part[zImage] file[zImage] start = [0xFF840000] size[0x196608] "
                           "datalen=[0x00011170] nblock[2] balance[1] fneedupdate[1]"));
}

TEST_F(PatchFlashTest, BuildRefusals) {
    // Drops the entry with exactly this name, keeping the rest in order.
    auto without = [&](const char* name) {
        std::vector<VEXOFISENTRY> out;
        for (const auto& e : entries)
            if (strcmp(e.name, name) != 0) out.push_back(e);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<VEXOFISENTRY> entries;
        const char* message;
    } cases[] = {
        {"no FIS Directory entry", without("FIS Directory"), "unknown partition name [FIS Directory]"},
        {"no zImage entry", without("zImage"), "unknown partition name [zImage]"},
        {"a row without entry", without("vexocfg"), "): get idx of partition 5 [vexocfg] fail"},
    };
    // Missing FIS Directory or zImage entries are reported by name, a row without an entry by its
    // index and name.
    for (auto& c : cases) {
        EXPECT_EQ(UPDTInitPatchInfo(c.entries.data(), int(c.entries.size())), -1) << c.what;
        EXPECT_TRUE(Logged(sb, c.message)) << c.what;
    }

    // Moving zImage's base this high leads to a flash size of zero, which is refused.
    auto swapped = entries;
    swapped[1].flash_base = 0xFFFF8000u;
    EXPECT_EQ(UPDTInitPatchInfo(swapped.data(), 8), -1);
    EXPECT_TRUE(Logged(sb, "): flashsize == 0"));

    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 0), -1);
    EXPECT_TRUE(Logged(sb, "): parameter error "));

    // The fault fires on one device info request only, so the next call gets past it and reaches
    // the erase block check.
    sb.InjectFault("flash.mtd7.getinfo=1");
    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 8), -1);
    EXPECT_TRUE(Logged(sb, "): fail to get device info"));
    vt::SetDeviceState(7, "erasesize", "0");
    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 8), -1);
    EXPECT_TRUE(Logged(sb, "): gEraseBlockSize == 0"));
}

// The other rows keep 74 blocks of data, so rd.bin may take 124 - 74 = 50 blocks; one byte more
// rounds up to 51 and makes the total 125.
TEST_F(PatchFlashTest, ImagesOverTheFlashSizeFailBeforeAnyResize) {
    // 124 blocks from the kernel on; the other rows keep their directory
    // data lengths (74 blocks, RedBoot's 4 among them).
    Image("rd.bin", (124 - 74) * size_t(kBlock) + 1);
    // The size check runs while the table is built, before any adjustment is tried.
    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 8), -1);
    EXPECT_TRUE(Logged(sb, "): the binary size exceeds flash size limit(total = 125)"));
    Image("rd.bin", (124 - 74) * size_t(kBlock));
    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 8), 0);
}

TEST_F(PatchFlashTest, ResizedRowsAreAcceptedByTheFlash) {
    // 0x120000 bytes are 18 blocks, two more than zImage's 16.
    Image("zImage", 0x120000);  // 18 blocks in a 16-block partition
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), 8), 0);
    ASSERT_TRUE(BlUPDTNeedResize(gPatchInfo, 8));
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, 8), 0);
    // rd.gz has the greatest balance for both blocks (8 then 7 against 4), so it gives both.
    EXPECT_EQ(gPatchInfo[2].delta, -2);  // rd.gz has 8 spare, AllLib.tgz 4
    // Blocks only move between rows, so the deltas must sum to zero.
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        sum += gPatchInfo[i].delta;
        // Only rows marked for rewriting are placed on the flash, and each placement must be
        // accepted with the device then holding exactly the row's size.
        if (!gPatchInfo[i].fNeedUpdate) continue;
        const char* dev = SzUPDTGetDeviceByName(gPatchInfo[i].part);
        ASSERT_EQ(VEXOMTDModifyPartitionSize(dev, gPatchInfo[i].start, gPatchInfo[i].size), 0)
            << gPatchInfo[i].part;
        EXPECT_EQ(vt::DeviceBytes(i).size(), gPatchInfo[i].size);
    }
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(gPatchInfo[3].fNeedUpdate, 0);
}

// Uses the pikkel edition: its tables are selected, the partition count is set to its 6 rows and
// the entries are rebuilt from its layout.
TEST_F(PatchFlashTest, PikkelZImageThatOutgrowsItsPartitionIsRefused) {
    vt::SimFlash pikkel = vt::PikkelFlash();
    vt::LayOutFlash(pikkel);
    ASSERT_EQ(UPDTSelectEditionTables(1), 6);
    gnPartition = 6;
    entries.clear();
    for (const vt::SimPart& p : pikkel.parts)
        entries.push_back(vt::FisEntry(p.name, p.base, p.size, p.datalen));
    // 0xD0001 bytes need 14 blocks, one more than 0xD0000.
    Image("zImage", 0xD0001);  // one block more than its partition
    // rd.bin's 8 blocks leave 3 of rd.gz's 11 spare.
    Image("rd.bin", 0x80000);  // three spare blocks
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), 6), 0);
    ASSERT_TRUE(BlUPDTNeedResize(gPatchInfo, 6));
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, 6), -1);
    EXPECT_TRUE(Logged(sb, "[zImage] would overlap [vendor]"));
    // The refusal leaves zImage at its 13 blocks.
    EXPECT_EQ(gPatchInfo[1].size, 0xD0000u);
    // The flash refuses such a place on its own too.
    EXPECT_EQ(VEXOMTDModifyPartitionSize("/dev/mtd1", 0xFFE00000u, 0xE0000), -1);
    // The vendor device still holds its laid-out content after the refused placement.
    EXPECT_EQ(vt::DeviceBytes(3), pikkel.parts[3].content);
}
