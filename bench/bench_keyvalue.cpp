// A key lookup against reading the same file once with stdio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sandbox.h"
#include "vlib_file.h"

namespace {
std::string MakeSettings(vexo::test::Sandbox& sb) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    sb.Write("/etc/vexoinfo.conf", text);
    return sb.P("/etc/vexoinfo.conf");
}
}  // namespace

static void BM_key_lookup(benchmark::State& state) {
    vexo::test::Sandbox sb;
    MakeSettings(sb);
    char buf[64];
    for (auto _ : state) benchmark::DoNotOptimize(VLIBFileGetKeyValue("/etc/vexoinfo.conf", "key199", buf, sizeof buf, 0));
}
BENCHMARK(BM_key_lookup);

static void BM_key_lookup_baseline(benchmark::State& state) {
    vexo::test::Sandbox sb;
    std::string path = MakeSettings(sb);
    char line[256];
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "r");
        while (fgets(line, sizeof line, f)) benchmark::DoNotOptimize(line[0]);
        fclose(f);
    }
}
BENCHMARK(BM_key_lookup_baseline);

BENCHMARK_MAIN();
