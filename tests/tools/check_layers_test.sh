#!/usr/bin/env bash
# The layer check passes on the source tree, and fails on a small tree with
# an upward include (a core file including a devices header, also by a
# "../" that climbs into the devices folder and by an angle include), a
# sibling include on one floor, a flat header of a higher floor, and
# environment reads outside the two tables' files (a getenv in another
# file of runtime/config or of runtime/, in launcher/, environ named by a
# file that starts no program), naming each.
set -euo pipefail
src=$1
check=$src/tools/check_layers.sh
"$check" "$src"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tools" "$tmp/runtime/core" "$tmp/runtime/gpu" "$tmp/runtime/devices" \
  "$tmp/runtime/include/devices" "$tmp/runtime/include/gte" "$tmp/runtime/include/core" \
  "$tmp/runtime/config" "$tmp/runtime/platform" "$tmp/launcher"
cp "$src/tools/layers.txt" "$tmp/tools/"
touch "$tmp/runtime/include/devices/dma.h" "$tmp/runtime/include/gte/pgxp.h" \
  "$tmp/runtime/include/core/memory.h" "$tmp/runtime/include/psx_gte.h" "$tmp/runtime/include/psx_cpu.h"
touch "$tmp/runtime/devices/dma_internal.h"
printf '#include "core/memory.h"\n#include "psx_cpu.h"\n#include <core/memory.h>\n#include <vector>\n' \
  > "$tmp/runtime/devices/dma.cpp"
printf '#include "../devices/dma_internal.h"\n#include "../../runtime/include/core/memory.h"\n' \
  >> "$tmp/runtime/devices/dma.cpp"
printf 'extern char** environ;\nconst char* v = std::getenv("PSX_X");\n' > "$tmp/runtime/config/env_switches.cpp"
# The spawner hands the environment on.
printf 'extern char** environ;\nchar** envp = environ;\n' > "$tmp/runtime/platform/process.cpp"
mkdir -p "$tmp/launcher/platform"
printf 'const char* t = getenv("TMPDIR");\n' > "$tmp/launcher/platform/launcher_env.cpp"
printf 'std::string home = env_text("HOME");\n' > "$tmp/launcher/host.cpp"
"$check" "$tmp"

printf '#include "psx_cpu.h"\n#include "devices/dma.h"\n#include "../devices/dma_internal.h"\n' \
  > "$tmp/runtime/core/mmio.cpp"
printf '#include <devices/dma.h>\n#include "./../include/core/../devices/dma.h"\n' >> "$tmp/runtime/core/mmio.cpp"
printf '#include "gte/pgxp.h"\n#include "../include/psx_gte.h"\n' > "$tmp/runtime/gpu/gpu.cpp"
printf '#include "psx_gte.h"\n' > "$tmp/runtime/include/core/memory.h"
printf 'int a;\nconst char* p = std::getenv("PATH");\n' > "$tmp/runtime/devices/spu.cpp"
printf 'const char* t = getenv("TMPDIR");\nint on = secure_getenv ("PSX_Y") != nullptr;\n' >> "$tmp/launcher/host.cpp"
printf 'const char* v = std::getenv("PSX_Z");\n' > "$tmp/runtime/config/user_settings.cpp"
printf 'extern char** environ;\n' > "$tmp/runtime/core/env_walk.cpp"
printf 'for (char** e = environ; *e; ++e) {}\n' >> "$tmp/launcher/host.cpp"
if out=$("$check" "$tmp"); then
  echo "the check passed a tree with upward includes"
  exit 1
fi
echo "$out"
grep -q 'runtime/core/mmio.cpp:2: core (floor 3) includes "devices/dma.h" of devices (floor 5)' <<<"$out"
grep -q 'runtime/core/mmio.cpp:3: core (floor 3) includes "../devices/dma_internal.h" of devices (floor 5)' <<<"$out"
grep -q 'runtime/core/mmio.cpp:4: core (floor 3) includes <devices/dma.h> of devices (floor 5)' <<<"$out"
grep -q 'runtime/core/mmio.cpp:5: core (floor 3) includes "./../include/core/../devices/dma.h" of devices' <<<"$out"
grep -q 'runtime/gpu/gpu.cpp:1: gpu (floor 4) includes "gte/pgxp.h" of gte (floor 4)' <<<"$out"
grep -q 'runtime/gpu/gpu.cpp:2: gpu (floor 4) includes "../include/psx_gte.h" of gte (floor 4)' <<<"$out"
grep -q 'runtime/include/core/memory.h:1: core (floor 3) includes "psx_gte.h" of gte (floor 4)' <<<"$out"
grep -q "runtime/devices/spu.cpp:2: reads the environment outside the runtime's table" <<<"$out"
grep -q "runtime/config/user_settings.cpp:1: reads the environment outside the runtime's table" <<<"$out"
grep -q "runtime/core/env_walk.cpp:1: names environ outside the runtime's table" <<<"$out"
grep -q "launcher/host.cpp:2: reads the environment outside the launcher's table" <<<"$out"
grep -q "launcher/host.cpp:3: reads the environment outside the launcher's table" <<<"$out"
grep -q "launcher/host.cpp:4: names environ outside the launcher's table" <<<"$out"
[ "$(wc -l <<<"$out")" -eq 13 ]
