// Faults on every road of an upgrade, each run the way the user interface
// runs the built updater on a simulated appliance: a fault in one try must
// still complete; a fault that outlasts the tries must roll back to the old
// flash bit for bit; a fault inside the rollback keeps b@ckup, from which the
// next run restores the old flash and completes; a power cut at any byte
// leaves a flash from which the next run (after a reboot) completes, and a
// whole boot loader at the flash's start. No case may end with a result that
// disagrees with the flash.
#include <openssl/evp.h>
#include <signal.h>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"
#include "updt_backup.h"
#include "updt_msys.h"
#include "updt_patch.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_mtd.h"

using namespace vexo::test;

namespace {

const std::string kWork = "/volume1/upd@te";
const uint32_t kUnit = 16384;
const int kBootLoaderDev = 0;  // RedBoot on every RedBoot road

enum class Road {
    Normal,
    Resize,
    Doc,
    DocRepartition,
    Recovery,
    BootLoaderSpelling,
    BootLoaderGrows,
    BootLoaderGrowsFromZImage,
};
enum class Outcome {
    Completes,          // result 0, the new firmware
    RollsBack,          // result 20, the old flash bit for bit, b@ckup gone
    KeptThenCompletes,  // result 20 with b@ckup kept; the next run completes
    CutThenCompletes,   // killed by the power cut; after a reboot the next run completes
    CutTwiceThenCompletes,  // killed, then killed again in the restore (restoreFaults); the third run completes
};

struct Case {
    std::string name;
    Road road;
    std::vector<std::string> faults;
    Outcome outcome;
    std::vector<std::string> restoreFaults = {};
};

// Test names print the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(Road r, std::ostream* os) { *os << (r == Road::Doc ? "disk-on-chip" : "RedBoot"); }

std::string Image(size_t size, char seed) {
    std::string img(size, '\0');
    for (size_t i = 0; i < size; ++i) img[i] = char(seed + i % 89);
    return img;
}

std::string Name(const VEXOFISENTRY& e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

uint32_t Hex(const std::string& text) { return uint32_t(std::stoul(text, nullptr, 16)); }

class UpgradeFixture : public SandboxTest {
protected:
    // Lays out the road's appliance and package; remembers the old flash.
    void Build(Road road) {
        Appliance app;
        app.major = "2", app.minor = "0", app.phase = "3", app.build = "495";
        switch (road) {
        case Road::Normal:
        case Road::BootLoaderSpelling:
            images_ = {{1, "zImage", Image(0xC8000, 'a')}, {2, "rd.bin", Image(0x200000, 'q')}};
            break;
        case Road::BootLoaderGrows:  // RedBoot takes a block from rd.gz; zImage and rd.gz move up
            images_ = {{0, "RedBoot.msys", Image(0x50000, 'b')},
                       {1, "zImage", Image(0xC8000, 'a')},
                       {2, "rd.bin", Image(0x200000, 'q')}};
            break;
        case Road::BootLoaderGrowsFromZImage:  // a smaller zImage has the most spare blocks: RedBoot takes its first
            images_ = {{0, "RedBoot.msys", Image(0x50000, 'b')},
                       {1, "zImage", Image(0x48000, 'a')},
                       {2, "rd.bin", Image(0x200000, 'q')}};
            break;
        case Road::Resize:  // zImage takes two blocks from rd.gz
            images_ = {{1, "zImage", Image(0x120000, 'a')}, {2, "rd.bin", Image(0x1C0000, 'q')}};
            break;
        case Road::Doc:
            images_ = {{1, "zImage", Image(40 * kUnit, 'z')}, {2, "rd.bin", Image(100 * kUnit, 'r')}};
            break;
        case Road::DocRepartition:  // zImage grows by 70 units; the others keep what they hold
            images_ = {{1, "zImage", Image(134 * kUnit, 'z')}};
            break;
        case Road::Recovery:  // q7g+ build 284 on the pikkel edition: the directory is rebuilt first
            app.pikkel = true;
            app.unique = "kestrova_powerpc_q7g+_1hd";
            app.hwVersion = "PPC-P";
            app.build = "284";
            images_ = {{1, "zImage", Image(0xC8000, 'a')}, {2, "rd.bin", Image(0xA0000, 'q')}};
            break;
        }
        for (const auto& img : images_) app.images[img.file] = img.bytes;
        BuildAppliance(app);
        doc_ = road == Road::Doc || road == Road::DocRepartition;
        devices_ = road == Road::Recovery ? 6 : 8;
        fisDev_ = road == Road::Recovery ? 5 : 7;
        if (doc_) {
            flash_ = DocFlash();
            LayOutFlash(flash_);
            if (road == Road::DocRepartition)  // re-partitioned once: the driver lists no data lengths
                for (int n = 0; n < 8; ++n) SetDeviceState(n, "datalen", "0x0");
        } else {
            flash_ = road == Road::Recovery ? PikkelFlash() : NormalFlash();
            if (road == Road::BootLoaderSpelling) {
                // The entries as the boot loader itself names them.
                flash_.parts[6].name = "RedBoot config";
                flash_.parts[7].name = "FIS directory";
                LayOutFlash(flash_);
            }
        }
        if (road == Road::BootLoaderGrows || road == Road::BootLoaderGrowsFromZImage) {
            // The directory lists the boot loader after the kernel, as one
            // that was added later does.
            auto fis = ReadFisDirectory(fisDev_);
            std::swap(fis[0], fis[1]);
            SetDeviceBytes(fisDev_, FisDirectoryBytes(fis, flash_.parts[size_t(fisDev_)].size));
        }
        if (road == Road::Recovery) {
            // An old directory that differs from the built-in one.
            std::string dir = DeviceBytes(fisDev_);
            dir[248] = 0x5A;
            SetDeviceBytes(fisDev_, dir);
        }
        for (const char* s : {"S20pgsql.sh", "S99ftpd.sh"}) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
        for (int n = 0; n < devices_; ++n) {
            before_.push_back(DeviceBytes(n));
            windows_.push_back(Window(n));
        }
    }

    std::pair<uint32_t, uint32_t> Window(int n) {
        auto st = DeviceState(n);
        return {Hex(st["offset"]), Hex(st["size"])};
    }

    void Faults(const std::vector<std::string>& faults) {
        faults_ = faults;
        std::string text;
        for (const auto& f : faults) text += f + "\n";
        sb.Write("/.sim/faults", text);
    }

    // Every run a power cut ends is checked for the boot loader, whatever
    // the case expects next.
    int Run() {
        const int rc = RunUpdaterIn(kWork);
        if (rc == -SIGKILL) ExpectWholeBootLoader();
        return rc;
    }

    // A board whose boot loader is torn cannot start, not even to its
    // console, so no later run would come: after a cut the flash's start
    // holds a whole one, the old or the package's, unless the cut fell in
    // the boot loader's own write.
    void ExpectWholeBootLoader() {
        if (doc_) return;
        const std::string own = "flash.mtd" + std::to_string(kBootLoaderDev) + ".powercut";
        for (const auto& f : faults_)
            if (f.compare(0, own.size(), own) == 0) return;
        const std::string chip = ChipBytes();
        const SimPart& boot = flash_.parts[size_t(kBootLoaderDev)];
        const size_t at = size_t(boot.base - flash_.flashBase);
        bool whole = chip.compare(at, boot.size, before_[size_t(kBootLoaderDev)]) == 0;
        for (const auto& img : images_)
            if (img.dev == kBootLoaderDev) whole |= chip.compare(at, img.bytes.size(), img.bytes) == 0;
        EXPECT_TRUE(whole) << "the boot loader is torn after a cut with " << ::testing::PrintToString(faults_);
    }

    std::string Progress() {
        std::string p = sb.Read("/tmp/update.progress");
        return p.substr(0, p.find_last_not_of(' ') + 1);
    }

    bool BackupKept() { return sb.Exists(kWork + "/b@ckup/manifest"); }

    void ExpectOldFlash() {
        for (int n = 0; n < devices_; ++n) {
            EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << "mtd" << n;
            if (!doc_) EXPECT_EQ(Window(n), windows_[size_t(n)]) << "mtd" << n;
            else EXPECT_EQ(Window(n).second, windows_[size_t(n)].second) << "mtd" << n;
        }
    }

    void ExpectNewFirmware() {
        std::map<int, const std::string*> written;
        for (const auto& img : images_) written[img.dev] = &img.bytes;
        for (int n = 0; n < devices_; ++n) {
            if (n == fisDev_ && !doc_) continue;
            const std::string bytes = DeviceBytes(n);
            if (written.count(n)) {
                const std::string& img = *written[n];
                EXPECT_TRUE(bytes.compare(0, img.size(), img) == 0) << "mtd" << n;
                if (!doc_) {
                    EXPECT_EQ(bytes.find_first_not_of('\xFF', img.size()), std::string::npos) << "mtd" << n;
                }
            } else if (doc_) {
                // What the partition held before, whatever its new size.
                const size_t held = flash_.parts[size_t(n)].datalen;
                EXPECT_TRUE(bytes.compare(0, held, before_[size_t(n)], 0, held) == 0) << "mtd" << n;
            } else {
                EXPECT_TRUE(bytes == before_[size_t(n)]) << "mtd" << n;
            }
        }
        if (doc_) return;
        // The directory describes the windows, without overlaps, with the new lengths.
        auto fis = ReadFisDirectory(fisDev_);
        ASSERT_EQ(int(fis.size()), devices_);
        for (int n = 0; n < devices_; ++n) {
            const VEXOFISENTRY& e = fis[size_t(n)];
            for (int m = 0; m < n; ++m) {
                const VEXOFISENTRY& o = fis[size_t(m)];
                EXPECT_FALSE(e.flash_base < o.flash_base + o.size && o.flash_base < e.flash_base + e.size)
                    << Name(e) << " overlaps " << Name(o);
            }
            for (int d = 0; d < devices_; ++d)
                if (DeviceState(d)["name"] == Name(e)) {
                    EXPECT_EQ(Window(d).first, e.flash_base) << Name(e);
                    EXPECT_EQ(Window(d).second, e.size) << Name(e);
                    if (written.count(d)) {
                        EXPECT_EQ(e.data_length, written[d]->size()) << Name(e);
                    }
                }
        }
    }

    void ExpectServicesStarted() {
        bool started = false;
        for (const auto& call : sb.ToolCalls()) started |= call == "/usr/vexo/etc/rc.d/S20pgsql.sh start";
        EXPECT_TRUE(started);
    }

    // The run after a failure: faults gone, the board rebooted.
    void RunAgainAndComplete() {
        Faults({});
        RebootFlash();
        ASSERT_EQ(Run(), 0) << sb.Read("/var/log/vexoupdate.log");
        EXPECT_EQ(Progress(), "R:0:");
        EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
        ExpectNewFirmware();
    }

    struct PackageImage {
        int dev;
        std::string file;
        std::string bytes;
    };
    std::vector<PackageImage> images_;
    SimFlash flash_;
    std::vector<std::string> faults_;
    bool doc_ = false;
    int devices_ = 8;
    int fisDev_ = 7;
    std::vector<std::string> before_;
    std::vector<std::pair<uint32_t, uint32_t>> windows_;
};

class UpgradeFaultTest : public UpgradeFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(UpgradeFaultTest, EndsWithTheNewFirmwareOrTheOldFlash) {
    const Case& c = GetParam();
    Build(c.road);
    Faults(c.faults);
    const int rc = Run();
    switch (c.outcome) {
    case Outcome::Completes:
        ASSERT_EQ(rc, 0) << sb.Read("/var/log/vexoupdate.log");
        EXPECT_EQ(Progress(), "R:0:");
        EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
        ExpectNewFirmware();
        break;
    case Outcome::RollsBack:
        ASSERT_EQ(rc, 20);
        EXPECT_EQ(Progress().substr(1), ":-20:");
        EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
        ExpectOldFlash();
        ExpectServicesStarted();
        break;
    case Outcome::KeptThenCompletes:
        ASSERT_EQ(rc, 20);
        EXPECT_TRUE(BackupKept());
        ExpectServicesStarted();
        if (!doc_) {
            // Whatever could not be put back, the directory holds no overlapping entries.
            auto fis = ReadFisDirectory(fisDev_);
            for (size_t i = 0; i < fis.size(); ++i)
                for (size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(fis[i].flash_base < fis[j].flash_base + fis[j].size &&
                                 fis[j].flash_base < fis[i].flash_base + fis[i].size)
                        << Name(fis[i]) << " overlaps " << Name(fis[j]);
        }
        RunAgainAndComplete();
        break;
    case Outcome::CutThenCompletes:
        ASSERT_EQ(rc, -SIGKILL);
        RunAgainAndComplete();
        break;
    case Outcome::CutTwiceThenCompletes:
        ASSERT_EQ(rc, -SIGKILL);
        Faults(c.restoreFaults);
        RebootFlash();
        ASSERT_EQ(Run(), -SIGKILL) << sb.Read("/var/log/vexoupdate.log");
        ASSERT_TRUE(BackupKept());
        RunAgainAndComplete();
        break;
    }
}

// The backup an interrupted run leaves, as the next run finds it.
using InterruptedUpgradeTest = UpgradeFaultTest;

TEST_F(InterruptedUpgradeTest, ABackupWithoutItsManifestIsReplaced) {
    Build(Road::Normal);
    sb.Write(kWork + "/b@ckup/mtd_zImage", "cut short");
    ASSERT_EQ(Run(), 0);
    ExpectNewFirmware();
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
}

TEST_F(InterruptedUpgradeTest, AFailedRestoreStopsWith15AndKeepsTheBackup) {
    Build(Road::Normal);
    Faults({"flash.mtd2.powercut:4096"});
    ASSERT_EQ(Run(), -SIGKILL);
    RebootFlash();
    Faults({"flash.mtd2.erase"});
    EXPECT_EQ(Run(), 15);
    EXPECT_EQ(Progress().substr(1), ":-15:");
    EXPECT_TRUE(BackupKept());
    // The restore got as far as rd.gz; the run went no further.
    for (int n : {0, 1, 3, 4, 5, 6}) EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << "mtd" << n;
    ExpectServicesStarted();
    RunAgainAndComplete();
}

TEST_F(InterruptedUpgradeTest, AManifestThatDoesNotReadAsABackupIsNotRestored) {
    Build(Road::Normal);
    const std::vector<std::pair<std::string, std::string>> images = {{"mtd_zImage", before_[1]}};
    for (const std::string& manifest :
         {std::string("flash=redboot\n/etc/passwd\t0xFF840000\t0x00100000\t0x000C5EDA\tzImage\n"),
          std::string("flash=redboot\n/dev/mtd1\t0xFF840000\t0x00100000\t0x000C5EDA\t../zImage\n"),
          std::string("flash=redboot\n/dev/mtd1\t0xFF840000\t0x00200000\t0x000C5EDA\tzImage\n"),
          std::string("flash=tape\n")}) {
        sb.Write(kWork + "/b@ckup/mtd_zImage", before_[1]);
        sb.Write(kWork + "/b@ckup/manifest", manifest);
        EXPECT_EQ(Run(), 15) << manifest;
        EXPECT_TRUE(sb.Exists(kWork + "/b@ckup/manifest"));
        ExpectOldFlash();
    }
}

// Gives a named entry of raw FIS directory bytes another window; the entries
// end at the first erased one, as in the partition's image.
std::string MoveEntry(std::string raw, const std::string& name, uint32_t base, uint32_t size) {
    for (size_t off = 0; off + VEXO_FIS_ENTRY_SIZE <= raw.size() && raw[off] != '\xFF'; off += VEXO_FIS_ENTRY_SIZE) {
        auto* rec = reinterpret_cast<unsigned char*>(&raw[off]);
        VEXOFISENTRY e;
        VEXOMTDFISEntryFromFlash(rec, &e);
        if (Name(e) != name) continue;
        e.flash_base = base;
        e.size = size;
        VEXOMTDFISEntryToFlash(&e, rec);
    }
    return raw;
}

// A b@ckup as the next run finds it, forged or damaged the way a disk error,
// a half copy or a user who can write to the volume would leave it.
class Backup {
public:
    explicit Backup(const Sandbox& sb) : sb_(sb) {
        for (const std::string& line : Split(sb_.Read(Dir() + "/manifest"), '\n')) {
            if (line.empty()) continue;
            if (line.compare(0, 5, "/dev/") == 0) lines.push_back(Split(line, '\t'));
            else head.push_back(line);
        }
    }
    std::vector<std::string> head;                // "flash=...", "directory=..."
    std::vector<std::vector<std::string>> lines;  // device, offset, size, datalen, name, digest

    std::vector<std::string>& Line(const std::string& device) {
        for (auto& l : lines)
            if (l[0] == device) return l;
        throw std::runtime_error("no line for " + device);
    }
    std::string Image(const std::string& name) const { return sb_.Read(Dir() + "/mtd_" + name); }
    void SetImage(const std::string& name, const std::string& bytes) const { sb_.Write(Dir() + "/mtd_" + name, bytes); }
    // Gives an entry of the saved FIS directory another window.
    void SetEntry(const std::string& name, uint32_t base, uint32_t size) const {
        sb_.Write(Dir() + "/directory", MoveEntry(sb_.Read(Dir() + "/directory"), name, base, size));
    }
    // Drops an entry of the saved FIS directory.
    void DropEntry(const std::string& name) const {
        const std::string raw = sb_.Read(Dir() + "/directory");
        std::string out;
        for (size_t off = 0; off + VEXO_FIS_ENTRY_SIZE <= raw.size(); off += VEXO_FIS_ENTRY_SIZE) {
            VEXOFISENTRY e;
            VEXOMTDFISEntryFromFlash(reinterpret_cast<const unsigned char*>(&raw[off]), &e);
            if (Name(e) != name) out += raw.substr(off, VEXO_FIS_ENTRY_SIZE);
        }
        sb_.Write(Dir() + "/directory", out);
    }
    // Adds an entry at the end of the saved FIS directory.
    void AddEntry(const std::string& name, uint32_t base, uint32_t size) const {
        VEXOFISENTRY e = FisEntry(name, base, size, size);
        std::string rec(VEXO_FIS_ENTRY_SIZE, '\0');
        VEXOMTDFISEntryToFlash(&e, reinterpret_cast<unsigned char*>(&rec[0]));
        sb_.Write(Dir() + "/directory", sb_.Read(Dir() + "/directory") + rec);
    }
    // Gives an entry of the saved image of the directory partition another window.
    void SetImageEntry(const std::string& name, uint32_t base, uint32_t size) const {
        SetImage("FIS Directory", MoveEntry(Image("FIS Directory"), name, base, size));
    }
    // Digests that agree with the forged files, so that a later check is the one that refuses.
    void Seal() {
        for (auto& l : lines)
            if (l.size() >= 5 && sb_.Exists(Dir() + "/mtd_" + l[4])) {
                l.resize(6);
                l[5] = Sha256(Image(l[4]));
            }
        for (auto& h : head)
            if (h.compare(0, 10, "directory=") == 0) h = "directory=" + Sha256(sb_.Read(Dir() + "/directory"));
    }
    void Write() const {
        std::string text;
        for (const auto& h : head) text += h + "\n";
        for (const auto& l : lines) {
            for (size_t i = 0; i < l.size(); ++i) text += (i ? "\t" : "") + l[i];
            text += "\n";
        }
        sb_.Write(Dir() + "/manifest", text);
    }

    static std::string Sha256(const std::string& bytes) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
        char hex[2 * EVP_MAX_MD_SIZE + 1];
        for (unsigned int i = 0; i < len; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
        return std::string(hex, 2 * len);
    }

private:
    static std::string Dir() { return kWork + "/b@ckup"; }
    static std::vector<std::string> Split(const std::string& text, char sep) {
        std::vector<std::string> out;
        size_t pos = 0;
        for (;;) {
            size_t at = text.find(sep, pos);
            out.push_back(text.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
            if (at == std::string::npos) return out;
            pos = at + 1;
        }
    }
    const Sandbox& sb_;
};

std::string Hex32(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

struct Forgery {
    std::string name;
    Road road;  // Normal (RedBoot) or Doc
    std::function<void(Backup&)> forge;
    bool seal;        // digests recomputed after the forgery
    std::string why;  // words of the refusal
};

void PrintTo(const Forgery& f, std::ostream* os) { *os << f.name; }

class ForgedBackupTest : public UpgradeFixture, public ::testing::WithParamInterface<Forgery> {
protected:
    // The backup step of an upgrade, run here: b@ckup whole, the flash as it was.
    void MakeBackup(Road road) {
        InstallApplianceTools();
        strcpy(gszWorkDir, sb.P(kWork).c_str());
        std::vector<VEXOFISENTRY> entries;
        if (road == Road::Doc) {
            entries.resize(UPDT_MSYS_PARTITIONS);
            ASSERT_EQ(UPDTMSysGetPartitionInfo(entries.data()), UPDT_MSYS_PARTITIONS);
            ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), int(entries.size())), 0);
        } else {
            gnPartition = UPDTSelectEditionTables(0);
            strcpy(gszDevMtdPartition, "/dev/mtd7");
            entries = ReadFisDirectory(fisDev_);
            ASSERT_EQ(UPDTInitPatchInfo(entries.data(), int(entries.size())), 0);
        }
        ASSERT_EQ(UPDTBackupOldPartition(entries.data(), int(entries.size())), 0);
    }
};

// Every forged or damaged backup is refused before anything touches the flash:
// result 15, the whole chip and every window as they were, b@ckup kept, and
// the first check that failed named in syslog and the upgrade log.
TEST_P(ForgedBackupTest, IsRefusedBeforeTheFlashIsTouched) {
    const Forgery& f = GetParam();
    Build(f.road);
    MakeBackup(f.road);
    ASSERT_TRUE(BackupKept());
    Backup backup(sb);
    f.forge(backup);
    if (f.seal) backup.Seal();
    backup.Write();
    const std::string manifest = sb.Read(kWork + "/b@ckup/manifest");
    const std::string chip = ChipBytes();
    std::vector<std::map<std::string, std::string>> states;
    for (int n = 0; n < devices_; ++n) states.push_back(DeviceState(n));
    const size_t syslogSeen = sb.SyslogLines().size();

    EXPECT_EQ(Run(), 15);
    EXPECT_EQ(Progress().substr(1), ":-15:");
    EXPECT_TRUE(ChipBytes() == chip) << "the chip changed";
    for (int n = 0; n < devices_; ++n) EXPECT_EQ(DeviceState(n), states[size_t(n)]) << "mtd" << n;
    EXPECT_EQ(sb.Read(kWork + "/b@ckup/manifest"), manifest);
    const std::vector<std::string> lines = sb.SyslogLines();
    int refusals = 0;
    for (size_t i = syslogSeen; i < lines.size(); ++i)
        if (lines[i].find("is refused") != std::string::npos) {
            ++refusals;
            EXPECT_NE(lines[i].find(f.why), std::string::npos) << lines[i];
        }
    EXPECT_EQ(refusals, 1);
    const std::string log = sb.Read("/var/log/vexoupdate.log");
    EXPECT_NE(log.find("The backup of the old flash is refused ("), std::string::npos) << log;
    EXPECT_NE(log.find(f.why), std::string::npos) << log;
    ExpectServicesStarted();
}

// The honest backup a power cut leaves is restored and the upgrade completes.
class HonestBackupTest : public UpgradeFixture, public ::testing::WithParamInterface<Road> {};

TEST_P(HonestBackupTest, IsRestoredAndTheUpgradeCompletes) {
    Build(GetParam());
    Faults({"flash.mtd2.powercut:4096"});
    ASSERT_EQ(Run(), -SIGKILL);
    ASSERT_TRUE(BackupKept());
    RunAgainAndComplete();
}

INSTANTIATE_TEST_SUITE_P(Backups, HonestBackupTest, ::testing::Values(Road::Normal, Road::Doc),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param == Road::Doc ? "DiskOnChip" : "RedBoot");
                         });

