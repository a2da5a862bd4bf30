// The disk-on-chip flash update on the simulated device: partition list,
// patch table and its limits, format and re-partition, dd rewrite of the
// changed rows, rollback with the old partitioning, and whole updater runs.
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"
#include "updt_msys.h"
#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

using namespace vexo::test;

namespace {

const std::string kWork = "/volume1/upd@te";
const uint32_t kUnit = 16384;
const char* const kNames[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                              "vendor", "vexocfg", "RedBoot Config", "FIS Directory"};

std::string Name(const VEXOFISENTRY& e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

// Byte i is seed + i % 89, so two images with different seeds differ and a write that lands
// shifted or cut short shows up in a byte comparison. With seed 'a', byte 90 is 'a' + 1 = 'b'.
std::string Image(size_t size, char seed) {
    std::string img(size, '\0');
    for (size_t i = 0; i < size; ++i) img[i] = char(seed + i % 89);
    return img;
}

// The simulator keeps the size as hex text, and std::stoul with base 16 takes an optional 0x
// prefix. For example, "0x100000" gives 1048576 bytes, which is 64 units.
uint32_t StateSize(int dev) { return uint32_t(std::stoul(DeviceState(dev)["size"], nullptr, 16)); }

// Each test builds its own appliance, so the flash layout, the work directory and the before_
// snapshot all belong to one Build call.
class MSysTest : public SandboxTest {
protected:
    // A disk-on-chip appliance whose package holds these files.
    void Build(const std::map<std::string, std::string>& files) {
        // The order matters: the package and flash are laid out first, then the fake rc.d tools
        // record service starts and stops, and the snapshot is taken last so later comparisons see
        // only the updater's writes.
        Appliance app;
        app.major = "2", app.minor = "0", app.phase = "3", app.build = "495";
        app.images = files;
        BuildAppliance(app);
        flash_ = DocFlash();
        LayOutFlash(flash_);
        for (const char* s : {"S20pgsql.sh", "S99ftpd.sh"}) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
        // The updater functions read their work directory from this global, not from the sandbox,
        // so it must point into the sandbox before any of them runs.
        strcpy(gszWorkDir, sb.P(kWork).c_str());
        before_.clear();
        for (int n = 0; n < 8; ++n) before_.push_back(DeviceBytes(n));
    }

    // Zeroing first makes fields that the call leaves unset compare as zero, which mem_base relies
    // on.
    void ReadList() {
        memset(entries_, 0, sizeof entries_);
        ASSERT_EQ(UPDTMSysGetPartitionInfo(entries_), 8);
    }

    // The simulator counts dd runs in this file. A missing file means dd never ran, so it counts
    // as 0.
    int DdCalls() { return sb.Exists("/.sim/dd.count") ? std::stoi(sb.Read("/.sim/dd.count")) : 0; }

    // The progress file is padded with spaces, and they are cut off here, so "P:70:   " becomes
    // "P:70:". An all-space file gives npos + 1 = 0, which is an empty string.
    std::string Progress() {
        std::string p = sb.Read("/tmp/update.progress");
        return p.substr(0, p.find_last_not_of(' ') + 1);
    }

    // The device begins with the image; the rest is as given.
    void ExpectHolds(int dev, const std::string& image, const std::string& rest) {
        // The whole device is compared, so rest must run to the partition's end. Callers pass the
        // old tail, erased 0xFF bytes, or nothing when the image fills the partition.
        const std::string bytes = DeviceBytes(dev);
        EXPECT_TRUE(bytes == image + rest) << "mtd" << dev;
    }

    // Both contents and sizes are checked, so a rollback that restores the data into resized
    // partitions fails, and so does one that restores the sizes with the wrong data.
    void ExpectFlashAsBefore() {
        for (int n = 0; n < 8; ++n) {
            EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << "mtd" << n;
            EXPECT_EQ(StateSize(n), flash_.parts[size_t(n)].size) << "mtd" << n;
        }
    }

    SimFlash flash_;
    std::vector<std::string> before_;
    // This is filled by ReadList. Several tests pass it to the patch, backup and rollback calls,
    // so it holds the partitioning as it was before any re-partition.
    VEXOFISENTRY entries_[8];
};

TEST_F(MSysTest, PartitionListBecomesEightRecords) {
    Build({});
    ReadList();
    // The partitions are expected to be contiguous from offset 0: each flash_base is the running
    // sum of the earlier sizes.
    uint32_t base = 0;
    for (int i = 0; i < 8; ++i) {
        const VEXOFISENTRY& e = entries_[i];
        EXPECT_EQ(Name(e), kNames[i]);
        EXPECT_EQ(e.flash_base, base);
        EXPECT_EQ(e.size, flash_.parts[size_t(i)].size);
        EXPECT_EQ(e.data_length, flash_.parts[size_t(i)].datalen);
        EXPECT_EQ(e.mem_base, 0u);
        base += e.size;
    }

    // The injected fault makes the info request fail with EIO (5). Removing the device node then
    // makes the open fail with ENOENT (2).
    sb.InjectFault("flash.mtd0.docinfo");
    EXPECT_EQ(UPDTMSysGetPartitionInfo(entries_), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "fail to get partition information, errno = 5"));
    unlink(sb.P("/dev/mtd0").c_str());
    EXPECT_EQ(UPDTMSysGetPartitionInfo(entries_), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "fail to open /dev/mtd0, errno = 2"));
}

