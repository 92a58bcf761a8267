#!/usr/bin/env bash
# Starts the installed program once on the display run-in-desktop.sh provides (with a tray),
# waits until its tray icon is embedded in trayer's panel, then ends it with SIGTERM and
# expects exit status 0. Its folders are temporary; the relay stays off.
#   run-in-desktop.sh --wm --tray -- scripts/check-installed-program.sh /usr/bin/Vellumtide
set -uo pipefail
program=${1:-/usr/bin/Vellumtide}

home=$(mktemp -d /tmp/vellumtide-installed.XXXXXX)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_CONFIG_HOME/Vellumtide"
printf '[relay]\nwebApiKey=\ndatabaseUrl=http://127.0.0.1:9\n' >"$XDG_CONFIG_HOME/Vellumtide/Vellumtide.conf"

"$program" >"$home/log" 2>&1 &
pid=$!

icon_in_panel() {
  local id panel
  panel=$(xwininfo -root -tree | awk '/"panel"/ {print $1; exit}')
  [[ -n $panel ]] || return 1
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    # The icon window is embedded somewhere below trayer's "panel".
    xwininfo -tree -id "$panel" | grep -qi "$(printf '0x%x' "$id")" && return 0
  done
  return 1
}

deadline=$((SECONDS + 60))
until icon_in_panel; do
  if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "check-installed-program: no tray icon from $program" >&2
    cat "$home/log" >&2
    kill -9 "$pid" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done

kill -TERM "$pid"
wait "$pid"
status=$?
if ((status != 0)); then
  echo "check-installed-program: $program ended with status $status after SIGTERM" >&2
  cat "$home/log" >&2
  exit 1
fi
echo "check-installed-program: $program showed its tray icon and quit cleanly"