// Faults of the backup on its way: a file changed between its check and its
// write, a removal that fails, a read that fails once, a write-back after a
// format, and the directory recovery's own backup.
class BackupRoadTest : public UpgradeFixture {
protected:
    // The sandbox's tool runs `before` (a shell fragment over "$@") first.
    void WrapTool(const std::string& tool, const std::string& before) {
        InstallApplianceTools();
        const std::string kit = sb.P("/bin/" + tool);
        ASSERT_EQ(rename(kit.c_str(), (kit + ".kit").c_str()), 0);
        sb.Write("/bin/" + tool, "#!/bin/sh\n" + before + "exec '" + kit + ".kit' \"$@\"\n", 0755);
    }
    // Once, when dd writes to the device (or file) and reads no package
    // file, the image of name in b@ckup becomes `bytes`, in place.
    void ChangeImageWhenDdWrites(int dev, const std::string& name, const std::string& bytes,
                                 const std::string& whenOf = "") {
        sb.Write("/changed", bytes);
        const std::string of = whenOf.empty() ? sb.P("/dev/mtd" + std::to_string(dev)) : whenOf;
        WrapTool("dd", "hit=; pkg=\nfor a in \"$@\"; do case \"$a\" in 'of=" + of + "') hit=1;; if=*/b@ckup/*|if=*/dev/mtd*) ;; if=*) pkg=1;; esac; done\n"
                           "if [ -n \"$hit\" ] && [ -z \"$pkg\" ] && [ ! -e '" + sb.P("/changed.done") + "' ]; then\n"
                           "  : > '" + sb.P("/changed.done") + "'\n"
                           "  cat '" + sb.P("/changed") + "' > '" + sb.P(kWork + "/b@ckup/mtd_" + name) + "'\n"
                           "fi\n");
    }
    static std::string Flipped(std::string bytes, size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    }
    bool Logged(const std::string& text) {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

class BackupOnBothFlashesTest : public BackupRoadTest, public ::testing::WithParamInterface<Road> {};

// The rollback writes the bytes whose digest it checked, not what the file
// holds by the time dd runs: the old flash comes back bit for bit.
TEST_P(BackupOnBothFlashesTest, AnImageChangedAfterItsCheckIsNotWritten) {
    {
        Build(GetParam());
        ChangeImageWhenDdWrites(2, "rd.gz", Flipped(before_[2], 0x1234));
        Faults({"flash.mtd2.write#3"});
        ASSERT_EQ(Run(), 20);
        EXPECT_TRUE(sb.Exists("/changed.done")) << "the file was never changed";
        ExpectOldFlash();
        EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    }
}

// A backup whose manifest cannot be removed after a successful upgrade must
// not be restored over the new firmware by the next run: the run says so and
// ends with 2.
TEST_P(BackupOnBothFlashesTest, AManifestThatCannotBeRemovedEndsTheRunWith2) {
    {
        Build(GetParam());
        sb.Write(kWork + "/hda1.tgz", "disk archive");
        // The archive moves after the rewrite: then the manifest becomes a directory that unlink refuses.
        const std::string dir = sb.P(kWork + "/b@ckup");
        WrapTool("mv", "rm -f '" + dir + "/manifest' && mkdir -p '" + dir + "/manifest/kept'\n");
        ASSERT_EQ(Run(), 2) << sb.Read("/var/log/vexoupdate.log");
        EXPECT_EQ(Progress(), "R:-2:");
        ExpectNewFirmware();
        EXPECT_TRUE(sb.Exists(kWork + "/b@ckup/manifest/kept"));
        EXPECT_TRUE(Logged("the flash holds the new firmware: remove " + dir + " before another upgrade"));
        const std::string log = sb.Read("/var/log/vexoupdate.log");
        EXPECT_NE(log.find("The flash holds the new firmware, but the backup b@ckup cannot be removed: remove "
                           "b@ckup before another upgrade."),
                  std::string::npos)
            << log;
        ExpectServicesStarted();
    }
}

// A read of a partition that fails once while the backup is read back is
// tried again; one that never reads ends 15 before anything is written.
TEST_P(BackupOnBothFlashesTest, TheBackupReadIsTriedThreeTimes) {
    {
        const Road road = GetParam();
        Build(road);
        Faults({"flash.mtd2.read#1"});
        ASSERT_EQ(Run(), 0) << sb.Read("/var/log/vexoupdate.log");
        ExpectNewFirmware();
        EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));

        Build(road);
        Faults({"flash.mtd2.read"});
        const std::string chip = ChipBytes();
        EXPECT_EQ(Run(), 15);
        EXPECT_TRUE(ChipBytes() == chip);
        ExpectServicesStarted();
    }
}