TEST_F(MSysTest, PatchTableTakesRecordsByRowOnTheNormalEditionsRows) {
    // 50 units plus one byte must take 51 units. The zImage partition is 64 units, so its balance
    // is 64 - 51 = 13, and datalen is 0xC8001.
    Build({{"zImage", Image(50 * kUnit + 1, 'a')}});
    ReadList();
    gnPartition = UPDTSelectEditionTables(1);  // a pikkel board with disk-on-chip flash
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries_, 8), 0);
    EXPECT_EQ(gnPartition, 8);
    EXPECT_EQ(gEraseBlockSize, kUnit);
    for (int i = 0; i < 8; ++i) {
        const UPDTPATCHINFO& row = gPatchInfo[i];
        EXPECT_STREQ(row.part, kNames[i]);
        EXPECT_EQ(row.start, entries_[i].flash_base);
        EXPECT_EQ(row.size, entries_[i].size);
        EXPECT_EQ(row.fNeedUpdate, i == 1 ? 1 : 0) << i;
    }
    EXPECT_EQ(gPatchInfo[1].datalen, 50 * kUnit + 1);
    EXPECT_EQ(gPatchInfo[1].balance, 64 - 51);
    EXPECT_EQ(gPatchInfo[2].datalen, flash_.parts[2].datalen);  // kept from the list
    // rd.gz has no file in this package, so it keeps the list's data length of 120 units in its
    // 160, giving a balance of 40.
    EXPECT_EQ(gPatchInfo[2].balance, 160 - 120);
    EXPECT_STREQ(SzUPDTGetDeviceByName("vendor"), "/dev/mtd4");
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "Available flash units = 967 blocks, eraseblock = 16384 bytes"));
    EXPECT_TRUE(Contains(log, "PATCHINFO: partition[zImage] file[zImage] start = [0x00040000] size[0x1048576] "
                              "datalen=[0x000C8001] nblock[51] balance[13] fneedupdate[1]"));
    // The rd.gz row looks for the file rd.bin, so a package without it logs the file as missing
    // rather than the partition.
    EXPECT_TRUE(Contains(log, "file [rd.bin] not included in the patch package "));

    // A null list, a count of zero, and any count other than eight partitions are all refused.
    EXPECT_EQ(UPDTMSysInitPatchInfo(nullptr, 8), -1);
    EXPECT_EQ(UPDTMSysInitPatchInfo(entries_, 0), -1);
    EXPECT_EQ(UPDTMSysInitPatchInfo(entries_, 7), -1);
}

