#!/usr/bin/env bash
# The widescreen engine's cost on the demo, counted rather than timed: the
# demo headless with the software renderer under callgrind at 4:3 and at
# 16:9 native wide (the debug server selects the aspect in both, as in
# widescreen_bench), each for a short and a long run, and the user
# instructions of every thread of each. A frame's cost is the difference of
# the long and the short run over the frames between them, so the start-up
# cancels out. The machine's load does not move the figures.
#
#   bench/app/widescreen_callgrind.sh [build-dir] [short-frames] [long-frames]
#
# Prints the instructions per frame at each aspect and the ratio (goal: at
# most 1.15). Needs valgrind.
set -euo pipefail
build=${1:-build}
short=${2:-200}
long=${3:-800}
program=$(realpath "$build/tavrun")
cue=$(realpath "$build/demo/demo.cue")
[[ -x $program && -f $cue ]] || { echo "build $program and $cue first" >&2; exit 1; }
(( short > 0 && long > short )) || { echo "the long run must be longer than the short one" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # the runs' report files stay in the scratch folder

# ask <port> <line>: one request to the debug server; succeeds on an ok reply.
ask() {
  local reply
  { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf '%s\n' "$2" >&3
  IFS= read -r -t 60 reply <&3 || reply=
  exec 3<&- 3>&-
  [[ $reply == *'"ok":true'* ]]
}

run() {  # run <name> <num> <den> <frames>
  local name=$1 port=$((20000 + RANDOM % 20000)) i pid
  PSX_EXIT_AFTER_FRAMES=$4 PSX_DEBUG_SERVER=1 valgrind --tool=callgrind --separate-threads=yes \
    --callgrind-out-file="$work/cg.$name" "$program" --headless --disc "$cue" \
    --memcard-dir "$work/cards.$name" --debug-port "$port" >"$work/log.$name" 2>&1 &
  pid=$!
  for ((i = 0; i < 2400; ++i)); do
    ask "$port" "{\"cmd\":\"display_aspect\",\"num\":$2,\"den\":$3}" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  (( i < 2400 )) && kill -0 "$pid" 2>/dev/null || { echo "run $name: the aspect was not set" >&2; kill "$pid" 2>/dev/null; return 1; }
  wait "$pid"
  grep -q "frame limit reached" "$work/log.$name" || { echo "run $name did not reach frame $4:" >&2; tail -5 "$work/log.$name" >&2; return 1; }
}

total_ir() {  # the user instructions of every thread of one run
  cat "$1"* | awk '/^summary:/ { s += $2 } END { printf "%.0f\n", s }'
}

run off_short 4 3 "$short" & p1=$!
run on_short 16 9 "$short" & p2=$!
run off_long 4 3 "$long" & p3=$!
run on_long 16 9 "$long" & p4=$!
wait $p1 && wait $p2 && wait $p3 && wait $p4
frames=$((long - short))
off=$(( ($(total_ir "$work/cg.off_long") - $(total_ir "$work/cg.off_short")) / frames ))
on=$(( ($(total_ir "$work/cg.on_long") - $(total_ir "$work/cg.on_short")) / frames ))
echo "4:3:  $off instructions a frame (frames $short to $long)"
echo "16:9: $on instructions a frame"
awk -v a="$off" -v b="$on" 'BEGIN { printf "frame cost ratio 16:9 / 4:3: %.3f\n", b / a }'
