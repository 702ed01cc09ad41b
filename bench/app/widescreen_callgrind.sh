#!/usr/bin/env bash
# The widescreen engine's cost on the demo, counted rather than timed: the
# demo headless with the software renderer under callgrind at 4:3 and at
# 16:9 native wide (the debug server selects the aspect in both, as in
# widescreen_bench), one run to each frame mark at each aspect. A window's
# cost is the difference of the runs to its two marks over the frames
# between them, so the start-up cancels out.
#
# What is counted is the emulation thread: headless, the software renderer
# draws on it and nothing else does the frame's work. The freeze watchdog is
# kept off (PSX_FREEZE_WATCHDOG=0): under callgrind the program runs some
# fifty times slower than usual, the watchdog takes that for a stalled
# machine and writes its reports, work that grows with the wall time and not
# with the frames (hundreds of millions of instructions a run). The other
# threads' instructions are printed beside it.
#
#   bench/app/widescreen_callgrind.sh [build-dir] [marks...]
#
# The default marks 60 250 500 1300 give the demo's scenes (demo/main.c):
# the torus (60-250), the movie and the switch to the end card (250-500),
# the end card (500-1300), and the whole (60-1300). Prints the instructions
# a frame of each window at each aspect and the ratio (goal: at most 1.15).
# The machine's load does not move the figures. Needs valgrind.
set -euo pipefail
build=${1:-build}
shift || true
marks=("$@")
(( ${#marks[@]} )) || marks=(60 250 500 1300)
program=$(realpath "$build/tavrun")
cue=$(realpath "$build/demo/demo.cue")
[[ -x $program && -f $cue ]] || { echo "build $program and $cue first" >&2; exit 1; }
(( ${#marks[@]} >= 2 )) || { echo "give two frame marks or more" >&2; exit 1; }
for ((i = 1; i < ${#marks[@]}; ++i)); do
  (( marks[i] > marks[i - 1] && marks[i - 1] > 0 )) || { echo "the marks must rise from 1 up" >&2; exit 1; }
done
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
  PSX_EXIT_AFTER_FRAMES=$4 PSX_DEBUG_SERVER=1 PSX_FREEZE_WATCHDOG=0 valgrind --tool=callgrind --separate-threads=yes \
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

# The user instructions of a run's emulation thread (its first thread), and
# of its other threads.
emu_ir() { awk '/^summary:/ { print $2; exit }' "$1-01"; }
other_ir() { cat "$1"-0[2-9] "$1"-[1-9][0-9] 2>/dev/null | awk '/^summary:/ { s += $2 } END { printf "%.0f\n", s }'; }

# Four runs at a time, each on one core.
pids=()
for m in "${marks[@]}"; do
  for a in "off 4 3" "on 16 9"; do
    set -- $a
    run "$1_$m" "$2" "$3" "$m" & pids+=($!)
    if (( ${#pids[@]} == 4 )); then
      for p in "${pids[@]}"; do wait "$p"; done
      pids=()
    fi
  done
done
for p in "${pids[@]}"; do wait "$p"; done

window() {  # window <first> <last>
  local f=$(( $2 - $1 )) off on
  off=$(( ($(emu_ir "$work/cg.off_$2") - $(emu_ir "$work/cg.off_$1")) / f ))
  on=$(( ($(emu_ir "$work/cg.on_$2") - $(emu_ir "$work/cg.on_$1")) / f ))
  awk -v a="$off" -v b="$on" -v s="$1" -v e="$2" \
    'BEGIN { printf "frames %4d to %4d: 4:3 %9d, 16:9 %9d instructions a frame, ratio %.3f\n", s, e, a, b, b / a }'
}
echo "emulation thread, instructions a frame:"
for ((i = 1; i < ${#marks[@]}; ++i)); do window "${marks[i - 1]}" "${marks[i]}"; done
(( ${#marks[@]} > 2 )) && window "${marks[0]}" "${marks[-1]}"
for m in "${marks[@]}"; do
  echo "other threads to frame $m: 4:3 $(other_ir "$work/cg.off_$m"), 16:9 $(other_ir "$work/cg.on_$m") instructions"
done