INSTANTIATE_TEST_SUITE_P(Flashes, BackupOnBothFlashesTest, ::testing::Values(Road::Normal, Road::Doc),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param == Road::Doc ? "DiskOnChip" : "RedBoot");
                         });

// The disk-on-chip patch writes the backup's images back after the format:
// an image changed after it was copied is refused before the chip is formatted.
TEST_F(BackupRoadTest, TheDocWriteBackChecksTheBackupBeforeTheFormat) {
    Build(Road::DocRepartition);
    // Changed while the backup step copies the last partition, after vendor's digest was taken.
    ChangeImageWhenDdWrites(4, "vendor", Flipped(before_[4], 10), sb.P(kWork + "/b@ckup/mtd_FIS Directory"));
    const std::string chip = ChipBytes();
    std::vector<std::map<std::string, std::string>> states;
    for (int n = 0; n < devices_; ++n) states.push_back(DeviceState(n));
    EXPECT_EQ(Run(), 20);
    EXPECT_TRUE(sb.Exists("/changed.done"));
    EXPECT_TRUE(ChipBytes() == chip) << "the chip changed";
    for (int n = 0; n < devices_; ++n) EXPECT_EQ(DeviceState(n), states[size_t(n)]) << "mtd" << n;
    EXPECT_TRUE(BackupKept());
    EXPECT_TRUE(Logged("UPDTMSysDoPatch(") && Logged("the image of [vendor] does not match its digest"));
    EXPECT_FALSE(Logged("NEED RE-PARTITION!!"));
}

