#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over every source file under src/, from the
# compile commands of BUILD_DIR (configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON). Any finding
# fails; status 77 (skipped) where clang-tidy is not installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: clang-tidy.sh BUILD_DIR}"
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -z "$runner" ]] || ! command -v clang-tidy >/dev/null; then
  echo "clang-tidy not installed: skipped"
  exit 77
fi
[[ -f "$build/compile_commands.json" ]] || { echo "no $build/compile_commands.json"; exit 1; }
# The generated moc files are Qt's, not ours.
"$runner" -quiet -p "$build" "^$root/src/.*\.cpp$"
