#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DRICEVITORE_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"

# The end-to-end test drives the real window on an X server of its own.
xvfb_pid=""
if [[ -z "${RICEVITORE_TEST_DISPLAY:-}" ]]; then
  for n in $(seq 91 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export RICEVITORE_TEST_DISPLAY=":$n"
    break
  done
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${RICEVITORE_TEST_DISPLAY#:} ]] && break; sleep 0.1; done
fi
trap '[[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

cd build
ctest --output-on-failure --timeout 600