// The recovery's read-back compares the whole directory window with the table
// it holds, not with a copy on the volume: a copy that cannot be written there
// changes nothing, and a bad write is still found and tried again.
TEST_F(BackupRoadTest, TheRecoveryComparesWithTheTableItHolds) {
    Build(Road::Recovery);
    const std::string dir = sb.P(kWork + "/b@ckup");
    WrapTool("mkdir", "case \"$*\" in *b@ckup) '" + sb.P("/bin/mkdir.kit") + "' \"$@\" && exec '" +
                          sb.P("/bin/mkdir.kit") + "' -p '" + dir + "/mtd_FIS Directory.new/kept';; esac\n");
    Faults({"flash.mtd5.bitflip:100#1"});
    ASSERT_EQ(Run(), 0) << sb.Read("/var/log/vexoupdate.log");
    ExpectNewFirmware();
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
}

// A run that stops after the recovery and before its own backup keeps the
// recovered directory and leaves no manifest that would put the old one back.
TEST_F(BackupRoadTest, ARunThatStopsAfterTheRecoveryRetiresItsBackup) {
    Build(Road::Recovery);
    sb.Write(kWork + "/zImage", Image(0x300000, 'b'));  // more than the flash holds: 19
    ASSERT_EQ(Run(), 19);
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup"));
    const auto fis = ReadFisDirectory(fisDev_);
    ASSERT_EQ(fis.size(), 6u);
    EXPECT_FALSE(DeviceBytes(fisDev_) == before_[size_t(fisDev_)]);
    for (int n = 0; n < devices_; ++n) {
        if (n != fisDev_) {
            EXPECT_TRUE(DeviceBytes(n) == before_[size_t(n)]) << "mtd" << n;
        }
    }
}

