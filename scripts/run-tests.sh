#!/usr/bin/env bash
# Installs what the tests need, starts their services, builds, and runs every test:
# first the optimised build with warnings as errors, then the program's Debian package
# (checked by lintian, installed on this machine with apt-get, its firewall rules read by
# firewalld's and ufw's tools, and the program started once), then the library's
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# minute (FUZZ_SECONDS overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

source scripts/test-services.sh
vt_start_dbus
vt_start_avahi
vt_start_xvfb

jobs=$(nproc)

echo "== build (ci) =="
# The package installs under /usr.
cmake --preset ci -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build --preset ci -j "$jobs"
echo "== tests (ci) =="
ctest --preset ci -j "$jobs"

echo "== package =="
desktop-file-validate app/linux/vellumtide.desktop app/linux/vellumtide-autostart.desktop
appstreamcli validate --no-net app/linux/com.larkspindle.Vellumtide.metainfo.xml
rm -rf build/ci/package
cpack --config build/ci/CPackConfig.cmake -B build/ci/package
deb=$(ls build/ci/package/vellumtide_*.deb)
# Debian's own checker: no error and no warning. Its remaining notes (info level) are in
# packaging/README.md.
lintian --allow-root --fail-on error,warning --display-info "$deb"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "./$deb" >/dev/null
/usr/bin/Vellumtide --version
"${sudo_cmd[@]}" scripts/check-installed-firewall-rules.sh
tests/support/run-in-desktop.sh --wm --tray -- scripts/check-installed-program.sh /usr/bin/Vellumtide
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq vellumtide >/dev/null

echo "== build (asan) =="
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
echo "== tests (asan) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -L core -j "$jobs"

echo "== fuzzing =="
bash scripts/run-fuzzers.sh "${FUZZ_SECONDS:-60}"
