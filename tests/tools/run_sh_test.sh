#!/usr/bin/env bash
# ./run.sh on a fresh clone leaves the checkout as it was: the program runs
# with build/ as its working folder (its reports land there, and build/ is
# ignored), a relative path among its arguments is taken from the folder
# run.sh was started in, and "--help" prints run.sh's own usage at once:
# on the fresh clone with what a first build costs, building and
# installing nothing; with a current build/tavrun followed by the
# program's usage, without building and without the headless notice.
#
# The clone gets this build's program, BIOS, game.toml and demo disc in its
# build/ folder, and a cmake on the search path that only notes its calls:
# the build itself is the build system's business and writes into build/
# alone; what is checked here is what running leaves behind.
set -euo pipefail
src=$1
bin=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git -C "$src" rev-parse --git-dir >/dev/null
git clone -q --no-hardlinks "$src" "$tmp/clone"
clone=$tmp/clone

mkdir -p "$tmp/shim"
cat >"$tmp/shim/cmake" <<EOF
#!/usr/bin/env bash
echo "cmake \$*" >>"$tmp/cmake-calls"
EOF
chmod +x "$tmp/shim/cmake"

run() {
  (cd "$clone" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tmp/shim:$PATH" SDL_AUDIODRIVER=dummy \
     PSX_EXIT_AFTER_FRAMES=30 PSX_EXIT_SCREENSHOT= ./run.sh "$@")
}

# The fresh clone, no build/ at all: run.sh's usage and the first build's
# cost, and neither the package installer nor cmake is started (the
# installer is swapped for one that notes its calls, then put back).
cat >"$clone/scripts/install-deps.sh" <<EOF
#!/usr/bin/env bash
echo "install-deps" >>"$tmp/install-calls"
EOF
run --help >"$tmp/fresh-help.out" 2>"$tmp/fresh-help.err"
git -C "$clone" checkout -q -- scripts/install-deps.sh
grep -q '^usage: ./run.sh \[program options\] \[BIOS\]' "$tmp/fresh-help.out"
grep -q '^A first build compiles about [0-9]* steps: about [0-9]* minutes on [0-9]* cores' "$tmp/fresh-help.out"
if [ -e "$tmp/cmake-calls" ] || [ -e "$tmp/install-calls" ] || [ -e "$clone/build" ]; then
  echo "run.sh --help on a fresh clone built or installed:"
  cat "$tmp/cmake-calls" "$tmp/install-calls" 2>/dev/null || true
  exit 1
fi

mkdir -p "$clone/build/demo"
cp "$bin/tavrun" "$bin/game.toml" "$clone/build/"
cp -r "$bin/bios" "$clone/build/"
cp "$bin/demo/demo.cue" "$bin/demo/demo.bin" "$clone/build/demo/"
touch "$clone/build/build.ninja"

# Both usages, at once.
run --help >"$tmp/help.out" 2>"$tmp/help.err"
grep -q '^usage: ./run.sh \[program options\] \[BIOS\]' "$tmp/help.out"
grep -q '^usage: tavrun \[options\] \[BIOS\]' "$tmp/help.out"
if [ -e "$tmp/cmake-calls" ]; then
  echo "run.sh --help built although build/tavrun is current:"
  cat "$tmp/cmake-calls"
  exit 1
fi
if grep -q 'headless' "$tmp/help.err"; then
  echo "run.sh --help announced a headless run:"
  cat "$tmp/help.err"
  exit 1
fi

# A headless run from the checkout's root, its card folder given relative
# to it.
run --memcard-dir ../cards >"$tmp/run.out" 2>"$tmp/run.err" || {
  echo "run.sh failed:"
  tail -20 "$tmp/run.err"
  exit 1
}
grep -q 'run.sh: no display; running headless for 30 frames' "$tmp/run.err"
[ -s "$tmp/cmake-calls" ]                       # the build step was asked for
[ -f "$clone/build/psx_last_run_report.json" ]  # the reports went to build/
[ -f "$tmp/cards/card1.mcd" ]                   # resolved from where run.sh started
# A path or value option right before another option has no value: the
# next option is read as one, and no folder named after it appears.
run --window-title --memcard-dir --disc build/demo/demo.cue >"$tmp/novalue.out" 2>"$tmp/novalue.err" || {
  echo "run.sh with options lacking their values failed:"
  tail -20 "$tmp/novalue.err"
  exit 1
}
grep -q 'tavrun: ignoring --window-title without a value (--memcard-dir follows it)' "$tmp/novalue.err"
grep -q 'tavrun: ignoring --memcard-dir without a value (--disc follows it)' "$tmp/novalue.err"
if [ -n "$(find "$tmp" -name '--disc' -print -quit)" ]; then
  echo "run.sh made a folder named --disc:"
  find "$tmp" -name '--disc'
  exit 1
fi
status=$(git -C "$clone" status --porcelain)
if [ -n "$status" ]; then
  echo "run.sh left the checkout changed:"
  echo "$status"
  exit 1
fi
echo "clean"
