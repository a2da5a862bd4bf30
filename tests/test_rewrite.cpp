// The RedBoot rewrite on the simulated flash: backup, erase/write/verify with
// retries, FIS entries, resize, rollback, and the built-in FIS directory.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"
#include "updt_patch.h"
#include "updt_rewrite.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

using namespace vexo::test;

namespace {

// Work directory in logical sandbox form. Start maps it through sb.P into gszWorkDir. The image
// files and the b@ckup directory that the tests check sit under it.
const char kWork[] = "/volume1/upd@te";

// FIS names are fixed-size char arrays that need not end in a NUL. strnlen bounds the copy to the
// array, so a name filling the whole field still converts without reading past it.
std::string Name(const VEXOFISENTRY& e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

// Each test starts from a freshly laid-out flash. It also takes a snapshot of the FIS directory
// (entries_) and of every device's bytes (before_), so a patch or rollback can be compared against
// the starting state.
class RewriteTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Default start is the normal edition. Tests for the Pikkel edition call TearDown and then
        // Start again.
        Start(NormalFlash(), false);
    }

    // Order matters here. The flash is laid out and the edition's tables are selected before the
    // directory and device snapshots are read, so the snapshots describe the new layout.
    void Start(const SimFlash& flash, bool pikkel) {
        flash_ = flash;
        LayOutFlash(flash);
        InstallApplianceTools();
        gnPartition = UPDTSelectEditionTables(pikkel);
        // The device path follows the edition: mtd5 for Pikkel, mtd7 otherwise. These are the same
        // numbers each edition's tests pass to ReadFisDirectory.
        strcpy(gszDevMtdPartition, pikkel ? "/dev/mtd5" : "/dev/mtd7");
        sb.Mkdir(kWork);
        // A backup left by an earlier round is not this flash's: the backup
        // step refuses to build on one that is not the directory recovery's.
        std::filesystem::remove_all(sb.P(std::string(kWork) + "/b@ckup"));
        strcpy(gszWorkDir, sb.P(kWork).c_str());
        // entries_ is the directory as laid out. It is passed to every UPDT call and is the
        // reference that ExpectFlashAsBefore compares byte for byte.
        entries_ = ReadFisDirectory(flash.fisDevice);
        before_.clear();
        // One snapshot per device in parts order, so before_[n] always holds mtd n.
        for (size_t n = 0; n < flash.parts.size(); ++n) before_.push_back(DeviceBytes(int(n)));
    }

    // Fills the image with a pattern of period 97 offset by seed. For example, seed 'a' gives 'a',
    // 'b', … up to char('a' + 96) and then repeats, so a block written at the wrong offset shows
    // up as a mismatch. The bytes are also kept in images_ for ExpectImage.
    void Image(const std::string& file, size_t size, char seed) {
        std::string img(size, '\0');
        for (size_t i = 0; i < size; ++i) img[i] = char(seed + i % 97);
        images_[file] = img;
        sb.Write(std::string(kWork) + "/" + file, img);
    }

    // Runs the three steps in their required order. -2 and -3 mark a failed preparatory step, so
    // -1 from Patch can only come from UPDTDoPatch itself.
    int Patch() {
        if (UPDTInitPatchInfo(entries_.data(), int(entries_.size())) != 0) return -2;
        if (UPDTBackupOldPartition(entries_.data(), int(entries_.size())) != 0) return -3;
        return UPDTDoPatch(entries_.data(), int(entries_.size()));
    }

    // The device holds the image, then erased flash.
    void ExpectImage(int dev, const std::string& file) {
        const std::string bytes = DeviceBytes(dev);
        const std::string& img = images_[file];
        // Stops before compare and find_first_not_of use img.size() as an offset into a device
        // shorter than the image.
        ASSERT_GE(bytes.size(), img.size());
        EXPECT_TRUE(bytes.compare(0, img.size(), img) == 0) << file;
        // Any byte of the old contents left past the image's end fails this check.
        EXPECT_EQ(bytes.find_first_not_of('\xFF', img.size()), std::string::npos) << file;
    }

