#!/bin/sh
# Runs every benchmark program and prints "<name> <ratio>" for each pair
# BM_<name> / BM_<name>_baseline: our median wall time over the baseline's,
# same run (wall time, so the work of child processes such as dd counts).
set -e
dir=${1:-build-bench}
for prog in "$dir"/bench_*; do
  [ -x "$prog" ] || continue
  "$prog" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
          --benchmark_format=csv 2>/dev/null |
  awk -F, '
    $1 ~ /_median"?$/ {
      name=$1; gsub(/"/, "", name); sub(/^BM_/, "", name); sub(/_median$/, "", name); sub(/\/.*/, "", name)
      t[name]=$3
    }
    END {
      for (n in t) if (n !~ /_baseline$/ && ((n "_baseline") in t) && t[n "_baseline"] > 0)
        printf "%s %.3f\n", n, t[n] / t[n "_baseline"]
    }'
done
