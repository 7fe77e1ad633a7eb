#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program against the local demo site.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ ! -x build/app/qwatch ]; then
  echo "The window is not built yet; the core and its tests are (see ./test.sh)." >&2
  exit 1
fi
exec build/app/qwatch
