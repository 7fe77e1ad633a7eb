#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test but the benchmarks.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup-debian.sh test
# Warnings and errors only: the configure step's notes run wider than a terminal.
cmake --log-level=WARNING -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQWATCH_TESTS=ON -DQWATCH_BENCH=ON
cmake --build build
ctest --test-dir build -LE bench --output-on-failure
