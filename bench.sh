#!/usr/bin/env bash
# Builds Release and runs every benchmark program (build-bench/bench/
# benchmarks.txt lists them; the programs they start as children are not
# run); extra arguments (such as --benchmark_filter=...) are passed to each.
# Each program's results go to build-bench/bench/results/<program>.json, and
# the run ends with the table of the speed floors (bench/floors.txt), each
# met, missed or not run.
# Exits 0 when every program ran to its end and no benchmark reported an
# error; otherwise names what failed and exits 1.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF -DTAVRUN_BENCH=ON >/dev/null
cmake --build build-bench
results=build-bench/bench/results
rm -rf "$results"
mkdir -p "$results"
status=0
failed=()
while IFS= read -r b; do
  [ -n "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  rc=0
  "$b" --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@" </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    failed+=("$name (exit status $rc)")
    status=1
  fi
done <build-bench/bench/benchmarks.txt
reports=("$results"/*.json)
[ -e "${reports[0]}" ] || reports=()
echo
python3 tools/bench_floors.py bench/floors.txt "${reports[@]}" || status=1
for f in "${failed[@]}"; do
  echo "bench.sh: $f" >&2
done
exit $status
