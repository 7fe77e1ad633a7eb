#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds over a
# scratch copy of its corpus. Any crash, leak or undefined behaviour fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQWATCH_FUZZ=ON -DQWATCH_GUI=OFF -DQWATCH_BENCH=OFF
for target in fuzz_parse_between fuzz_response_reader fuzz_cookie_jar fuzz_jpeg fuzz_question_text fuzz_questions_since fuzz_codepage; do
  [ -f "fuzz/$target.cpp" ] || continue
  cmake --build build-fuzz --target "$target"
  scratch=$(mktemp -d)
  [ -d "fuzz/corpus/$target" ] && cp -r "fuzz/corpus/$target/." "$scratch/"
  # A picture may cost 64 MiB beyond its own bytes; a single allocation past that is a finding.
  # (An RSS limit would count AddressSanitizer's own memory.)
  limits=()
  if [ "$target" = fuzz_jpeg ]; then limits=(-malloc_limit_mb=64); fi
  echo "== $target for ${seconds}s"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$target-" "$scratch" 2>&1 | tail -n 12
  rm -rf "$scratch"
done