// A read-back compares every byte of the window: a reference of another
// length, empty or short, never equals it.
TEST_F(BackupRoadTest, AReadBackCoversTheWholeWindow) {
    Build(Road::Normal);
    const std::string zimage = DeviceBytes(1);
    EXPECT_EQ(updt::CompareDeviceWithBytes("test", "/dev/mtd1", zimage, true), 0);
    EXPECT_EQ(updt::CompareDeviceWithBytes("test", "/dev/mtd1", "", true), 1);
    EXPECT_EQ(updt::CompareDeviceWithBytes("test", "/dev/mtd1", zimage.substr(0, zimage.size() - 1), true), 1);
    EXPECT_EQ(updt::CompareDeviceWithBytes("test", "/dev/mtd1", zimage + "\xFF", true), 1);
    // Only the bytes written, when asked: a prefix equals, a longer reference does not.
    EXPECT_EQ(updt::CompareDeviceWithBytes("test", "/dev/mtd1", zimage.substr(0, 100), false), 0);
    EXPECT_EQ(updt::CompareDeviceWithBytes("test", "/dev/mtd1", zimage + "x", false), 1);
}

// The recovery writes its table only into a directory partition that lies
// where the table puts it, place as well as size.
TEST_F(BackupRoadTest, TheRecoveryRefusesAMovedDirectoryPartition) {
    Build(Road::Recovery);
    SetDeviceState(fisDev_, "offset", "0xFFFE0000");
    const std::string chip = ChipBytes();
    EXPECT_EQ(Run(), 20);
    EXPECT_TRUE(ChipBytes() == chip) << "the chip changed";
    EXPECT_FALSE(sb.Exists(kWork + "/b@ckup/manifest"));
}

