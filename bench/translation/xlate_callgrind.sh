#!/usr/bin/env bash
# Text translation's cost counted rather than timed: the demo for 600
# frames headless under callgrind, and the user instructions of the
# emulation thread (the thread that ran the most) of four runs:
#   without   the program's twin without translation (bench/tavrun_noxlate)
#   hook off  the program, no translations folder: the hook installed, off
#   loaded    a copy beside a 10,000-entry table, PSX_LANG=off (read, not applied)
#   armed     the same copy in English: every call passes the armed hook
# The goals: hook off within 1% of without; armed within 5% of loaded (both
# read the same table at start-up). xlate_bench makes the folder and its
# table (build/bench/xlate_armed); run it once first. The copy of the
# program in it is renewed here, so that it is the program just built.
#
#   bench/translation/xlate_callgrind.sh [build-dir] [frames]
set -euo pipefail
build=${1:-build}
frames=${2:-600}
program=$(realpath "$build/tavrun")
twin=$(realpath "$build/bench/tavrun_noxlate")
armed="$(realpath "$build/bench/xlate_armed")/tavrun"
cue=$(realpath "$build/demo/demo.cue")
for f in "$program" "$twin" "$armed" "$cue"; do
  [[ -e $f ]] || { echo "missing $f (build tavrun, tavrun_noxlate, demo_disc and run xlate_bench once)" >&2; exit 1; }
done
ln -f "$program" "$armed" 2>/dev/null || cp -f "$program" "$armed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

busiest_ir() {
  local best=0 f n
  for f in "$1"*; do
    n=$(awk '/^summary:/ {print $2}' "$f")
    [[ -n $n && $n -gt $best ]] && best=$n
  done
  echo "$best"
}

run() {  # run <name> <program> <PSX_LANG value or empty>
  local cards="$work/cards-$1"
  rm -rf "$cards"
  env ${3:+PSX_LANG=$3} PSX_EXIT_AFTER_FRAMES=$frames PSX_DEBUG_SERVER=0 PSX_FREEZE_WATCHDOG=0 \
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.$1" \
    "$2" --headless --disc "$cue" --memcard-dir "$cards" >"$work/log.$1" 2>&1 || true
  grep -q "frame limit reached" "$work/log.$1" || { echo "run $1 did not reach frame $frames:" >&2; tail -5 "$work/log.$1" >&2; exit 1; }
  busiest_ir "$work/cg.$1"
}

without=$(run without "$twin" "")
off=$(run off "$program" "")
loaded=$(run loaded "$armed" off)
on=$(run armed "$armed" en)
echo "without:  $without instructions (emulation thread)"
echo "hook off: $off"
echo "loaded:   $loaded"
echo "armed:    $on"
awk -v a="$without" -v b="$off" 'BEGIN { printf "hook off cost: %+.2f%% instructions (goal under 1)\n", (b / a - 1) * 100 }'
awk -v a="$loaded" -v b="$on" 'BEGIN { printf "armed cost:    %+.2f%% instructions (goal under 5)\n", (b / a - 1) * 100 }'
# The loaded run's base holds the table's reading at start-up; set against
# the demo's own work (the hook-off run) the armed hook's instructions
# weigh more, and the reading itself is given apart.
awk -v o="$off" -v a="$loaded" -v b="$on" 'BEGIN {
  printf "armed extra:   %+.2f%% of the demo without a table\n", (b - a) / o * 100
  printf "table reading: %.0f instructions at start-up\n", a - o }'
