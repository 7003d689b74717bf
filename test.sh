#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh --test
# Every stage: sanitizer rebuild, fuzzing, soak, clang-tidy and the package, which a plain ctest
# leaves out.
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DRICEVITORE_WERROR=ON \
  -DRICEVITORE_CHECK_STAGES=ON -DRICEVITORE_PACKAGE_TEST=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >/dev/null
cmake --build build-tests -j"$(nproc)"

# The end-to-end test starts an X server (Xvfb) of its own.
cd build-tests
ctest --output-on-failure --timeout 600
