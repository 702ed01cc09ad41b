#!/usr/bin/env bash
# Host instructions per guest pass of the translated guest loops, counted by
# callgrind (repeatable, unlike the timings), with the slow paths the loops
# leave for: how often each was entered and what one entry cost.
#
#   bench/guest_loops/callgrind.sh [program [baseline program]] [loop...]
#
# program defaults to build-bench/bench/guest_loops_bench; a second program
# (another build of the benchmark) is counted beside it. Loops: compute,
# table, calls (default: all three). Only the guest runs are counted (the
# runs of core_run_exe), not the host twin, the boot or the framework.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
programs=()
loops=()
for a in "$@"; do
  case "$a" in
    compute | table | calls) loops+=("$a") ;;
    *) programs+=("$a") ;;
  esac
done
[ ${#programs[@]} -gt 0 ] || programs=("$root/build-bench/bench/guest_loops_bench")
[ ${#loops[@]} -gt 0 ] || loops=(compute table calls)
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for loop in "${loops[@]}"; do
  name="BM_${loop^}Translated"
  for p in "${programs[@]}"; do
    tag="${p#"$root"/}"  # the path, short inside this tree
    file="$out/cg.$loop.$(echo "$tag" | tr '/' '_')"
    # One iteration: under callgrind it takes longer than the minimum time.
    valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect='core_run_exe*' \
      "$p" --benchmark_filter="^$name/" --benchmark_min_time=0.01 >"$file.txt" 2>"$file.err"
    python3 - "$file" "$file.txt" "$loop" "$tag" <<'EOF'
import re, subprocess, sys
prof, text, loop, tag = sys.argv[1:5]
m = re.search(r"BM_\w+/(\d+)/manual_time\s+\S+ \S+\s+\S+ \S+\s+(\d+)", open(text).read())
if not m:
    sys.exit(f"{tag}: the benchmark printed no result")
passes = int(m.group(1)) * int(m.group(2))
def annotate(*args):
    return subprocess.run(["callgrind_annotate", *args, prof], capture_output=True, text=True).stdout
num = lambda s: int(s.replace(",", ""))
total = num(re.search(r"([\d,]+) .*PROGRAM TOTALS", annotate()).group(1))
# The loop's own function: the largest self cost of a translated function.
self_cost = max((num(c), f) for c, f in re.findall(r"^\s*([\d,]+) \([^)]*\)\s+\S*:(tav_dc_func_\w+|func_\w+)", annotate(), re.M))
slow = ["psx_stall_sample_own", "tav_muldiv_set_slow", "psx_block_sample_own", "psx_check_interrupts_at", "tav_state",
        "psx_native_state"]
# Calls of each slow path from translated code, with their inclusive cost.
calls, cost, cur = {}, {}, ""
for line in annotate("--tree=calling", "--inclusive=yes", "--threshold=100").splitlines():
    mm = re.match(r"^\s*([\d,]+) \([^)]*\)\s+>\s+\S*:(\w+).*? \(([\d,]+)x\) \[", line)
    if mm and mm.group(2) in slow and cur.startswith(("tav_dc_func_", "func_")):
        calls[mm.group(2)] = calls.get(mm.group(2), 0) + num(mm.group(3))
        cost[mm.group(2)] = cost.get(mm.group(2), 0) + num(mm.group(1))
    mc = re.match(r"^\s*[\d,]+ \([^)]*\)\s+\*\s+\S*:(\w+)", line)
    if mc:
        cur = mc.group(1)
print(f"{loop:8} {tag}: {total / passes:6.2f} host instructions a pass ({passes} passes), "
      f"{self_cost[0] / passes:6.2f} in {self_cost[1]}")
for s in slow:
    if calls.get(s):
        print(f"  {s:26} {calls[s]:>9} calls {cost[s] / calls[s]:8.0f} each {cost[s] / passes:6.2f} a pass")
EOF
  done
done
