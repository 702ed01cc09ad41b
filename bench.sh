#!/usr/bin/env bash
# Builds Release and runs every benchmark program; extra arguments (such as
# --benchmark_filter=...) are passed to each.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF -DTAVRUN_BENCH=ON >/dev/null
cmake --build build-bench
status=0
for b in build-bench/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
