// The floors the benchmarks compare against: what the work costs done
// plainly, with nothing of the library's own.
#ifndef VEXO_BENCH_FLOOR_H
#define VEXO_BENCH_FLOOR_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// One rewrite of a file: a synced temporary copy renamed over it.
inline void Rewrite(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
    fsync(fileno(f));
    fclose(f);
    benchmark::DoNotOptimize(rename(temp.c_str(), path.c_str()));
}

#endif
