#!/usr/bin/env bash
# Times the project tools' road on a disc: generate (verify the disc, take
# its boot executable, translate it), rebuild the program in a fresh
# Release build folder, then check the product: its setup self-check finds
# the sources (exit 0) and it plays the disc headless for a few frames.
#
#   bench/projtools_rebuild.sh [DISC] [WORK]
#
# DISC defaults to the demo disc of build-test/, WORK (the project folder
# and its build-release/) to a new folder under build-bench/. The build
# uses CMAKE_BUILD_PARALLEL_LEVEL jobs (default 8); set CCACHE_DISABLE=1 to
# time a build without the compiler cache, as on a player's machine. Prints the seconds of
# each step and their sum; the goal is under 120 s on 8 cores for a 1 MB
# boot executable.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
disc="${1:-$src/build-test/demo/demo.cue}"
work="${2:-}"
if [ -z "$work" ]; then
  mkdir -p "$src/build-bench"
  work="$(mktemp -d "$src/build-bench/projtools-XXXXXX")"
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-8}"

# A project folder of its own: the demo's configuration and the SDK's tool.
mkdir -p "$work/tools/demo_project"
cp "$src/tools/demo_project/game.toml" "$work/tools/demo_project/game.toml"
ln -sf "$src/tools/tavrun_cli.py" "$work/tools/tavrun_cli.py"
config="$work/tools/demo_project/game.toml"
build="$work/build-release"

now() { date +%s.%N; }
t0=$(now)
python3 "$src/tools/tavrun_cli.py" generate --project-root "$work" --config "$config" --disc "$disc" \
  --gen-marker TAVR_000.01_dispatch.cpp --build-dir "$build" > "$work/generate.log"
t1=$(now)
python3 "$src/tools/tavrun_cli.py" rebuild --project-root "$work" --config "$config" --build-dir "$build" \
  --target tavrun --exe-basename tavrun --no-pgo > "$work/rebuild.log"
t2=$(now)

exe_bytes=$(stat -c %s "$work/generated/TAVR_000.01")
TAVRUN_PROJECT_ROOT="$work" "$build/tavrun" --setup-selfcheck > "$work/selfcheck.json" 2>/dev/null
PSX_HEADLESS=1 PSX_EXIT_AFTER_FRAMES=240 PSX_EXIT_SCREENSHOT="$work/frame.png" \
  "$build/tavrun" --no-launcher --disc "$disc" > "$work/run.log" 2>&1

awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$exe_bytes" 'BEGIN {
  printf "boot executable: %d bytes\ngenerate: %.1f s\nrebuild:  %.1f s\ntotal:    %.1f s\n", n, b - a, c - b, c - a }'
if [ -s "$work/frame.png" ]; then
  echo "self-check: sources present; the rebuilt program played the disc ($work/frame.png)"
else
  echo "self-check: sources present; the rebuilt program played the disc (nothing on screen to capture)"
fi
