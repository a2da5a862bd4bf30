// Whole upgrades: the built updater program run as a child on a simulated
// appliance, as the user interface starts it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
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

// Work directory the updater runs in; the package's hda1.tgz and the b@ckup directory of the old
// flash live under it.
const std::string kWork = "/volume1/upd@te";

// The name field need not end in a terminator, so strnlen caps the copy at the field's size.
std::string Name(const VEXOFISENTRY& e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

class UpgradeTest : public SandboxTest {
protected:
    // Builds an appliance reporting version 2.0.3 build 495 with the given package images. It then
    // records all eight devices and the FIS directory on device 7 before any run, as the reference
    // for later comparisons. It also fakes the two rc.d scripts so that their stop and start calls
    // are recorded.
    void Build(const std::map<std::string, std::string>& images) {
        Appliance app;
        app.major = "2", app.minor = "0", app.phase = "3", app.build = "495";
        app.images = images;
        BuildAppliance(app);
        for (int n = 0; n < 8; ++n) before_.push_back(DeviceBytes(n));
        fisBefore_ = ReadFisDirectory(7);
        for (const char* s : {"S20pgsql.sh", "S99ftpd.sh"}) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
    }

    int Run() { return RunUpdaterIn(kWork); }

    // Trims trailing spaces, e.g. "R:0:   " gives "R:0:"; an all-space file gives npos + 1 = 0, an
    // empty string.
    std::string Progress() {
        std::string p = sb.Read("/tmp/update.progress");
        return p.substr(0, p.find_last_not_of(' ') + 1);
    }

    // True when the device begins with the image and every byte after it is erased (0xFF), so
    // nothing of the old contents survives past the image.
    bool Holds(int dev, const std::string& image) {
        const std::string bytes = DeviceBytes(dev);
        return bytes.compare(0, image.size(), image) == 0 &&
               bytes.find_first_not_of('\xFF', image.size()) == std::string::npos;
    }

    std::string Image(size_t size, char seed) {
        std::string img(size, '\0');
        // Repeats every 89 bytes from the seed, e.g. seed 'a' gives 'a','b',…; different seeds
        // give different images of the same size.
        for (size_t i = 0; i < size; ++i) img[i] = char(seed + i % 89);
        return img;
    }

    void ExpectFlashAsBefore() {
        for (int n = 0; n < 8; ++n) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << "mtd" << n;
        auto fis = ReadFisDirectory(7);
        ASSERT_EQ(fis.size(), fisBefore_.size());
        // Entries are compared raw, so every field, name and lengths included, must be unchanged.
        for (size_t i = 0; i < fis.size(); ++i) EXPECT_EQ(memcmp(&fis[i], &fisBefore_[i], sizeof fis[i]), 0);
    }

    std::vector<std::string> before_;
    std::vector<VEXOFISENTRY> fisBefore_;
};

TEST_F(UpgradeTest, RewritesTheFlashAndReportsSuccess) {
    const std::string zimage = Image(0xC8000, 'a'), rd = Image(0x200000, 'q');
    Build({{"zImage", zimage}, {"rd.bin", rd}, {"hda1.tgz", "disk archive"}});
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Progress(), "R:0:");
    EXPECT_TRUE(Holds(1, zimage));
    EXPECT_TRUE(Holds(2, rd));
    // Devices without a package image keep their bytes; the directory (7) is left out because its
    // data lengths change.
    for (int n : {0, 3, 4, 5, 6}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << n;
    auto fis = ReadFisDirectory(7);
    EXPECT_EQ(fis[1].data_length, 0xC8000u);
    EXPECT_EQ(fis[2].data_length, 0x200000u);
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "disk archive");
    // The disk archive is moved out of the work directory, and the backup is gone after success.
    EXPECT_FALSE(sb.Exists(kWork + "/hda1.tgz"));
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
}

TEST_F(UpgradeTest, AFailedWriteIsRolledBackAndServicesStartAgain) {
    Build({{"zImage", Image(0xC8000, 'a')}, {"rd.bin", Image(0x200000, 'q')}});
    // The three tries fail; the rollback's erase and dd go through.
    for (const char* f : {"flash.mtd2.erase=1", "flash.mtd2.erase=2", "flash.mtd2.erase=3"}) sb.InjectFault(f);
    // Three failed erases of mtd2 exhaust the tries, so the run ends with result 20 after rolling
    // back.
    EXPECT_EQ(Run(), 20);
    EXPECT_EQ(Progress(), "P:-20:");
    ExpectFlashAsBefore();
    bool started = false;
    for (const auto& call : sb.ToolCalls()) started |= call == "/usr/vexo/etc/rc.d/S20pgsql.sh start";
    EXPECT_TRUE(started);
}

TEST_F(UpgradeTest, APowerCutLeavesAWholeBackupThatRestoresTheFlash) {
    const std::string rd = Image(0x200000, 'q');
    Build({{"zImage", Image(0xC8000, 'a')}, {"rd.bin", rd}});
    // The child is killed once 65536 bytes have been written to mtd2, so Run reports -SIGKILL.
    sb.InjectFault("flash.mtd2.powercut:65536");
    EXPECT_EQ(Run(), -SIGKILL);
    EXPECT_EQ(Progress().substr(0, 2), "P:");
    // The backup holds each partition whole, in a file named mtd_ plus its FIS name.
    for (int n = 0; n < 8; ++n) {
        const std::string name = Name(fisBefore_[size_t(n)]);
        EXPECT_TRUE(sb.Read(kWork + "/b@ckup/mtd_" + name) == before_[size_t(n)]) << name;
    }
    // After the restart: the old directory from the backup drives the rollback.
    sb.Write("/.sim/faults", "");
    const std::string dir = sb.Read(kWork + "/b@ckup/mtd_FIS Directory");
    std::vector<VEXOFISENTRY> old;
    // Entries end at the first whose leading byte is erased (0xFF) or at the end of the saved
    // bytes.
    for (size_t off = 0; off + VEXO_FIS_ENTRY_SIZE <= dir.size() && uint8_t(dir[off]) != 0xFF;
         off += VEXO_FIS_ENTRY_SIZE) {
        VEXOFISENTRY e;
        VEXOMTDFISEntryFromFlash(reinterpret_cast<const unsigned char*>(dir.data() + off), &e);
        old.push_back(e);
    }
    ASSERT_EQ(old.size(), 8u);
    // The rollback runs in this process, so the edition tables and the work directory are set in
    // the globals first.
    gnPartition = UPDTSelectEditionTables(0);
    strcpy(gszWorkDir, sb.P(kWork).c_str());
    ASSERT_EQ(UPDTInitPatchInfo(old.data(), int(old.size())), 0);
    ASSERT_EQ(UPDTRollBack(old.data(), int(old.size())), 0);
    ExpectFlashAsBefore();
}

}  // namespace