    void ExpectFlashAsBefore() {
        for (size_t n = 0; n < flash_.parts.size(); ++n) {
            EXPECT_TRUE(DeviceBytes(int(n)) == before_[n]) << "mtd" << n;
            // DeviceState reports the size as a hex string. It must equal the layout's size, which
            // catches a resized window that was not put back.
            EXPECT_EQ(std::stoul(DeviceState(int(n))["size"], nullptr, 16), flash_.parts[n].size);
        }
        // Entries are compared as raw bytes, so name, flash_base, size and data_length all have to
        // match.
        auto now = ReadFisDirectory(flash_.fisDevice);
        ASSERT_EQ(now.size(), entries_.size());
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(memcmp(&now[i], &entries_[i], sizeof now[i]), 0) << Name(now[i]);
    }

    // The returned pointer points into list and is valid only while that vector lives. It is null
    // when no entry has the name.
    const VEXOFISENTRY* Entry(const std::vector<VEXOFISENTRY>& list, const std::string& name) {
        for (const auto& e : list)
            if (Name(e) == name) return &e;
        return nullptr;
    }

    SimFlash flash_;
    std::vector<VEXOFISENTRY> entries_;
    std::vector<std::string> before_;
    // Expected bytes of each image, keyed by its file name in the work directory.
    std::map<std::string, std::string> images_;
};

