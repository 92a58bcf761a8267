#!/usr/bin/env bash
# Takes the README's picture of the Preferences window: starts the built program with
# folders of its own on a private virtual display, presses the popover's gear through the
# accessibility bus and photographs the window once its connection check has answered.
#   bash scripts/screenshot-preferences.sh [PROGRAM] [OUTPUT]
# (defaults build/ci/app/Vellumtide and docs/preferences.png; the program must be built).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/ci/app/Vellumtide}")
output=$(realpath -m "${2:-$here/docs/preferences.png}")

if [[ -z ${VT_IN_DESKTOP:-} ]]; then
  VT_IN_DESKTOP=1 exec "$here/tests/support/run-in-desktop.sh" --wm --tray --a11y -- \
    bash "$0" "$program" "$output"
fi

home=$(mktemp -d /tmp/vellumtide-shot.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/config/Vellumtide"
printf '[network]\nlisteningPort=53317\n' >"$home/config/Vellumtide/Vellumtide.conf"
XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  "$program" >"$home/log" 2>&1 &
pid=$!

driver="$here/tests/support/atspi-driver.py"
# The popover opens by itself once the program runs; its gear appears on the bus then.
until /usr/bin/python3 "$driver" act "$pid" "push button" "Preferences…" >/dev/null 2>&1; do
  kill -0 "$pid" || { cat "$home/log"; exit 1; }
  sleep 0.5
done
window=$(xdotool search --sync --onlyvisible --name '^Vellumtide Preferences$' | head -n 1)
until /usr/bin/python3 "$driver" tree "$pid" | grep -q 'Receiver: listening'; do
  sleep 0.5
done
# Without a focused field the picture shows no blinking caret.
xdotool windowactivate --sync "$window" key --window "$window" Tab
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "$output"
