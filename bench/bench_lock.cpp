// A lock-and-release pair against the least a lock taken per request costs:
// open, flock, unlock and close of the same lock file;
// the locked main settings setter against one plain rewrite of the same file
// through a temporary copy and rename.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "floor.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_keys.h"
#include "vlib_lock.h"

namespace {

std::string Settings() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "key" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    return text;
}

}  // namespace

static void BM_lock_pair(benchmark::State& state) {
    vexo::test::Sandbox sb;
    VLIBFileLockInit();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ErrVLIBFileLock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, 5));
        benchmark::DoNotOptimize(VLIBErrVLIBFileUnlock(VLIB_LOCK_VEXOINFO));
    }
}
BENCHMARK(BM_lock_pair);

static void BM_lock_pair_baseline(benchmark::State& state) {
    vexo::test::Sandbox sb;
    VLIBFileLockInit();
    const std::string path = sb.P("/tmp/lock/lock_vexoinfo");
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(flock(fd, LOCK_EX | LOCK_NB));
        benchmark::DoNotOptimize(flock(fd, LOCK_UN));
        close(fd);
    }
}
BENCHMARK(BM_lock_pair_baseline);

static void BM_info_set(benchmark::State& state) {
    vexo::test::Sandbox sb;
    sb.Write("/etc/vexoinfo.conf", Settings());
    for (auto _ : state) benchmark::DoNotOptimize(VEXOINFOSetKeyValue("key150", "new value"));
}
BENCHMARK(BM_info_set);

static void BM_info_set_baseline(benchmark::State& state) {
    vexo::test::Sandbox sb;
    const std::string text = Settings();
    const std::string path = sb.P("/etc/vexoinfo.conf");
    sb.Write("/etc/vexoinfo.conf", text);
    for (auto _ : state) Rewrite(path, text);
}
BENCHMARK(BM_info_set_baseline);

BENCHMARK_MAIN();
