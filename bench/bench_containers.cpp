// String list and string hash against the standard containers on the same
// keys: list push, find and sort against std::vector with std::sort and
// binary search; hash set and get against std::unordered_map. Each pair is
// BM_<name> / BM_<name>_baseline.
//
// Push, sort and set build the whole container of n keys per iteration. Find
// and get make 10,000 lookups per iteration (keys spread over the whole set),
// so their cost per lookup is compared across sizes. The *_growth pairs put
// the 100,000-key run over the 10,000-key run of the same operation: at most
// 15 (amortised linear growth gives about 10, n log n work about 12.5).
//
// Large blocks are kept on the heap (mallopt below) for both sides: glibc
// otherwise maps and unmaps a block of the same size as the last one freed on
// every iteration, and on a virtual machine those page faults, not the
// containers, dominate the big runs.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vlib_hash.h"
#include "vlib_list.h"

namespace {

// Account-like names in a shuffled order, the same for every run.
const std::vector<std::string>& Keys(int n) {
    static std::vector<std::string> cache[2];
    std::vector<std::string>& keys = cache[n > 10000];
    if (keys.empty()) {
        for (int i = 0; i < n; ++i) keys.push_back("user" + std::to_string(i));
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    }
    return keys;
}

// The keys looked up per iteration of a find or get benchmark.
std::vector<std::string> Probes(int n) {
    const auto& keys = Keys(n);
    std::vector<std::string> out;
    for (size_t i = 0; i < keys.size(); i += keys.size() / 10000) out.push_back(keys[i]);
    return out;
}

VLIBSZLIST* MakeList(const std::vector<std::string>& keys, int mode) {
    VLIBSZLIST* l = PslVLIBSzListAlloc(0);
    for (const std::string& k : keys) VLIBSzListPush(&l, k.c_str());
    VLIBSzListSort(l, mode);
    return l;
}

VLIBSZHASH* MakeHash(const std::vector<std::string>& keys) {
    VLIBSZHASH* h = PshVLIBSzHashAlloc(0);
    for (const std::string& k : keys) VLIBSzHashSetValue(&h, k.c_str(), k.c_str());
    return h;
}

// ---- list push ----
void ListPush(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    for (auto _ : state) {
        VLIBSZLIST* l = PslVLIBSzListAlloc(0);
        for (const std::string& k : keys) VLIBSzListPush(&l, k.c_str());
        benchmark::DoNotOptimize(l->nItem);
        VLIBSzListFree(l);
    }
}
void VectorPush(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const std::string& k : keys) v.push_back(k);
        benchmark::DoNotOptimize(v.data());
    }
}

// ---- list find (sorted list, bisection) ----
void ListFind(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    VLIBSZLIST* l = MakeList(keys, VLIB_SZLIST_SORTED);
    const auto probes = Probes(n);
    for (auto _ : state)
        for (const std::string& k : probes) benchmark::DoNotOptimize(VLIBSzListFind(l, k.c_str()));
    VLIBSzListFree(l);
}
void VectorFind(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    std::vector<std::string> v(keys);
    std::sort(v.begin(), v.end());
    const auto probes = Probes(n);
    for (auto _ : state)
        for (const std::string& k : probes)
            benchmark::DoNotOptimize(std::lower_bound(v.begin(), v.end(), k) - v.begin());
}

// ---- list sort (copy, then sort in byte order) ----
void ListSort(benchmark::State& state, int n) {
    VLIBSZLIST* l = MakeList(Keys(n), 0);
    for (auto _ : state) {
        VLIBSZLIST* d = VLIBSzListDup(l);
        VLIBSzListSort(d, VLIB_SZLIST_SORTED);
        benchmark::DoNotOptimize(d->pszItem[0]);
        VLIBSzListFree(d);
    }
    VLIBSzListFree(l);
}
void VectorSort(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    for (auto _ : state) {
        std::vector<std::string> v(keys);
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}

// ---- hash set ----
void HashSet(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    for (auto _ : state) {
        VLIBSZHASH* h = MakeHash(keys);
        benchmark::DoNotOptimize(h->nItem);
        VLIBSzHashFree(h);
    }
}
void MapSet(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (const std::string& k : keys) m[k] = k;
        benchmark::DoNotOptimize(m.size());
    }
}

// ---- hash get ----
void HashGet(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    VLIBSZHASH* h = MakeHash(keys);
    const auto probes = Probes(n);
    for (auto _ : state)
        for (const std::string& k : probes) benchmark::DoNotOptimize(SzVLIBSzHashGetValue(h, k.c_str()));
    VLIBSzHashFree(h);
}
void MapGet(benchmark::State& state, int n) {
    const auto& keys = Keys(n);
    std::unordered_map<std::string, std::string> m;
    for (const std::string& k : keys) m[k] = k;
    const auto probes = Probes(n);
    for (auto _ : state)
        for (const std::string& k : probes) benchmark::DoNotOptimize(m.find(k));
}

using Fn = void (*)(benchmark::State&, int);

void Pair(const std::string& name, Fn ours, Fn baseline) {
    for (int n : {10000, 100000}) {
        std::string base = "BM_" + name + "_" + std::to_string(n);
        benchmark::RegisterBenchmark(base.c_str(), ours, n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "_baseline").c_str(), baseline, n)->Unit(benchmark::kMicrosecond);
    }
    // Growth: the large run over the small one.
    benchmark::RegisterBenchmark(("BM_" + name + "_growth").c_str(), ours, 100000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_" + name + "_growth_baseline").c_str(), ours, 10000)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    Pair("list_push", ListPush, VectorPush);
    Pair("list_find", ListFind, VectorFind);
    Pair("list_sort", ListSort, VectorSort);
    Pair("hash_set", HashSet, MapSet);
    Pair("hash_get", HashGet, MapGet);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