void SwapDevices(Backup& b) { std::swap(b.Line("/dev/mtd1")[0], b.Line("/dev/mtd2")[0]); }

void DotDotName(Backup& b) {
    auto& l = b.Line("/dev/mtd1");
    b.SetImage("..", std::string(std::stoul(l[2], nullptr, 16), '\0'));
    l[4] = "..";
}

// RedBoot's and AllLib.tgz's windows swapped in the manifest, the saved
// directory and the images.
void SwapRedBootAndAllLib(Backup& b) {
    auto& boot = b.Line("/dev/mtd0");
    auto& lib = b.Line("/dev/mtd3");
    std::swap(boot[1], lib[1]);
    std::swap(boot[2], lib[2]);
    b.SetEntry("RedBoot", Hex(boot[1]), Hex(boot[2]));
    b.SetEntry("AllLib.tgz", Hex(lib[1]), Hex(lib[2]));
    const std::string bootImage = b.Image("RedBoot");
    b.SetImage("RedBoot", b.Image("AllLib.tgz"));
    b.SetImage("AllLib.tgz", bootImage);
}

void DropLine(Backup& b, const std::string& device) {
    for (size_t i = 0; i < b.lines.size(); ++i)
        if (b.lines[i][0] == device) {
            b.lines.erase(b.lines.begin() + long(i));
            return;
        }
}

// zImage moved down over RedBoot, the directory forged to agree, RedBoot's
// own line gone.
void ZImageOverRedBoot(Backup& b) {
    DropLine(b, "/dev/mtd0");
    auto& l = b.Line("/dev/mtd1");
    l[1] = Hex32(0xFF800000u);
    l[2] = Hex32(0x140000);
    b.SetEntry("zImage", 0xFF800000u, 0x140000);
    b.SetImage("zImage", std::string(0x40000, '\x11') + b.Image("zImage"));
}

// A ninth line that names zImage again, spelled in capitals, on a device of its own.
void ZImageTwiceInAnotherCase(Backup& b) {
    auto l = b.Line("/dev/mtd1");
    l[0] = "/dev/mtd9";
    l[4] = "ZIMAGE";
    b.SetImage("ZIMAGE", b.Image("zImage"));
    b.lines.push_back(l);
}

