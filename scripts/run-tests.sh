#!/usr/bin/env bash
# Installs what the tests need, starts their services, builds, and runs every test:
# first the optimised build with warnings as errors, then the library's tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a minute
# (FUZZ_SECONDS overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

source scripts/test-services.sh
vt_start_dbus
vt_start_avahi
vt_start_xvfb

jobs=$(nproc)

echo "== build (ci) =="
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
echo "== tests (ci) =="
ctest --preset ci -j "$jobs"

echo "== build (asan) =="
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
echo "== tests (asan) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -L core -j "$jobs"

echo "== fuzzing =="
bash scripts/run-fuzzers.sh "${FUZZ_SECONDS:-60}"
