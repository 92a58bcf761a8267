#!/usr/bin/env bash
# The whole program under a long soak: the built program on a private virtual display with
# a window manager, a tray and an accessibility bus, paired with the phone simulator and fed
# every kind over the local network and the relay emulator, with images from 100 KB to
# 30 MB, cards shown and closed, the popover opened and closed, the relay faulted and
# restarted and the pairing rotated now and then. Not a test: it checks and reports at the
# end (scripts/soak_driver.py says what), stays on loopback and stops by itself.
#
#   scripts/soak.sh [--fast | --minutes N] [--seed N]
#
# --fast runs for 3 minutes; the default is an hour. Exit status 0 when every check held,
# 1 when one failed, 2 when it could not run. SOAK_PRESET picks the build (ci by default).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${SOAK_PRESET:-ci}
build="build/$preset"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake --preset "$preset" "${launcher[@]}" >/dev/null
fi
cmake --build --preset "$preset" -j"$(nproc)" \
  --target Vellumtide vellumtide-phone vellumtide-relay-emulator >/dev/null

exec tests/support/run-in-desktop.sh --wm --tray --a11y -- \
  /usr/bin/python3 scripts/soak_driver.py --build "$build" "$@"
