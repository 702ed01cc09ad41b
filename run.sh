#!/usr/bin/env bash
# Installs what is missing, builds everything in Release (the program, its
# BIOS and the demo disc) and runs the demo: in a window when a display is
# there, else headless for a fixed number of frames, ending with a
# screenshot of the last frame. Arguments go to the program; "--disc PATH"
# boots another disc. "--help" prints run.sh's own usage at once, then the
# program's options: at once when build/tavrun is newer than every source
# file, after a rebuild when it is older, and not at all before a first
# build (the usage says what that build costs instead; nothing is built).
#
# The program runs with build/ as its working folder, so the reports it
# writes there (run report, exit trace, heartbeat, freeze dumps, debug
# dumps) stay out of the checkout. Paths among the arguments (and a
# relative PSX_EXIT_SCREENSHOT) are made absolute first, against the folder
# run.sh was started from.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
from="$PWD"

absolute() {
  case "$1" in
    /* | "") printf '%s' "$1" ;;
    *) printf '%s/%s' "$from" "$1" ;;
  esac
}

# build/tavrun exists and no file of the source tree is newer.
program_current() {
  [ -x "$build/tavrun" ] && [ -f "$build/build.ninja" ] || return 1
  [ -z "$(cd "$here" && find . \( -path ./.git -o -path './build*' -o -path ./toolchain \) -prune -o \
           -type f -newer "$build/tavrun" -print -quit)" ]
}

# The arguments as the program reads them, with every path value made
# absolute. A path value may span several unquoted arguments: the program
# joins them with blanks up to the next "--" argument and takes the
# longest join that names something, else the first argument alone; the
# same join is made here and handed over as one argument. An option
# standing right after a path or value option leaves it without a value
# (the program says so); it is never taken as the value.
argv=("$@")
n=${#argv[@]}
args=()
have_disc=0
wants_help=0
i=0
while [ "$i" -lt "$n" ]; do
  a="${argv[$i]}"
  case "$a" in
    --bios | --game | --disc | --memcard-dir)
      args+=("$a")
      if [ $((i + 1)) -lt "$n" ] && [[ "${argv[$((i + 1))]}" != --* ]]; then
        [ "$a" = --disc ] && have_disc=1
        join="" best="" last=-1 k=$((i + 1))
        while [ "$k" -lt "$n" ] && [[ "${argv[$k]}" != --* ]]; do
          if [ "$k" -gt $((i + 1)) ] && [ -n "$join" ]; then join+=" "; fi
          join+="${argv[$k]}"
          if [ -n "$join" ] && [ -e "$join" ]; then best="$join" last=$k; fi
          k=$((k + 1))
        done
        if [ "$last" -lt 0 ]; then best="${argv[$((i + 1))]}" last=$((i + 1)); fi
        args+=("$(absolute "$best")")
        i=$last
      fi
      ;;
    --debug-port | --renderer | --window-title | --netplay-query | --net-slot | --net-input-player | \
      --net-bind | --net-peer | --net-delay | --net-session-id)
      args+=("$a")
      if [ $((i + 1)) -lt "$n" ] && [[ "${argv[$((i + 1))]}" != --* ]]; then
        i=$((i + 1))
        args+=("${argv[$i]}")
      fi
      ;;
    --audit-mod-plugins)
      args+=("$a")
      while [ $((i + 1)) -lt "$n" ] && [[ "${argv[$((i + 1))]}" != --* ]]; do
        i=$((i + 1))
        args+=("$(absolute "${argv[$i]}")")
      done
      ;;
    --help)
      wants_help=1
      args+=("$a")
      ;;
    -*) args+=("$a") ;;
    *) args+=("$(absolute "$a")") ;;  # the BIOS
  esac
  i=$((i + 1))
done

# run.sh's own usage, and what a first build costs.
usage() {
  cat <<'EOF'
usage: ./run.sh [program options] [BIOS]
Builds the program, its BIOS and the demo disc in Release into build/
(installing the Debian packages that are missing first) and runs the
program in build/: the launcher with the demo disc in a window, or, with
no display, 600 frames headless ending with build/run-screenshot.png.
  --disc PATH   boot another disc (default build/demo/demo.cue)
  --help        this text, then the program's own options
Every other argument goes to the program; paths are taken from the folder
run.sh was started in. PSX_EXIT_AFTER_FRAMES=N ends a run after N frames,
PSX_EXIT_SCREENSHOT=FILE.png writes its last frame.
A first build compiles about 720 steps: about 3 minutes on 8 cores
(15 CPU-minutes), with about 120 MB in build/, after any packages to
install. Later builds compile only what changed.
EOF
}

if [ "$wants_help" = 1 ]; then
  usage
  if program_current; then
    echo
    exec "$build/tavrun" --help
  fi
  if [ ! -x "$build/tavrun" ]; then
    echo
    echo "The program's own options are listed here once it is built: ./run.sh builds it."
    exit 0
  fi
  echo "run.sh: build/tavrun is older than the sources; rebuilding to list the program's options" >&2
fi

(cd "$here" && ./scripts/install-deps.sh)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF >/dev/null
cmake --build "$build"

if [ "$wants_help" = 1 ]; then
  echo
  exec "$build/tavrun" --help
fi

[ "$have_disc" = 1 ] || args=(--disc "$build/demo/demo.cue" "${args[@]}")
if [ -n "${PSX_EXIT_SCREENSHOT:-}" ]; then
  PSX_EXIT_SCREENSHOT="$(absolute "$PSX_EXIT_SCREENSHOT")"
  export PSX_EXIT_SCREENSHOT
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export PSX_EXIT_AFTER_FRAMES="${PSX_EXIT_AFTER_FRAMES:-600}"
  export PSX_EXIT_SCREENSHOT="${PSX_EXIT_SCREENSHOT:-$build/run-screenshot.png}"
  echo "run.sh: no display; running headless for $PSX_EXIT_AFTER_FRAMES frames," \
       "the last one to $PSX_EXIT_SCREENSHOT" >&2
  args=(--headless "${args[@]}")
fi
cd "$build"
exec ./tavrun "${args[@]}"