std::vector<Forgery> Forgeries() {
    const uint32_t eb = 0x10000;
    return {
        {"RedBootLineMissing", Road::Normal, [](Backup& b) { DropLine(b, "/dev/mtd1"); }, true,
         "the manifest has no line for [zImage]"},
        {"RedBootLineDroppedAndNeighbourWidened", Road::Normal,
         [](Backup& b) {
             DropLine(b, "/dev/mtd2");
             b.Line("/dev/mtd1")[2] = Hex32(0x100000 + 0x280000);
             b.SetEntry("zImage", 0xFF840000u, 0x100000 + 0x280000);
             b.DropEntry("rd.gz");
             b.SetImage("zImage", b.Image("zImage") + b.Image("rd.gz"));
         },
         true, "the manifest has no line for [rd.gz]"},
        {"RedBootAndAllLibWindowsSwapped", Road::Normal, SwapRedBootAndAllLib, true,
         "the window of [RedBoot] (0xFFBC0000, 0x00380000) is not where the board has it"},
        {"RedBootWindowBelowTheChip", Road::Normal,
         [](Backup& b) {
             b.AddEntry("extra", 0, 0x10000);
             b.Line("/dev/mtd3")[1] = Hex32(0x10000000);
             b.SetEntry("AllLib.tgz", 0x10000000, Hex(b.Line("/dev/mtd3")[2]));
         },
         true, "the window of [AllLib.tgz] (0x10000000, 0x00380000) lies outside the flash"},
        {"RedBootEntryDroppedAndZImageOverIt", Road::Normal,
         [](Backup& b) {
             b.DropEntry("RedBoot");
             ZImageOverRedBoot(b);
         },
         true, "the window of [zImage] overlaps the fixed partition [RedBoot]"},
        {"RedBootDirectoryImageOverlapping", Road::Normal,
         [](Backup& b) { b.SetImageEntry("zImage", 0xFF840000u, 0x100000 + 0x10000); }, true,
         "in the saved image of the FIS directory the entries [zImage] and [rd.gz] overlap"},
        {"RedBootFullManifestMarkedAsTheRecoverys", Road::Normal,
         [](Backup& b) { b.head.push_back("recovery=directory"); }, false,
         "the directory recovery's manifest holds more than the FIS directory"},
        {"RedBootLinesSwapped", Road::Normal, SwapDevices, true, "/dev/mtd2 is not the device of [zImage]"},
        {"RedBootDotDotName", Road::Normal, DotDotName, true, "not a partition name"},
        {"RedBootWindowWidenedOverRdGz", Road::Normal,
         [](Backup& b) {
             auto& l = b.Line("/dev/mtd1");
             l[2] = Hex32(0x100000 + 0x280000);
             b.SetImage("zImage", b.Image("zImage") + b.Image("rd.gz"));
         },
         true, "the window of [zImage]"},
        {"RedBootWindowWidenedInTheDirectoryToo", Road::Normal,
         [](Backup& b) {
             b.Line("/dev/mtd1")[2] = Hex32(0x100000 + 0x280000);
             b.SetEntry("zImage", 0xFF840000u, 0x100000 + 0x280000);
             b.SetImage("zImage", b.Image("zImage") + b.Image("rd.gz"));
         },
         true, "the windows of [rd.gz] and [zImage] overlap"},
        {"RedBootSecondLineForMtd1", Road::Normal,
         [](Backup& b) {
             auto l = b.Line("/dev/mtd1");
             l[4] = "zImage2";
             b.SetImage("zImage2", b.Image("zImage"));
             b.lines.push_back(l);
         },
         true, "names /dev/mtd1 twice"},
        {"RedBootOverFixedPartition", Road::Normal, ZImageOverRedBoot, true,
         "overlaps the fixed partition [RedBoot]"},
        {"RedBootNameTwiceInAnotherCase", Road::Normal, ZImageTwiceInAnotherCase, true,
         "the manifest names [ZIMAGE] twice"},
        // RedBoot's size is its own line's, so it is checked like any window.
        {"RedBootBootLoaderWidenedOverZImage", Road::Normal,
         [eb](Backup& b) {
             b.Line("/dev/mtd0")[2] = Hex32(0x40000 + eb);
             b.SetEntry("RedBoot", 0xFF800000u, 0x40000 + eb);
             b.SetImage("RedBoot", b.Image("RedBoot") + b.Image("zImage").substr(0, eb));
         },
         true, "the window of [zImage] overlaps the fixed partition [RedBoot]"},
        {"RedBootNotWholeEraseBlocks", Road::Normal,
         [eb](Backup& b) {
             b.Line("/dev/mtd1")[2] = Hex32(0x100000 - eb / 2);
             b.SetEntry("zImage", 0xFF840000u, 0x100000 - eb / 2);
             b.SetImage("zImage", b.Image("zImage").substr(0, 0x100000 - eb / 2));
         },
         true, "not whole erase blocks"},
        {"RedBootFlippedByte", Road::Normal,
         [](Backup& b) {
             std::string img = b.Image("rd.gz");
             img[0x1234] ^= 0x01;
             b.SetImage("rd.gz", img);
         },
         false, "the image of [rd.gz] does not match its digest"},
        {"RedBootDigestMissing", Road::Normal, [](Backup& b) { b.Line("/dev/mtd2").resize(5); }, false,
         "no well-formed digest"},
        {"RedBootDigestMalformed", Road::Normal,
         [](Backup& b) {
             auto& d = b.Line("/dev/mtd2")[5];
             for (char& c : d) c = char(toupper(c));
         },
         false, "no well-formed digest"},
        {"RedBootDirectoryDigestMissing", Road::Normal, [](Backup& b) { b.head.resize(1); }, false,
         "digest of the saved FIS directory"},
        {"RedBootDirectoryDamaged", Road::Normal, [](Backup& b) { b.SetEntry("rd.gz", 0xFF940000u, 0x290000); },
         false, "the saved FIS directory does not match its digest"},
        {"RedBootImageShorterThanItsWindow", Road::Normal,
         [](Backup& b) { b.SetImage("zImage", b.Image("zImage").substr(0, 0x80000)); }, true,
         "the image of [zImage] holds 524288 bytes"},
        {"RedBootDiskDevice", Road::Normal, [](Backup& b) { b.Line("/dev/mtd1")[0] = "/dev/sda1"; }, true,
         "does not read as an image"},
        {"RedBootUnknownDevice", Road::Normal, [](Backup& b) { b.Line("/dev/mtd1")[0] = "/dev/mtd99"; }, true,
         "/dev/mtd99 is not the device of [zImage]"},
        {"RedBootBoardOfTheOtherKind", Road::Normal, [](Backup& b) { b.head = {"flash=doc"}; }, true,
         "this board has RedBoot flash"},
        {"DocLinesSwapped", Road::Doc, SwapDevices, true, "line 3 of the manifest is not /dev/mtd1 [zImage]"},
        {"DocSizeNotWholeUnits", Road::Doc,
         [](Backup& b) {
             b.Line("/dev/mtd1")[2] = "0x00100001";
             b.SetImage("zImage", b.Image("zImage") + std::string(0x100001 - 64 * kUnit, '\xFF'));
         },
         true, "the size of [zImage] is not whole units"},
        {"DocDotDotName", Road::Doc, DotDotName, true, "not a partition name"},
        {"DocNameTwiceInAnotherCase", Road::Doc, ZImageTwiceInAnotherCase, true, "the manifest names [ZIMAGE] twice"},
        {"DocDeviceTwice", Road::Doc, [](Backup& b) { b.Line("/dev/mtd2")[0] = "/dev/mtd1"; }, true,
         "names /dev/mtd1 twice"},
        {"DocSizesDoNotAddUp", Road::Doc,
         [](Backup& b) {
             b.Line("/dev/mtd1")[2] = Hex32(65 * kUnit);
             b.SetImage("zImage", b.Image("zImage") + std::string(kUnit, '\xFF'));
         },
         true, "the sizes add up to 507 units, the chip holds 506"},
        {"DocFlippedByte", Road::Doc,
         [](Backup& b) {
             std::string img = b.Image("vendor");
             img[10] ^= 0x40;
             b.SetImage("vendor", img);
         },
         false, "the image of [vendor] does not match its digest"},
        {"DocBoardOfTheOtherKind", Road::Doc, [](Backup& b) { b.head[0] = "flash=redboot"; }, false,
         "digest of the saved FIS directory"},
    };
}

