#!/usr/bin/env bash
# The layer check passes on the source tree, and fails on a small tree with
# an upward include (a core file including a devices header), a sibling
# include on one floor and a flat header of a higher floor, naming each.
set -euo pipefail
src=$1
check=$src/tools/check_layers.sh
"$check" "$src"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tools" "$tmp/runtime/core" "$tmp/runtime/gpu" "$tmp/runtime/devices" \
  "$tmp/runtime/include/devices" "$tmp/runtime/include/gte" "$tmp/runtime/include/core"
cp "$src/tools/layers.txt" "$tmp/tools/"
touch "$tmp/runtime/include/devices/dma.h" "$tmp/runtime/include/gte/pgxp.h" \
  "$tmp/runtime/include/core/memory.h" "$tmp/runtime/include/psx_gte.h" "$tmp/runtime/include/psx_cpu.h"
printf '#include "core/memory.h"\n#include "psx_cpu.h"\n' > "$tmp/runtime/devices/dma.cpp"
"$check" "$tmp"

printf '#include "psx_cpu.h"\n#include "devices/dma.h"\n' > "$tmp/runtime/core/mmio.cpp"
printf '#include "gte/pgxp.h"\n' > "$tmp/runtime/gpu/gpu.cpp"
printf '#include "psx_gte.h"\n' > "$tmp/runtime/include/core/memory.h"
if out=$("$check" "$tmp"); then
  echo "the check passed a tree with upward includes"
  exit 1
fi
echo "$out"
grep -q 'runtime/core/mmio.cpp:2: core (floor 3) includes "devices/dma.h" of devices (floor 5)' <<<"$out"
grep -q 'runtime/gpu/gpu.cpp:1: gpu (floor 4) includes "gte/pgxp.h" of gte (floor 4)' <<<"$out"
grep -q 'runtime/include/core/memory.h:1: core (floor 3) includes "psx_gte.h" of gte (floor 4)' <<<"$out"
[ "$(wc -l <<<"$out")" -eq 3 ]
