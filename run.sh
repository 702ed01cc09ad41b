#!/usr/bin/env bash
# Installs what is missing, builds the Release program and runs it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRUN_TESTS=OFF >/dev/null
cmake --build build --target tavrun
exec ./build/tavrun "$@"