// Limits of the device: the images' blocks, and the partition list itself.
TEST_F(MSysTest, MoreThan967UnitsFailWith19) {
    // Each case raises mtd3's value until the eight partitions total 968 units, one past the 967
    // available. The update must stop at phase P and progress 10, before any backup or dd.
    struct Case {
        const char* what;
        int dev;
        const char* key;
        uint32_t units;
        const char* message;
    } cases[] = {
        // The list's data lengths total 968 units.
        {"data", 3, "datalen", 968 - (12 + 48 + 120 + 6 + 24 + 1 + 1), "binary size exceeds flash size limit(total = 968 blocks)"},
        // The list's sizes total 968 units: a re-partition could not keep them.
        {"sizes", 3, "size", 968 - (16 + 64 + 160 + 8 + 32 + 1 + 1), "partitions exceed flash size limit(total = 968 blocks)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build({});
        char hex[32];
        // The device state holds byte counts in hex, so the unit count is scaled by kUnit before
        // it is written.
        snprintf(hex, sizeof hex, "0x%X", c.units * kUnit);
        SetDeviceState(c.dev, c.key, hex);
        char phase = 'A';
        EXPECT_EQ(UPDTMSysUpdate(&phase), 19);
        EXPECT_EQ(phase, 'P');
        EXPECT_EQ(Progress(), "P:10:");
        EXPECT_TRUE(Contains(sb.SyslogLines(), c.message));
        EXPECT_EQ(DdCalls(), 0);
    }
}

TEST_F(MSysTest, FormatChecksBeforeItErases) {
    Build({});
    // The tooMany list differs from ok only in mtd3 and mtd7, and it sums to 968 units.
    const uint32_t ok[8] = {16, 70, 160, 218, 8, 32, 1, 1};
    const uint32_t tooMany[8] = {16, 70, 160, 219, 8, 32, 1, 462};  // 967 + 1
    // A bad argument or an over-large list must be refused before anything is erased;
    // ExpectFlashAsBefore below checks that.
    EXPECT_EQ(UPDTMSysFormat(nullptr, 8), -1);
    EXPECT_EQ(UPDTMSysFormat(ok, 7), -1);
    EXPECT_EQ(UPDTMSysFormat(tooMany, 8), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "UPDTMSysFormat"));
    ExpectFlashAsBefore();

    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {
        {"flash.mtd0.docformat", "failed to format, errno = 5"},
        {"flash.mtd0.docpartition", "failed to partition, errno = 5"},
    };
    for (const Case& c : cases) {
        // The fault file is cleared before each case so that only one fault is active at a time.
        sb.Write("/.sim/faults", "");
        sb.InjectFault(c.fault);
        EXPECT_EQ(UPDTMSysFormat(ok, 8), -1);
        EXPECT_TRUE(Contains(sb.SyslogLines(), c.message)) << c.fault;
    }

    sb.Write("/.sim/faults", "");
    // After a successful format each partition has its requested size, starts at the running sum
    // of the earlier sizes, and reads as all 0xFF.
    ASSERT_EQ(UPDTMSysFormat(ok, 8), 0);
    uint32_t offset = 0;
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(StateSize(n), ok[n] * kUnit);
        EXPECT_EQ(std::stoul(DeviceState(n)["offset"], nullptr, 16), offset);
        EXPECT_TRUE(DeviceBytes(n) == std::string(ok[n] * kUnit, '\xFF'));
        offset += ok[n] * kUnit;
    }
}

TEST_F(MSysTest, WithoutResizeOnlyThePackagesRowsAreWritten) {
    // 50 units plus 7 bytes still fit in zImage's 64 units, so no re-partition happens and only
    // this row is written.
    const std::string zimage = Image(50 * kUnit + 7, 'a');
    Build({{"zImage", zimage}});
    ReadList();
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries_, 8), 0);
    int repartitioned = -1;
    ASSERT_EQ(UPDTMSysDoPatch(entries_, 8, &repartitioned), 0);
    EXPECT_EQ(repartitioned, 0);
    EXPECT_EQ(DdCalls(), 1);
    // dd writes over what the partition held: no erase on disk-on-chip.
    ExpectHolds(1, zimage, before_[1].substr(zimage.size()));
    // Every partition without a file in the package must keep its exact old bytes.
    for (int n : {0, 2, 3, 4, 5, 6, 7}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
    EXPECT_EQ(Progress(), "P:70:");
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "UPDTMSysDoPatch: Finish updating [zImage]"));
    EXPECT_TRUE(Contains(log, "UPDTMSysDoPatch: skip updating [rd.gz]"));
    EXPECT_FALSE(Contains(log, "NEED RE-PARTITION"));

    // A row later in the table: the value still grew by 5 for every skipped row.
    Build({{"vexocfg", "config"}});
    ReadList();
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries_, 8), 0);
    ASSERT_EQ(UPDTMSysDoPatch(entries_, 8, &repartitioned), 0);
    // vexocfg's row comes four rows after zImage's, and the value goes from 70 to 90, which is 5
    // per row.
    EXPECT_EQ(Progress(), "P:90:");

    // Null entries and a count of zero are refused.
    EXPECT_EQ(UPDTMSysDoPatch(nullptr, 8, &repartitioned), -1);
    EXPECT_EQ(UPDTMSysDoPatch(entries_, 0, &repartitioned), -1);
}

