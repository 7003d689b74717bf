#!/usr/bin/env bash
# Builds the decoder's libFuzzer target with clang (and AddressSanitizer) and runs it for a
# bounded time: scripts/fuzz-decoder.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRICEVITORE_FUZZ=ON -DRICEVITORE_CHECK_STAGES=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_decoder
mkdir -p "$build/corpus"
"$build/tests/fuzz_decoder" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$build/corpus" 2>&1 | tail -n 15
