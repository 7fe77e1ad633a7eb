#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test but the benchmarks.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build -LE bench --output-on-failure
