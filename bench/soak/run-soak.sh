#!/usr/bin/env bash
# Soak: 10000 poll cycles (or $1) in one process, twice: an optimised build for the resident
# memory figures, then a LeakSanitizer build whose exit fails on any leak.
set -euo pipefail
cd "$(dirname "$0")/../.."
cycles=${1:-10000}

cmake -S . -B build-soak -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQWATCH_GUI=OFF >/dev/null
cmake --build build-soak --target soak_poll -j2 >/dev/null
echo "== optimised build"
build-soak/bench/soak/soak_poll "$cycles"

cmake -S . -B build-soak-lsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQWATCH_GUI=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=leak -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=leak >/dev/null
cmake --build build-soak-lsan --target soak_poll -j2 >/dev/null
echo "== LeakSanitizer build"
LSAN_OPTIONS=exitcode=23 build-soak-lsan/bench/soak/soak_poll "$cycles"
echo "LeakSanitizer: no leaks"
