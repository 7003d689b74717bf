#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-sanitize
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DRICEVITORE_SANITIZE=ON \
  -DRICEVITORE_CHECK_STAGES=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
# Qt and fontconfig keep caches for the life of the process; leaks are not what this run is for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Everything runs several times slower here, and Qt's own watchdog (five minutes) ended a broker
# test that was merely slow on a loaded machine; ctest's limits still bound each test.
export QTEST_FUNCTION_TIMEOUT=1500000
cd "$build"
ctest --output-on-failure --timeout 600 2>&1 | tail -n 25
