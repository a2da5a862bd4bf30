// VEXOLogSet of a typical record into a wrapping 64 KiB log, against writing
// the same bytes with pwrite and updating the header in place with the same
// fsync calls.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sdk/vexolog_ring.h"
#include "sandbox.h"
#include "vexo_log.h"

namespace {
const char* const kArgs[2] = {"alice", "public"};

void Setup(vexo::test::Sandbox& sb) {
    sb.Write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    sb.Write("/etc/vexolog.conf", "connlogfile\t=\t\"/var/log/vexoconn.log\"\nconnlogfilesize_MAX\t=\t\"65536\"\n");
    unsetenv("USERNAME");
}
}  // namespace

static void BM_eventlog_set(benchmark::State& state) {
    vexo::test::Sandbox sb;
    Setup(sb);
    // Steady state: the ring has wrapped.
    for (int i = 0; i < 2000; ++i) VEXOLogSet(3, 1, 0x11B00002, kArgs[0], kArgs[1], nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(VEXOLogSet(3, 1, 0x11B00002, kArgs[0], kArgs[1], nullptr, nullptr));
}
BENCHMARK(BM_eventlog_set)->Unit(benchmark::kMicrosecond);

static void BM_eventlog_set_baseline(benchmark::State& state) {
    vexo::test::Sandbox sb;
    Setup(sb);
    vexo::evlog::Record rec;
    rec.level = 1;
    rec.id = 0x11B00002;
    rec.source = "bench_eventlog";
    rec.user = "admin";
    rec.args[0] = kArgs[0];
    rec.args[1] = kArgs[1];
    std::vector<uint8_t> bytes;
    vexo::evlog::EncodeRecord(rec, &bytes);
    int fd = open(sb.P("/var/log/base.log").c_str(), O_RDWR | O_CREAT, 0600);
    uint32_t w = 16, o = 16;
    uint8_t word[4];
    // The writer's order in steady state: store the oldest offset (write,
    // fsync), write the record, then fsync and store the write offset.
    for (auto _ : state) {
        if (w + bytes.size() + 2 > 65536) w = 16;
        o = w + uint32_t(bytes.size());
        vexo::evlog::PutBE32(word, o);
        if (pwrite(fd, word, 4, 8) < 0) state.SkipWithError("pwrite");
        fsync(fd);
        if (pwrite(fd, bytes.data(), bytes.size(), w) < 0) state.SkipWithError("pwrite");
        w += uint32_t(bytes.size());
        fsync(fd);
        vexo::evlog::PutBE32(word, w);
        if (pwrite(fd, word, 4, 12) < 0) state.SkipWithError("pwrite");
    }
    close(fd);
}
BENCHMARK(BM_eventlog_set_baseline)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
