#!/usr/bin/env bash
# Installs what is missing, builds everything in Release (the program, its
# BIOS and the demo disc) and runs the demo: in a window when a display is
# there, else headless for a fixed number of frames, ending with a
# screenshot of the last frame. Arguments go to the program; "--disc PATH"
# boots another disc, "--help" lists every option.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF >/dev/null
cmake --build build

args=("$@")
have_disc=0
for a in "$@"; do
  [ "$a" = "--disc" ] && have_disc=1
done
[ "$have_disc" = 1 ] || args=(--disc "$PWD/build/demo/demo.cue" "${args[@]}")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export PSX_EXIT_AFTER_FRAMES="${PSX_EXIT_AFTER_FRAMES:-600}"
  export PSX_EXIT_SCREENSHOT="${PSX_EXIT_SCREENSHOT:-$PWD/build/run-screenshot.png}"
  echo "run.sh: no display; running headless for $PSX_EXIT_AFTER_FRAMES frames," \
       "the last one to $PSX_EXIT_SCREENSHOT" >&2
  args=(--headless "${args[@]}")
fi
exec ./build/tavrun "${args[@]}"
