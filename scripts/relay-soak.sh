#!/usr/bin/env bash
# Relay soak: a real HandoffCoordinator follows its inbox on the relay emulator while
# COUNT fresh envelopes (default 10000) are written as the phone writes them, in bursts,
# with faults injected at random moments and the emulator restarted; at the end every
# fresh envelope must have reached onItemArrived exactly once, and no stale or reused one.
# Not a test: it is bounded in count and time (--time-limit-s, default an hour), stays on
# loopback, and prints a summary. Exit status 0 when every check held, 1 when one failed,
# 2 when it could not run.
#
#   scripts/relay-soak.sh [COUNT] [--seed N] [--restarts N] [--stale N] [--duplicates N] ...
#
# SOAK_PRESET picks the CMake preset to build with (ci by default; release works too).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${SOAK_PRESET:-ci}
build="build/$preset"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake --preset "$preset" "${launcher[@]}" -DVELLUMTIDE_BUILD_BENCH=OFF >/dev/null
fi
cmake --build --preset "$preset" -j"$(nproc)" --target vellumtide-relay-soak >/dev/null

# Time-stamped library log lines, so that a stall shows where it began.
export QT_MESSAGE_PATTERN=${QT_MESSAGE_PATTERN:-'%{time process} %{category}: %{message}'}
exec "$build/tools/vellumtide-relay-soak" "$@"
