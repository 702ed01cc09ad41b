#!/usr/bin/env bash
# Times the project tools' road on a disc as a player takes it: the setup
# program is already built (its build folder holds the runtime's objects),
# then generate (verify the disc, take its boot executable, translate it)
# and rebuild the program in that same build folder, as the tools' rebuild
# slot and the deferred rebuild script do (they build in BUILD_DIR, the
# folder the setup program was built in). Only generate and rebuild are
# timed: the setup build before them is what the player already has. Then
# the product is checked: its setup self-check finds the sources (exit 0)
# and it plays the disc headless for a few frames.
#
#   bench/projtools_rebuild.sh [DISC] [WORK]
#
# DISC defaults to the demo disc of build-test/, WORK (the project folder
# and its build-release/) to a new folder under build-bench/. The timed
# build uses CMAKE_BUILD_PARALLEL_LEVEL jobs (default 8); set
# CCACHE_DISABLE=1 to time it without the compiler cache, as on a player's
# machine (the untimed setup build may use the cache either way).
# TAVRUN_SETUP_JOBS sets the setup build's jobs (default 6).
#
# Prints the seconds of each step, their sum (the goal is under 120 s on
# 8 cores for a 1 MB boot executable) and, from the build's own log, how the
# rebuild's build time splits: the build's own translation of the game, the
# generated code's compile, the runtime objects rebuilt, the archives and
# the link (compile and translation as summed job seconds, which 8 jobs
# share; the link as its own seconds).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
disc="${1:-$src/build-test/demo/demo.cue}"
work="${2:-}"
if [ -z "$work" ]; then
  mkdir -p "$src/build-bench"
  work="$(mktemp -d "$src/build-bench/projtools-XXXXXX")"
fi
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-8}"

# A project folder of its own: the demo's configuration and the SDK's tool.
mkdir -p "$work/tools/demo_project"
cp "$src/tools/demo_project/game.toml" "$work/tools/demo_project/game.toml"
ln -sf "$src/tools/tavrun_cli.py" "$work/tools/tavrun_cli.py"
config="$work/tools/demo_project/game.toml"
build="$work/build-release"

# The player's setup program, configured as the tool configures a new
# build folder, with the project tools generate uses (untimed).
if [ ! -x "$build/tavrun" ]; then
  echo "setting up: building the setup program in $build (untimed)"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF > "$work/setup.log"
  env -u CCACHE_DISABLE CMAKE_BUILD_PARALLEL_LEVEL="${TAVRUN_SETUP_JOBS:-6}" \
    cmake --build "$build" --target tavrun tav_discexe tav_codegen >> "$work/setup.log"
fi
log_lines=$(wc -l < "$build/.ninja_log")

export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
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

awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$exe_bytes" -v j="$jobs" 'BEGIN {
  printf "boot executable: %d bytes (%d jobs)\ngenerate: %.1f s\nrebuild:  %.1f s\ntotal:    %.1f s\n",
         n, j, b - a, c - b, c - a }'
# The rebuild's build steps: the entries its ninja run added to the log.
tail -n +"$((log_lines + 1))" "$build/.ninja_log" | awk -v wall="$(awk -v b="$t1" -v c="$t2" 'BEGIN{print c-b}')" '
  !/^#/ && NF >= 4 {
    s = $1 / 1000; e = $2 / 1000; d = e - s; o = $4
    if (e > span) span = e
    if (o ~ /\/tav_generated_game_(part[0-9]+\.cpp|part[0-9]+\.opt|dispatch\.cpp|report\.txt)$/) { if (!tr++) sum["translation (in the build)"] += d; next }
    if (o ~ /\/tav_generated_game_(part[0-9]+|dispatch)\.cpp\.o$/) { k = "generated code compile"; gn++; if (d > gmax) gmax = d }
    else if (o ~ /\.a$/) { k = "archives" }
    else if (o ~ /(^|\/)tavrun$/) { k = "link" }
    else if (o ~ /\.o$/) { k = "runtime compile"; rn++ }
    else { k = "other" }
    sum[k] += d
  }
  END {
    sum["runtime compile"] += 0
    printf "rebuild split (job seconds):\n"
    for (k in sum) printf "  %-28s %7.1f s\n", k, sum[k]
    printf "  generated objects %d (longest %.1f s), runtime objects %d\n", gn, gmax, rn
    printf "  configure and tool overhead %.1f s (rebuild wall minus the build span %.1f s)\n", wall - span, span
  }'
if [ -s "$work/frame.png" ]; then
  echo "self-check: sources present; the rebuilt program played the disc ($work/frame.png)"
else
  echo "self-check: sources present; the rebuilt program played the disc (nothing on screen to capture)"
fi
