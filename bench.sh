#!/usr/bin/env bash
# Builds Release and runs every benchmark program (build-bench/bench/
# benchmarks.txt lists them; the programs they start as children are not
# run); extra arguments (such as --benchmark_filter=...) are passed to each.
# Exits 0 when every one of them ran to its end.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF -DTAVRUN_BENCH=ON >/dev/null
cmake --build build-bench
status=0
while IFS= read -r b; do
  [ -n "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" </dev/null || status=1
done <build-bench/bench/benchmarks.txt
exit $status
