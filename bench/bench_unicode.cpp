// Converting 1 MiB of UTF-8 text to the Western European Windows table and
// to the Japanese Windows table, against glibc iconv for the same code pages.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "vlib_unicode.h"

namespace {

// Times converting about 1 MiB of UTF-8 to two Windows code pages with VLIBUnicodeStrUTF8ToCP,
// against glibc iconv on the same text. MakeText repeats a line until the text reaches 1 MiB, so
// it may end slightly above that size. Western and Japanese build their text once, on first use,
// and share it between a benchmark and its baseline. Both sides report throughput in input bytes.
std::string MakeText(const char* line) {
    std::string text;
    while (text.size() < (1u << 20)) text += line;
    return text;
}

const std::string& Western() {
    static const std::string text =
        MakeText("Grüße aus Köln, café crème, naïve façade, Ærøskøbing — 12,50 € pro Stück.\n");
    return text;
}

const std::string& Japanese() {
    static const std::string text =
        MakeText("共有フォルダ「写真」を作成しました。ユーザー田中さんのアクセス権: 読み取り専用 (r/o)\n");
    return text;
}

void Ours(benchmark::State& state, int idx, const std::string& text) {
    // A first call with no output buffer gives the size to allocate, so the timed calls never run
    // out of room. A negative result skips the benchmark.
    const int need = VLIBUnicodeStrUTF8ToCP(idx, text.c_str(), nullptr, 0);
    if (need < 0) {
        state.SkipWithError("conversion failed");
        return;
    }
    std::vector<char> out(size_t(need) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            VLIBUnicodeStrUTF8ToCP(idx, text.c_str(), out.data(), int(out.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Iconv(benchmark::State& state, const char* codepage, const std::string& text) {
    iconv_t cd = iconv_open(codepage, "UTF-8");
    if (cd == iconv_t(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    // Twice the input size plus one byte gives room for the output and the terminating NUL written
    // after it.
    std::vector<char> out(text.size() * 2 + 1);
    for (auto _ : state) {
        // Resets the conversion state, so every iteration starts from the same state as the first.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* o = out.data();
        size_t outLeft = out.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
        *o = '\0';
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

static void BM_utf8_to_cp1252(benchmark::State& s) { Ours(s, 13, Western()); }
static void BM_utf8_to_cp1252_baseline(benchmark::State& s) { Iconv(s, "WINDOWS-1252", Western()); }
static void BM_utf8_to_cp932(benchmark::State& s) { Ours(s, 7, Japanese()); }
static void BM_utf8_to_cp932_baseline(benchmark::State& s) { Iconv(s, "CP932", Japanese()); }
BENCHMARK(BM_utf8_to_cp1252);
BENCHMARK(BM_utf8_to_cp1252_baseline);
BENCHMARK(BM_utf8_to_cp932);
BENCHMARK(BM_utf8_to_cp932_baseline);

BENCHMARK_MAIN();
