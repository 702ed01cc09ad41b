#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Every include of the runtime reaches its own floor or a lower one.
./tools/check_layers.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRUN_SANITIZE=ON -DTAVRUN_TESTS=ON
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
(cd build-test && ctest -j "$jobs" --output-on-failure "$@")

# The parsers of outside input again as real libFuzzer programs (clang with
# AddressSanitizer), each for a short bounded run.
if [ "$#" -eq 0 ] && command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRUN_FUZZ=ON -DTAVRUN_SANITIZE=ON -DTAVRUN_TESTS=ON >/dev/null
  fuzz_targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p')
  cmake --build build-fuzz -j "$jobs" --target $fuzz_targets
  (cd build-fuzz && ctest -j "$jobs" --output-on-failure -L fuzz)
fi
