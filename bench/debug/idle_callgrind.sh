#!/usr/bin/env bash
# The listening debug server's idle cost, counted rather than timed: the
# demo for 600 frames headless under callgrind, once with the server off and
# once listening with no client, and the user instructions of the emulation
# thread (the thread that ran the most) of each; then both runs again
# without callgrind for their page faults (first touches of the rings).
# The machine's load does not move either figure.
#
#   bench/debug/idle_callgrind.sh [build-dir] [frames]
#
# Prints one line per run and the cost in per cent. Needs valgrind.
set -euo pipefail
build=${1:-build}
frames=${2:-600}
program=$(realpath "$build/tavrun")
cue=$(realpath "$build/demo/demo.cue")
[[ -x $program && -f $cue ]] || { echo "build $program and $cue first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # the runs' report files stay in the scratch folder

# The instruction count of the busiest thread of one callgrind run.
busiest_ir() {
  local best=0 f n
  for f in "$1"*; do
    n=$(awk '/^summary:/ {print $2}' "$f")
    [[ -n $n && $n -gt $best ]] && best=$n
  done
  echo "$best"
}

run() {  # run <server 0|1> <callgrind out prefix or empty>
  local port cards="$work/cards$1"
  rm -rf "$cards"
  port=$((20000 + RANDOM % 20000))
  if [[ -n ${2:-} ]]; then
    PSX_EXIT_AFTER_FRAMES=$frames PSX_DEBUG_SERVER=$1 valgrind --tool=callgrind --separate-threads=yes \
      --callgrind-out-file="$2" "$program" --headless --disc "$cue" --memcard-dir "$cards" --debug-port "$port" \
      >"$work/log$1" 2>&1
  else
    PSX_EXIT_AFTER_FRAMES=$frames PSX_DEBUG_SERVER=$1 /usr/bin/time -f '%R' -o "$work/faults$1" \
      "$program" --headless --disc "$cue" --memcard-dir "$cards" --debug-port "$port" >"$work/log$1" 2>&1
    tail -1 "$work/faults$1"
  fi
}

# The two counted runs one after the other (one valgrind at a time on a
# shared machine).
run 0 "$work/cg.off" || true  # the log check below tells a failed run
run 1 "$work/cg.on" || true
for s in 0 1; do
  grep -q "frame limit reached" "$work/log$s" || { echo "run with PSX_DEBUG_SERVER=$s did not reach frame $frames:" >&2; tail -5 "$work/log$s" >&2; exit 1; }
done
off=$(busiest_ir "$work/cg.off")
on=$(busiest_ir "$work/cg.on")
f_off=$(run 0 "")
f_on=$(run 1 "")
echo "server off:       $off instructions (emulation thread), $f_off page faults"
echo "server listening: $on instructions (emulation thread), $f_on page faults"
awk -v a="$off" -v b="$on" 'BEGIN { printf "idle cost: %+.2f%% instructions\n", (b / a - 1) * 100 }'
if [[ -n ${KEEP_CALLGRIND:-} ]]; then
  mkdir -p "$KEEP_CALLGRIND"
  cp "$work"/cg.* "$KEEP_CALLGRIND"/
fi
