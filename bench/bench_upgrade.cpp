// The flash stage of an upgrade of the 8 MiB simulated flash (backup of every
// partition, then erase, write and verify of the changed ones) against the
// same bytes moved with plain dd and compared with cmp on a plain copy of the
// chip; and the erase blocks
// one upgrade uses against the minimum (the blocks of the changed partitions).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash.h"
#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"
#include "updt_patch.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

using namespace vexo::test;

namespace {

const char kWork[] = "/volume1/upd@te";
const struct { const char* file; int dev; uint32_t size; } kImages[] = {
    {"zImage", 1, 0xC8000}, {"rd.bin", 2, 0x200000}, {"AllLib.tgz", 3, 0x300000}};

struct Stage {
    Sandbox sb;
    std::vector<VEXOFISENTRY> entries;

    Stage() {
        LayOutFlash(NormalFlash());
        InstallApplianceTools();
        sb.Mkdir(kWork);
        for (const auto& img : kImages) sb.Write(std::string(kWork) + "/" + img.file, DefaultImage(img.file + std::string(".new"), img.size));
        gnPartition = UPDTSelectEditionTables(0);
        strcpy(gszDevMtdPartition, "/dev/mtd7");
        strcpy(gszWorkDir, sb.P(kWork).c_str());
        entries = ReadFisDirectory(7);
    }

    int Upgrade() {
        if (UPDTInitPatchInfo(entries.data(), int(entries.size())) != 0) return -1;
        if (UPDTBackupOldPartition(entries.data(), int(entries.size())) != 0) return -1;
        return UPDTDoPatch(entries.data(), int(entries.size()));
    }

    // The same bytes with plain tools on a plain copy of the chip: dd of
    // every partition, dd of each image into its partition, cmp of each
    // image against it.
    void PlainChip() { sb.Write(std::string(kWork) + "/plain/chip", ChipBytes()); }

    int Baseline() {
        const SimFlash flash = NormalFlash();
        const std::string plain = sb.P(kWork) + "/plain";
        const std::string chip = vexo::ShellWord(plain + "/chip");
        auto blocks = [&](uint64_t bytes) { return std::to_string(bytes / 16384); };
        std::string line = "set -e;";
        for (size_t n = 0; n < flash.parts.size(); ++n) {
            const SimPart& p = flash.parts[n];
            line += " dd if=" + chip + " of=" + vexo::ShellWord(plain + "/" + std::to_string(n)) +
                    " bs=16384 skip=" + blocks(p.base - flash.flashBase) + " count=" + blocks(p.size) +
                    " 2>/dev/null;";
        }
        for (const auto& img : kImages) {
            const std::string src = vexo::ShellWord(sb.P(std::string(kWork) + "/" + img.file));
            const uint64_t at = flash.parts[size_t(img.dev)].base - flash.flashBase;
            line += " dd if=" + src + " of=" + chip + " bs=16384 seek=" + blocks(at) + " conv=notrunc 2>/dev/null;";
            line += " cmp -n " + std::to_string(img.size) + " -i 0:" + std::to_string(at) + " " + src + " " + chip + ";";
        }
        return system(line.c_str());
    }
};

void BM_flash_stage(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        vexo::ResetProcessState();
        auto* stage = new Stage;
        state.ResumeTiming();
        const int rc = stage->Upgrade();
        state.PauseTiming();
        if (rc != 0) state.SkipWithError("upgrade failed");
        delete stage;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_flash_stage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_flash_stage_baseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto* stage = new Stage;
        stage->PlainChip();
        state.ResumeTiming();
        const int rc = stage->Baseline();
        state.PauseTiming();
        if (rc != 0) state.SkipWithError("baseline failed");
        delete stage;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_flash_stage_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rollback of the rewritten partitions, which reads each one back and
// compares it with its backup, against the same restore without the
// read-back followed by one plain read of the restored partitions: the
// read-back may cost at most that one read. Only the restore is timed.
template <typename Restore>
void TimeRestore(benchmark::State& state, Restore restore) {
    for (auto _ : state) {
        state.PauseTiming();
        vexo::ResetProcessState();
        auto* stage = new Stage;
        if (stage->Upgrade() != 0) state.SkipWithError("upgrade failed");
        state.ResumeTiming();
        const int rc = restore(*stage);
        state.PauseTiming();
        if (rc != 0) state.SkipWithError("restore failed");
        delete stage;
        state.ResumeTiming();
    }
}

void BM_rollback(benchmark::State& state) {
    TimeRestore(state, [](Stage& stage) { return UPDTRollBack(stage.entries.data(), int(stage.entries.size())); });
}
BENCHMARK(BM_rollback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_rollback_baseline(benchmark::State& state) {
    TimeRestore(state, [](Stage& stage) {
        std::vector<char> buf(65536);
        for (const auto& img : kImages) {
            const VEXOFISENTRY& old = stage.entries[size_t(img.dev)];
            const std::string dev = "/dev/mtd" + std::to_string(img.dev);
            const std::string name(old.name, strnlen(old.name, sizeof old.name));
            if (VEXOMTDModifyPartitionSize(dev.c_str(), old.flash_base, old.size) != 0 ||
                VEXOMTDErasePartition(dev.c_str()) != 0 ||
                vexo::RunShell(vexo::ShellWord(vexo::Path("/bin/dd")) + " if=" +
                               vexo::ShellWord(stage.sb.P(std::string(kWork) + "/b@ckup/mtd_" + name)) + " of=" +
                               vexo::ShellWord(vexo::Path(dev)) + " bs=131072") != 0)
                return -1;
            vexo::UniqueFd fd(vexo::plat::flash::Open(dev.c_str(), O_RDONLY));
            while (vexo::plat::flash::Read(fd.get(), buf.data(), buf.size()) > 0) {}
        }
        return 0;
    });
}
BENCHMARK(BM_rollback_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Erase blocks, reported as manual "time" so the ratio script divides them.
void BM_erase_blocks(benchmark::State& state) {
    for (auto _ : state) {
        vexo::ResetProcessState();
        Stage stage;
        if (stage.Upgrade() != 0) state.SkipWithError("upgrade failed");
        uint64_t erased = 0;
        for (int n = 0; n < 8; ++n) erased += Counters(n).erased;
        state.SetIterationTime(double(erased / 0x10000));
    }
}
BENCHMARK(BM_erase_blocks)->UseManualTime()->Iterations(1);

void BM_erase_blocks_baseline(benchmark::State& state) {
    for (auto _ : state) {
        uint64_t blocks = 0;
        for (const auto& p : NormalFlash().parts)
            for (const auto& img : kImages)
                if (p.name == (img.dev == 1 ? "zImage" : img.dev == 2 ? "rd.gz" : "AllLib.tgz")) blocks += p.size / 0x10000;
        state.SetIterationTime(double(blocks));
    }
}
BENCHMARK(BM_erase_blocks_baseline)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
