// One key lookup in a 300-line main settings file, for a key at the start, the
// middle and the end, against reading the same file into memory once and
// scanning it for the key line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox.h"
#include "vlib_file.h"

namespace {
// Times one lookup of a key through VLIBFileGetKeyValue in a 300-line settings file, with the key
// on the first, middle and last line, against reading the whole file and scanning line starts for
// the key. MakeSettings writes lines of the form key<i>="value <i>" and returns the file's real
// path. Each benchmark builds its own sandbox before its loop, so setup stays out of the timing.
std::string MakeSettings(const vexo::test::Sandbox& sb) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "key" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    sb.Write("/etc/vexoinfo.conf", text);
    return sb.P("/etc/vexoinfo.conf");
}

void Lookup(benchmark::State& state, const char* key) {
    vexo::test::Sandbox sb;
    MakeSettings(sb);
    char buf[64];
    for (auto _ : state) benchmark::DoNotOptimize(VLIBFileGetKeyValue("/etc/vexoinfo.conf", key, buf, sizeof buf, 0));
}

void Baseline(benchmark::State& state, const char* key) {
    vexo::test::Sandbox sb;
    const std::string path = MakeSettings(sb);
    // The trailing '=' keeps key1 from matching key150. Line i takes 13 bytes plus twice its digit
    // count, so key150 starts at byte 2630 of the 5480-byte file, and one 64 KiB chunk reads the
    // whole file.
    const std::string prefix = std::string(key) + "=";
    std::string data;
    char chunk[65536];
    for (auto _ : state) {
        data.clear();
        FILE* f = fopen(path.c_str(), "r");
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
        fclose(f);
        size_t pos = 0;
        // Steps from one line start to the next. A key that is not found leaves pos at
        // data.size(), because nothing follows the last line's newline.
        while (pos < data.size() && data.compare(pos, prefix.size(), prefix) != 0) {
            pos = data.find('\n', pos);
            pos = pos == std::string::npos ? data.size() : pos + 1;
        }
        benchmark::DoNotOptimize(pos);
    }
}
}  // namespace

static void BM_key_start(benchmark::State& s) { Lookup(s, "key0"); }
static void BM_key_start_baseline(benchmark::State& s) { Baseline(s, "key0"); }
static void BM_key_middle(benchmark::State& s) { Lookup(s, "key150"); }
static void BM_key_middle_baseline(benchmark::State& s) { Baseline(s, "key150"); }
static void BM_key_end(benchmark::State& s) { Lookup(s, "key299"); }
static void BM_key_end_baseline(benchmark::State& s) { Baseline(s, "key299"); }
BENCHMARK(BM_key_start);
BENCHMARK(BM_key_start_baseline);
BENCHMARK(BM_key_middle);
BENCHMARK(BM_key_middle_baseline);
BENCHMARK(BM_key_end);
BENCHMARK(BM_key_end_baseline);

BENCHMARK_MAIN();
