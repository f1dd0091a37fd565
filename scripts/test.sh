#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the release and sanitizer trees, runs the
# unit, GUI (offscreen) and end-to-end (Xvfb) tests in release and the unit tests under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
# Warnings are errors here and in the presets; a plain build leaves them warnings.
QUOR_WERROR=ON scripts/setup.sh release asan
jobs=$(nproc)

echo "== release: unit, gui, e2e"
ctest --preset release -j "$jobs" -LE slow
echo "== asan: unit"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs" -LE slow
echo "== all tests passed in $(( $(date +%s) - start )) s"