// zImage needs 70 units in its 64: AllLib.tgz (56 spare) gives 6, rd.gz
// (40 spare) moves; every row is rewritten, from the package or the backup.
TEST_F(MSysTest, AnImageThatNoLongerFitsRepartitionsAndRewritesEveryRow) {
    const std::string zimage = Image(70 * kUnit - 100, 'z');
    Build({{"zImage", zimage}});
    ReadList();
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries_, 8), 0);
    // The backup runs one dd per partition. Its count is subtracted so that the eight calls
    // checked below are the rewrite alone.
    ASSERT_EQ(UPDTBackupOldPartition(entries_, 8), 0);
    const int backupCalls = DdCalls();
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries_, 8, &repartitioned), 0);
    EXPECT_EQ(repartitioned, 1);
    EXPECT_EQ(DdCalls() - backupCalls, 8);
    const uint32_t units[8] = {16, 70, 160, 218, 8, 32, 1, 1};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(StateSize(n), units[n] * kUnit) << n;
    // The 100 bytes past the image are 0xFF, left by the format that the re-partition performs.
    ExpectHolds(1, zimage, std::string(100, '\xFF'));
    for (int n : {0, 2, 4, 5, 6, 7}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
    // The shrunk partition takes what fits of its backup: all of its data.
    EXPECT_TRUE(DeviceBytes(3) == before_[3].substr(0, 218 * kUnit));
    // This shows that the part of the backup cut off, beyond 218 units, was already erased, so
    // nothing is lost.
    EXPECT_EQ(before_[3].find_first_not_of('\xFF', 218 * kUnit), std::string::npos);
    EXPECT_EQ(Progress(), "P:100:");
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "NEED RE-PARTITION!!"));
    // The backup's images go on from the bytes its check read: the shrunk one cut to its 218 units.
    EXPECT_TRUE(Contains(log, "of='" + sb.P("/dev/mtd3") + "' bs=16384] < [mtd_AllLib.tgz] (3571712 bytes, checked)"));
    EXPECT_TRUE(Contains(log, "of='" + sb.P("/dev/mtd2") + "' bs=16384] < [mtd_rd.gz] (2621440 bytes, checked)"));
}

// After a re-partition, a damaged backup is refused before the rollback
// formats the chip or writes a partition.
TEST_F(MSysTest, RollbackRefusesADamagedBackupBeforeTouchingTheChip) {
    Build({{"zImage", Image(70 * kUnit - 100, 'z')}});
    ReadList();
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries_, 8), 0);
    ASSERT_EQ(UPDTBackupOldPartition(entries_, 8), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries_, 8, &repartitioned), 0);
    ASSERT_EQ(repartitioned, 1);
    // The chip bytes and each device's state are saved so that the failed rollback can be shown to
    // change neither.
    const std::string chip = ChipBytes();
    std::vector<std::map<std::string, std::string>> states;
    for (int n = 0; n < 8; ++n) states.push_back(DeviceState(n));
    // The vexocfg backup is cut to one unit, while its partition is 32 units (524288 bytes), so
    // its length check must fail.
    sb.Write(kWork + "/b@ckup/mtd_vexocfg", sb.Read(kWork + "/b@ckup/mtd_vexocfg").substr(0, kUnit));

    EXPECT_EQ(UPDTMSysRollBack(entries_, 8, repartitioned), -1);
    EXPECT_TRUE(ChipBytes() == chip);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(DeviceState(n), states[size_t(n)]) << "mtd" << n;
    EXPECT_TRUE(Contains(sb.SyslogLines(), "the image of [vexocfg] holds 16384 bytes, not 524288"));
}

TEST_F(MSysTest, AGroupUpdateThatMustRepartitionNeedsEveryFile) {
    std::map<std::string, std::string> files;
    // The files here are named as the package names them, such as RedBoot.msys and rd.bin. FIS
    // Directory is left out on purpose.
    for (const char* f : {"RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz", "vendor", "vexocfg", "RedBoot Config"})
        files[f] = Image(kUnit / 2, 'g');
    files["zImage"] = Image(70 * kUnit, 'z');
    files["hda1.tgz"] = "disk archive";
    Build(files);
    gfGroupUpdate = 1;
    char phase = 'A';
    EXPECT_EQ(UPDTMSysUpdate(&phase), 20);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "failed to update. [" + sb.P(kWork) + "/FIS Directory] does not exist"));
    EXPECT_FALSE(Contains(sb.SyslogLines(), "UPDTMSysRollBack"));
    EXPECT_EQ(DdCalls(), 0);  // no backup, no rollback
    ExpectFlashAsBefore();
    // The disk archive is moved even though the flash update failed.
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "disk archive");

    // With every file the group update re-partitions and writes them all.
    sb.Write(kWork + "/FIS Directory", "fis");
    // Build is not run again, so the dd counter carries over. Eight calls in all means the group
    // update made no backup copies, only one write per row.
    EXPECT_EQ(UPDTMSysUpdate(&phase), 0);
    EXPECT_EQ(phase, 'R');
    EXPECT_EQ(DdCalls(), 8);
    // mtd7 is one unit: the three bytes "fis", then erased bytes.
    ExpectHolds(7, "fis", std::string(kUnit - 3, '\xFF'));
}