INSTANTIATE_TEST_SUITE_P(Backups, ForgedBackupTest, ::testing::ValuesIn(Forgeries()),
                         [](const ::testing::TestParamInfo<Forgery>& info) { return info.param.name; });

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"Normal", Road::Normal, {}, Outcome::Completes},
        {"NormalWriteFaultOnce", Road::Normal, {"flash.mtd2.write#1"}, Outcome::Completes},
        {"NormalEraseFaultOnce", Road::Normal, {"flash.mtd1.erase#1"}, Outcome::Completes},
        {"NormalBitFlipOnce", Road::Normal, {"flash.mtd2.bitflip:100#1"}, Outcome::Completes},
        {"NormalWriteFails", Road::Normal, {"flash.mtd2.write#3"}, Outcome::RollsBack},
        {"NormalEraseFails", Road::Normal, {"flash.mtd2.erase#3"}, Outcome::RollsBack},
        {"NormalVerifyFails", Road::Normal, {"flash.mtd2.bitflip:100#3"}, Outcome::RollsBack},
        {"NormalRollbackWriteFails", Road::Normal, {"flash.mtd2.write#6"}, Outcome::KeptThenCompletes},
        {"NormalRollbackVerifyFails", Road::Normal,
         {"flash.mtd2.write#3", "flash.mtd2.bitflip:100#3"},
         Outcome::KeptThenCompletes},
        {"Resize", Road::Resize, {}, Outcome::Completes},
        {"ResizeWriteFails", Road::Resize, {"flash.mtd2.write#3"}, Outcome::RollsBack},
        {"ResizeBackFails", Road::Resize, {"flash.mtd2.write#3", "flash.mtd1.setsize=2"},
         Outcome::KeptThenCompletes},
        {"Doc", Road::Doc, {}, Outcome::Completes},
        {"DocWriteFaultOnce", Road::Doc, {"dd.fail=9"}, Outcome::Completes},
        {"DocBitFlipOnce", Road::Doc, {"flash.mtd2.bitflip:100#1"}, Outcome::Completes},
        {"DocWriteFails", Road::Doc, {"flash.mtd2.write#3"}, Outcome::RollsBack},
        {"DocVerifyFails", Road::Doc, {"flash.mtd1.bitflip:100#3"}, Outcome::RollsBack},
        {"DocRollbackWriteFails", Road::Doc, {"flash.mtd2.write#6"}, Outcome::KeptThenCompletes},
        {"DocRepartition", Road::DocRepartition, {}, Outcome::Completes},
        {"DocRepartitionWriteFails", Road::DocRepartition, {"flash.mtd3.write#3"}, Outcome::RollsBack},
        {"DocRepartitionRefused", Road::DocRepartition, {"flash.mtd0.docpartition#1"}, Outcome::RollsBack},
        {"Recovery", Road::Recovery, {}, Outcome::Completes},
        {"RecoveryWriteFaultOnce", Road::Recovery, {"flash.mtd5.write#1"}, Outcome::Completes},
        {"RecoveryWriteFails", Road::Recovery, {"flash.mtd5.write#3"}, Outcome::RollsBack},
        {"RecoveryVerifyFails", Road::Recovery, {"flash.mtd5.bitflip:1000#3"}, Outcome::RollsBack},
        {"RecoveryThenRewriteFails", Road::Recovery, {"flash.mtd2.write#3"}, Outcome::RollsBack},
        {"BootLoaderSpellingWriteFails", Road::BootLoaderSpelling, {"flash.mtd2.write#3"}, Outcome::RollsBack},
        {"BootLoaderSpellingCutInTheRestore", Road::BootLoaderSpelling, {"flash.mtd2.powercut:4096"},
         Outcome::CutTwiceThenCompletes, {"flash.mtd2.powercut:65536"}},
        {"BootLoaderGrowsZImageWriteFails", Road::BootLoaderGrows, {"flash.mtd1.write#3"}, Outcome::RollsBack},
        {"BootLoaderGrowsRdGzWriteFails", Road::BootLoaderGrows, {"flash.mtd2.write#3"}, Outcome::RollsBack},
        {"BootLoaderGrowsVerifyFails", Road::BootLoaderGrows, {"flash.mtd2.bitflip:100#3"}, Outcome::RollsBack},
        {"BootLoaderGrowsResizeFails", Road::BootLoaderGrows, {"flash.mtd1.setsize#1"}, Outcome::RollsBack},
        {"BootLoaderGrowsCutInTheRestore", Road::BootLoaderGrows, {"flash.mtd2.powercut:4096"},
         Outcome::CutTwiceThenCompletes, {"flash.mtd1.powercut:65536"}},
    };
    // Power cuts swept over each partition write (bytes this run wrote to
    // the device before the cut) and the directory write.
    struct Sweep {
        const char* road;
        Road r;
        int dev;
        std::vector<uint32_t> at;
    };
    const std::vector<Sweep> sweeps = {
        {"Normal", Road::Normal, 1, {0, 0x64000}},  // 0: the run's first flash write
        {"Normal", Road::Normal, 2, {1, 0x1FFFFF}},
        {"Resize", Road::Resize, 1, {0x100000, 0x11FFFF}},  // past its old end, over rd.gz's old place
        {"Resize", Road::Resize, 2, {1}},
        {"Doc", Road::Doc, 1, {1}},
        {"Doc", Road::Doc, 2, {99 * kUnit}},
        {"DocRepartition", Road::DocRepartition, 1, {1}},
        {"DocRepartition", Road::DocRepartition, 3, {100 * kUnit}},
        {"Recovery", Road::Recovery, 5, {0, 1, 700, 1535}},
        {"Recovery", Road::Recovery, 1, {0x60000}},
        {"BootLoaderSpelling", Road::BootLoaderSpelling, 2, {1, 0x1FFFFF}},
        {"BootLoaderGrows", Road::BootLoaderGrows, 2, {1, 0x100000, 0x1FFFFF}},
    };
    for (const Sweep& s : sweeps)
        for (uint32_t at : s.at) {
            cases.push_back({std::string(s.road) + "PowerCutMtd" + std::to_string(s.dev) + "At" + std::to_string(at), s.r,
                             {"flash.mtd" + std::to_string(s.dev) + ".powercut:" + std::to_string(at)},
                             Outcome::CutThenCompletes});
        }
    // RedBoot grows into zImage's old first block: a cut in the run, then
    // one in the restore's write of zImage, rd.gz or the directory.
    struct TwoCuts {
        int dev;
        uint32_t at;
        std::vector<std::pair<int, uint32_t>> restore;
    };
    const std::vector<TwoCuts> twoCuts = {
        {2, 0x100000, {{1, 0}, {1, 0x10000}, {1, 0x80000}, {2, 0x1000}, {7, 0x400}}},
        {1, 0x20000, {{1, 0}, {1, 0x10000}, {1, 0x80000}, {7, 0x400}}},  // rd.gz untouched: not restored
    };
    for (const TwoCuts& t : twoCuts)
        for (const auto& r : t.restore) {
            const std::string first = "Mtd" + std::to_string(t.dev) + "At" + std::to_string(t.at);
            const std::string second = "Mtd" + std::to_string(r.first) + "At" + std::to_string(r.second);
            cases.push_back({"BootLoaderGrowsFromZImageCut" + first + "ThenInTheRestore" + second,
                             Road::BootLoaderGrowsFromZImage,
                             {"flash.mtd" + std::to_string(t.dev) + ".powercut:" + std::to_string(t.at)},
                             Outcome::CutTwiceThenCompletes,
                             {"flash.mtd" + std::to_string(r.first) + ".powercut:" + std::to_string(r.second)}});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, UpgradeFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