// zImage goes to mtd1, and rd.bin goes to mtd2, whose entry is named rd.gz. The rewritten entries
// take the image sizes as data_length. AllLib.tgz gets no image, so it keeps its length, and
// devices 0 and 3–6 keep their bytes.
TEST_F(RewriteTest, RewritesChangedPartitionsAndTheirEntries) {
    Image("zImage", 0xC8000, 'a');
    Image("rd.bin", 0x200000, 'k');
    ASSERT_EQ(Patch(), 0);
    ExpectImage(1, "zImage");
    ExpectImage(2, "rd.bin");
    for (int n : {0, 3, 4, 5, 6}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
    auto fis = ReadFisDirectory(7);
    EXPECT_EQ(Entry(fis, "zImage")->data_length, 0xC8000u);
    EXPECT_EQ(Entry(fis, "rd.gz")->data_length, 0x200000u);
    EXPECT_EQ(Entry(fis, "AllLib.tgz")->data_length, Entry(entries_, "AllLib.tgz")->data_length);
    EXPECT_EQ(sb.Read("/tmp/update.progress").substr(0, 6), "P:100:");
    // One raw copy per FIS entry, names with blanks included.
    for (const auto& e : entries_) EXPECT_TRUE(sb.Exists(std::string(kWork) + "/b@ckup/mtd_" + Name(e))) << Name(e);
    // Backups are raw device copies, so the RedBoot Config file equals mtd6's starting bytes
    // exactly.
    EXPECT_TRUE(sb.Read(std::string(kWork) + "/b@ckup/mtd_RedBoot Config") == before_[6]);
}

// Each fault fires once on mtd1 and hits a different stage: erase, write, short write, bit flip or
// read. The rewrite must still return 0 with the image in place, so each fault is absorbed by a
// retry.
TEST_F(RewriteTest, ARetryRecoversFromOneFault) {
    const char* faults[] = {"flash.mtd1.erase=1", "flash.mtd1.write=2", "flash.mtd1.short:4096=1",
                            "flash.mtd1.bitflip:100=1", "flash.mtd1.read=1"};
    for (const char* f : faults) {
        SCOPED_TRACE(f);
        // Each round needs a clean start: cleared faults, reset process state and a new flash. The
        // previous round changed the flash and left a backup behind.
        TearDown();
        sb.Write("/.sim/faults", "");
        vexo::ResetProcessState();
        Start(NormalFlash(), false);
        Image("zImage", 0x50000, 'z');
        // Armed after the backup: its dd reads the flash through the same faults.
        ASSERT_EQ(UPDTInitPatchInfo(entries_.data(), int(entries_.size())), 0);
        ASSERT_EQ(UPDTBackupOldPartition(entries_.data(), int(entries_.size())), 0);
        sb.Write("/.sim/faults", std::string(f) + "\n");
        ASSERT_EQ(UPDTDoPatch(entries_.data(), int(entries_.size())), 0);
        ExpectImage(1, "zImage");
    }
}

// A bit flipped at 8192 makes the verify report offset 0x2000, which is the same place. The retry
// has to start with an erase of mtd1 tagged [1/3], so it begins again from the partition's start
// and not from the bad offset.
TEST_F(RewriteTest, VerifyMismatchRetriesFromThePartitionsStart) {
    Image("zImage", 0x40000, 'z');
    sb.Write("/.sim/faults", "flash.mtd1.bitflip:8192=1\n");
    ASSERT_EQ(Patch(), 0);
    bool mismatch = false, retried = false;
    for (const auto& l : sb.SyslogLines()) {
        if (l.find("compare file") != std::string::npos && l.find("error at offset 0x2000") != std::string::npos)
            mismatch = true;
        // The retry line only counts after the mismatch line, so the order of the log is checked
        // as well.
        if (mismatch && l.find("Try to Erase MTD Partition(/dev/mtd1), [1/3]") != std::string::npos) retried = true;
    }
    EXPECT_TRUE(mismatch);
    EXPECT_TRUE(retried);
    ExpectImage(1, "zImage");
}

// The erase fault on mtd2 carries no count and makes every try fail, so Patch returns -1 after
// three tries. A rollback with the faults cleared must then restore every device, size and entry,
// and log that AllLib.tgz, which the patch left alone, was skipped.
TEST_F(RewriteTest, ThreeFailedTriesFailAndRollbackRestoresEverything) {
    Image("zImage", 0x50000, 'z');
    Image("rd.bin", 0x100000, 'r');
    sb.Write("/.sim/faults", "flash.mtd2.erase\n");
    ASSERT_EQ(Patch(), -1);
    bool gaveUp = false;
    for (const auto& l : sb.SyslogLines())
        gaveUp |= l.find("Try to Update [/dev/mtd2] 3 counts failed ...") != std::string::npos;
    EXPECT_TRUE(gaveUp);
    sb.Write("/.sim/faults", "");
    ASSERT_EQ(UPDTRollBack(entries_.data(), int(entries_.size())), 0);
    ExpectFlashAsBefore();
    bool skipped = false;
    for (const auto& l : sb.SyslogLines()) skipped |= l.find("UPDTRollBack: skip recoverying [AllLib.tgz]") != std::string::npos;
    EXPECT_TRUE(skipped);
}

TEST_F(RewriteTest, FailuresWithoutRetryAreRolledBack) {
    // A failed entry update or resize request ends the rewrite at once.
    for (const char* f : {"flash.mtd7.fisentry=2", "flash.mtd2.setsize=1", "flash.mtd2.unlock"}) {
        SCOPED_TRACE(f);
        TearDown();
        sb.Write("/.sim/faults", "");
        vexo::ResetProcessState();
        Start(NormalFlash(), false);
        Image("zImage", 0x50000, 'z');
        Image("rd.bin", 0x100000, 'r');
        sb.Write("/.sim/faults", std::string(f) + "\n");
        // Here the injected fault gives -1 with no retry, and the rollback must still bring
        // everything back to the snapshot.
        ASSERT_EQ(Patch(), -1);
        sb.Write("/.sim/faults", "");
        ASSERT_EQ(UPDTRollBack(entries_.data(), int(entries_.size())), 0);
        ExpectFlashAsBefore();
    }
}

// In the Pikkel edition the directory lives on mtd5. zImage's entry there takes the new length,
// and devices 0, 2, 3 and 4 stay as they were.
TEST_F(RewriteTest, RewritesThePikkelEdition) {
    TearDown();
    Start(PikkelFlash(), true);
    Image("zImage", 0xC0000, 'p');
    ASSERT_EQ(Patch(), 0);
    ExpectImage(1, "zImage");
    EXPECT_EQ(Entry(ReadFisDirectory(5), "zImage")->data_length, 0xC0000u);
    for (int n : {0, 2, 3, 4}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
}

TEST_F(RewriteTest, ResizeMovesPartitionsAndRollbackPutsThemBack) {
    // zImage grows by two erase blocks; rd.gz has the most to spare.
    Image("zImage", 0x100000 + 0x18000, 'z');
    Image("rd.bin", 0x1F0000, 'r');
    Image("AllLib.tgz", 0x33A000, 'l');
    ASSERT_EQ(Patch(), 0);
    auto fis = ReadFisDirectory(7);
    EXPECT_EQ(Entry(fis, "zImage")->size, 0x120000u);
    EXPECT_EQ(Entry(fis, "rd.gz")->flash_base, 0xFF960000u);
    EXPECT_EQ(Entry(fis, "rd.gz")->size, 0x260000u);
    EXPECT_EQ(Entry(fis, "AllLib.tgz")->flash_base, 0xFFBC0000u);
    ExpectImage(1, "zImage");
    ExpectImage(2, "rd.bin");
    ASSERT_EQ(UPDTRollBack(entries_.data(), int(entries_.size())), 0);
    ExpectFlashAsBefore();
}

TEST_F(RewriteTest, RollbackRestoresWhatItCanAndReportsTheRest) {
    Image("zImage", 0x50000, 'z');
    Image("rd.bin", 0x100000, 'r');
    ASSERT_EQ(Patch(), 0);
    // The first restore fails in all three tries; the second row is still put back.
    const size_t first = entries_.size() + 1;
    sb.Write("/.sim/faults", "dd.fail=" + std::to_string(first) + "\ndd.fail=" + std::to_string(first + 1) +
                                 "\ndd.fail=" + std::to_string(first + 2) + "\n");
    EXPECT_EQ(UPDTRollBack(entries_.data(), int(entries_.size())), -1);
    // mtd2's restore comes after the failed one and still succeeds. Because the rollback failed,
    // b@ckup is kept with zImage's copy inside it.
    EXPECT_TRUE(DeviceBytes(2) == before_[2]);
    EXPECT_TRUE(sb.Exists(std::string(kWork) + "/b@ckup/mtd_zImage"));
}

// A backup damaged after it was made is refused before the rollback touches
// the flash: no window moves, no byte changes, b@ckup stays for a manual restore.
TEST_F(RewriteTest, RollbackRefusesADamagedBackupBeforeTouchingTheFlash) {
    Image("zImage", 0x100000 + 0x18000, 'z');  // moves rd.gz
    Image("rd.bin", 0x100000, 'r');
    ASSERT_EQ(Patch(), 0);
    // Captures the whole chip and each device's state after the patch. The refused rollback must
    // leave both unchanged, including the moved rd.gz window.
    const std::string chip = ChipBytes();
    std::vector<std::map<std::string, std::string>> states;
    for (size_t n = 0; n < flash_.parts.size(); ++n) states.push_back(DeviceState(int(n)));
    std::string img = sb.Read(std::string(kWork) + "/b@ckup/mtd_rd.gz");
    // Flips a single bit inside rd.gz's backup copy, so only that file's digest stops matching.
    img[0x2000] ^= 0x10;
    sb.Write(std::string(kWork) + "/b@ckup/mtd_rd.gz", img);

    EXPECT_EQ(UPDTRollBack(entries_.data(), int(entries_.size())), -1);
    EXPECT_TRUE(ChipBytes() == chip);
    for (size_t n = 0; n < flash_.parts.size(); ++n) EXPECT_EQ(DeviceState(int(n)), states[n]) << "mtd" << n;
    bool named = false;
    for (const auto& l : sb.SyslogLines())
        named |= l.find("UPDTRollBack") != std::string::npos &&
                 l.find("the image of [rd.gz] does not match its digest") != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_TRUE(sb.Exists(std::string(kWork) + "/b@ckup/manifest"));
}

// No backup step runs here. The move that zImage's growth forces on rd.gz has no image to supply
// it, so UPDTDoPatch must fail before any erase of mtd1 or mtd2.
TEST_F(RewriteTest, GroupUpdateRefusesAMovedPartitionWithoutImage) {
    gfGroupUpdate = 1;
    Image("zImage", 0x100000 + 0x18000, 'z');  // moves rd.gz, whose image is missing
    ASSERT_EQ(UPDTInitPatchInfo(entries_.data(), int(entries_.size())), 0);
    EXPECT_EQ(UPDTDoPatch(entries_.data(), int(entries_.size())), -1);
    ExpectFlashAsBefore();
    EXPECT_EQ(Counters(1).erased + Counters(2).erased, 0u);
}

TEST_F(RewriteTest, AnEmptyImageFailsWithoutDividingByZero) {
    Image("zImage", 0, 'z');
    ASSERT_EQ(Patch(), -1);
    // The zero-length image is refused while the progress file still reads 60.
    EXPECT_EQ(sb.Read("/tmp/update.progress").substr(0, 5), "P:60:");
}

// The unknown entry is inserted second, so the backup stops there. RedBoot's copy already exists,
// and zImage's copy is never made. A null list is refused too.
TEST_F(RewriteTest, BackupFailsOnAnEntryOutsideTheTable) {
    std::vector<VEXOFISENTRY> list = entries_;
    list.insert(list.begin() + 1, FisEntry("Unknown", 0xFF840000u, 0x10000, 0x10));
    EXPECT_EQ(UPDTBackupOldPartition(list.data(), int(list.size())), -1);
    EXPECT_TRUE(sb.Exists(std::string(kWork) + "/b@ckup/mtd_RedBoot"));
    EXPECT_FALSE(sb.Exists(std::string(kWork) + "/b@ckup/mtd_zImage"));
    EXPECT_EQ(UPDTBackupOldPartition(nullptr, 3), -1);
}

TEST_F(RewriteTest, LockAllSkipsConfigurationAndDirectory) {
    ASSERT_EQ(UPDTLockAllPartition(), 0);
    // Devices 0–5 are locked and 6 and 7 are left open. With a lock fault on mtd2, the call fails
    // and mtd3 stays unlocked, so locking goes in device order and stops at the first failure.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(DeviceState(n)["locked"], n >= 6 ? "0" : "1") << n;
    ASSERT_EQ(UPDTUnlockAllPartition(), 0);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(DeviceState(n)["locked"], "0") << n;
    sb.Write("/.sim/faults", "flash.mtd2.lock\n");
    EXPECT_EQ(UPDTLockAllPartition(), -1);
    EXPECT_EQ(DeviceState(3)["locked"], "0");
}

TEST_F(RewriteTest, RecoversThePikkelDirectory) {
    TearDown();
    Start(PikkelFlash(), true);
    // The rebuilt directory holds six entries within mtd5's first 1536 (0x600) bytes, which is
    // also entry 5's data_length. Everything after that is erased, and the device ends up locked.
    ASSERT_EQ(RecoverFISDirTable_Q7GPlus_V284(), 0);
    const std::string dir = DeviceBytes(5);
    EXPECT_EQ(dir.find_first_not_of('\xFF', 1536), std::string::npos);
    auto fis = ReadFisDirectory(5);
    ASSERT_EQ(fis.size(), 6u);
    EXPECT_EQ(Name(fis[4]), "RedBoot Config");
    EXPECT_EQ(fis[1].flash_base, 0xFFE00000u);
    EXPECT_EQ(fis[1].mem_base, 0xFFE00000u);
    EXPECT_EQ(fis[5].data_length, 0x600u);
    EXPECT_EQ(DeviceState(5)["locked"], "1");
}

}  // namespace