TEST_F(MSysTest, UpdateSucceedsMovesTheArchiveAndRemovesTheBackup) {
    const std::string zimage = Image(70 * kUnit, 'z'), rd = Image(100 * kUnit, 'r');
    Build({{"zImage", zimage}, {"rd.bin", rd}, {"hda1.tgz", "disk archive"}});
    char phase = 'A';
    ASSERT_EQ(UPDTMSysUpdate(&phase), 0);
    EXPECT_EQ(phase, 'R');
    // The progress file ends at phase R, value 0, once everything succeeds.
    EXPECT_EQ(Progress(), "R:0:");
    // rd.gz (60 spare) gave 5 units and AllLib.tgz (56 spare) 1.
    EXPECT_EQ(StateSize(2), 155 * kUnit);
    EXPECT_EQ(StateSize(3), 223 * kUnit);
    ExpectHolds(1, zimage, "");
    ExpectHolds(2, rd, std::string(55 * kUnit, '\xFF'));
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "disk archive");
    EXPECT_FALSE(sb.Exists(kWork + "/hda1.tgz"));
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "number of partitions = [8]"));
    // The table is logged as the list was read before the re-partition: 0x3C0000 is 240 units, the
    // sum 16 + 64 + 160, and 0x380000 is AllLib.tgz's 224 units.
    EXPECT_TRUE(Contains(log, "[AllLib.tgz]  0x003C0000  0x00380000  0x002A0000"));
    EXPECT_TRUE(Contains(SplitLines(sb.Read("/var/log/vexoupdate.log")), "Congratulation!! The update has been completed!!"));
}

TEST_F(MSysTest, EarlyFailuresWriteNothing) {
    Build({{"zImage", Image(70 * kUnit, 'z')}, {"hda1.tgz", "disk archive"}});
    // The third partition's copy fails in all three tries.
    for (const char* f : {"dd.fail=3", "dd.fail=4", "dd.fail=5"}) sb.InjectFault(f);
    char phase = 'A';
    // A failed backup returns 15 at progress 35. The archive has not been moved yet, so it is
    // still in the work directory.
    EXPECT_EQ(UPDTMSysUpdate(&phase), 15);
    EXPECT_EQ(Progress(), "P:35:");
    ExpectFlashAsBefore();
    EXPECT_TRUE(sb.Exists(kWork + "/hda1.tgz"));
    EXPECT_TRUE(sb.Exists(kWork + "/b@ckup/mtd_zImage"));  // the partial backup stays
}

// A write that fails after the re-partition: the old partitioning comes back
// and every partition is written from the backup.
TEST_F(MSysTest, AFailedRewriteRestoresTheOldPartitioning) {
    Build({{"zImage", Image(70 * kUnit, 'z')}, {"rd.bin", Image(90 * kUnit, 'r')}, {"hda1.tgz", "disk archive"}});
    // 8 backups, then RedBoot, zImage, and rd.gz's three tries
    for (int n : {11, 12, 13}) sb.InjectFault("dd.fail=" + std::to_string(n));
    char phase = 'A';
    EXPECT_EQ(UPDTMSysUpdate(&phase), 20);
    EXPECT_EQ(phase, 'P');
    ExpectFlashAsBefore();
    // That is eight backups, RedBoot and zImage, rd.gz's three failed tries, and then eight
    // rollback writes.
    EXPECT_EQ(DdCalls(), 8 + 2 + 3 + 8);
    // A successful rollback removes the backup directory.
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "disk archive");  // moved on failure too
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "fail to patch new binaries!!"));
    EXPECT_TRUE(Contains(log, "UPDTMSysRollBack: Finish updating [FIS Directory]"));
}

// A re-partition the driver refuses: the partitions keep their old sizes
// and the rollback writes them all back.
TEST_F(MSysTest, ARefusedRepartitionIsRolledBackIntoTheOldPartitions) {
    Build({{"zImage", Image(70 * kUnit, 'z')}});
    sb.InjectFault("flash.mtd0.docpartition");
    char phase = 'A';
    EXPECT_EQ(UPDTMSysUpdate(&phase), 20);
    ExpectFlashAsBefore();
    // Eight backups and eight rollback writes, with no patch writes between them, because the
    // refused partition comes before any row is rewritten.
    EXPECT_EQ(DdCalls(), 8 + 8);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "failed to partition, errno = 5"));
}

TEST_F(MSysTest, AFailedRollbackRestoresTheOtherRowsAndKeepsTheBackup) {
    Build({{"zImage", Image(70 * kUnit, 'z')}});
    for (int n : {10, 11, 12}) sb.InjectFault("dd.fail=" + std::to_string(n));  // zImage's writes
    // dd call 9 writes RedBoot and calls 10 to 12 fail for zImage. The rollback then takes calls
    // 13 to 16 for mtd0 to mtd3, so calls 17 to 19 are vendor's three tries.
    for (int n : {17, 18, 19}) sb.InjectFault("dd.fail=" + std::to_string(n));  // the rollback of vendor
    char phase = 'A';
    EXPECT_EQ(UPDTMSysUpdate(&phase), 20);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(StateSize(n), flash_.parts[size_t(n)].size) << n;
        // vendor is left out because its contents are whatever the failed tries left behind. Its
        // size must still be restored.
        if (n != 4) {
            EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
        }
    }
    // The backup is kept when the rollback fails, and vendor's copy still holds the original
    // bytes.
    EXPECT_TRUE(sb.Read(kWork + "/b@ckup/mtd_vendor") == before_[4]);
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "UPDTRollBack() fail"));
    EXPECT_TRUE(Contains(log, "b@ckup is kept"));

    // Null entries and a count of zero are refused before the rollback does anything.
    EXPECT_EQ(UPDTMSysRollBack(nullptr, 8, 0), -1);
    EXPECT_EQ(UPDTMSysRollBack(entries_, 0, 0), -1);
}

// Whole runs of the built program on a disk-on-chip appliance.
class MSysRunTest : public MSysTest {
protected:
    // This runs the built updater program on the work directory and returns its exit status.
    int Run() { return RunUpdaterIn(kWork); }
};

TEST_F(MSysRunTest, UpgradeRepartitionsAndRewrites) {
    // 70 units less 5 bytes still takes 70 units, so zImage's partition ends in exactly 5 erased
    // bytes.
    const std::string zimage = Image(70 * kUnit - 5, 'z'), rd = Image(100 * kUnit, 'r');
    Build({{"zImage", zimage}, {"rd.bin", rd}, {"hda1.tgz", "disk archive"}});
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Progress(), "R:0:");
    EXPECT_EQ(StateSize(1), 70 * kUnit);
    EXPECT_EQ(StateSize(3), 223 * kUnit);
    ExpectHolds(1, zimage, std::string(5, '\xFF'));
    ExpectHolds(2, rd, std::string(55 * kUnit, '\xFF'));
    for (int n : {0, 4, 5, 6, 7}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "disk archive");
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    // The run must leave the board's buffer state at 0.
    EXPECT_EQ(BoardState()["buffer"], "0");
}

TEST_F(MSysRunTest, AFailedUpgradeIsRolledBackAndServicesStartAgain) {
    Build({{"zImage", Image(70 * kUnit, 'z')}, {"rd.bin", Image(100 * kUnit, 'r')}});
    // dd calls 1 to 8 are backups, 9 and 10 write RedBoot and zImage, and 11 to 13 are rd.gz's
    // three tries.
    for (int n : {11, 12, 13}) sb.InjectFault("dd.fail=" + std::to_string(n));  // rd.gz's three tries
    EXPECT_EQ(Run(), 20);
    // A failed run records its error code as a negative progress value.
    EXPECT_EQ(Progress(), "P:-20:");
    ExpectFlashAsBefore();
    bool started = false;
    // Once the rollback is done, the program must start the database service again through its
    // rc.d script.
    for (const auto& call : sb.ToolCalls()) started |= call == "/usr/vexo/etc/rc.d/S20pgsql.sh start";
    EXPECT_TRUE(started);
    EXPECT_TRUE(Contains(SplitLines(sb.Read("/var/log/vexoupdate.log")), "Failed to accomplish the update! (errno = 20)"));
}

}  // namespace
