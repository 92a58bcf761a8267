#!/usr/bin/env bash
# Installs what Vellumtide needs, builds it, and runs the tray program.
#
# On a machine without a display (neither DISPLAY nor WAYLAND_DISPLAY set) the program
# runs on a virtual X display (Xvfb) with a window manager (openbox) and a tray (trayer);
# the script says how to send it a handoff with the phone simulator and how to look at
# the screen, and stops all of it when the program ends (quit, Ctrl-C or SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what is run here; the tests and benchmarks have their own scripts.
targets=(vellumtide-phone)
if ninja -C build/release -t query Vellumtide >/dev/null 2>&1; then
  targets+=(Vellumtide)
fi
cmake --build --preset release -j "$(nproc)" --target "${targets[@]}"

app=build/release/app/Vellumtide
phone=build/release/tools/vellumtide-phone
if [[ ! -x $app ]]; then
  cat <<TXT
Built the library and the phone simulator ($phone).
The tray program is not part of the build yet, so there is nothing to launch.
Run the tests with: bash scripts/run-tests.sh
TXT
  exit 0
fi

# The corner card and the background clipboard need X11 (XWayland under Wayland).
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$app" "$@"
fi

# No display: a virtual one. The service helpers stop everything they and this script
# start, by process id, when the script exits.
source scripts/test-services.sh
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
tray_ready() { xwininfo -root -tree | grep -q '"panel"'; }
vt_start_xvfb
openbox >"$VT_SERVICE_DIR/openbox.log" 2>&1 &
VT_SERVICE_PIDS+=("$!")
vt_wait_for 10 wm_ready || { echo "openbox did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 24 \
  >"$VT_SERVICE_DIR/trayer.log" 2>&1 &
VT_SERVICE_PIDS+=("$!")
vt_wait_for 10 tray_ready || { echo "trayer did not start" >&2; exit 1; }

# The phone simulator finds the program through avahi-daemon (kept on loopback when this
# script starts it); without one it needs the port.
discovery=yes
if ! { vt_start_dbus && vt_start_avahi; } 2>"$VT_SERVICE_DIR/avahi.log"; then
  discovery=no
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
shots=${TMPDIR:-/tmp}
route=""
if [[ $discovery == no ]]; then
  route=' --host 127.0.0.1 --port PORT'
fi

"$app" "$@" &
app_pid=$!
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}
# A program started in the background of a script ignores Ctrl-C; it is stopped here.
trap 'stop_app; exit 130' INT
trap 'stop_app; exit 143' TERM HUP

# The popover opens by itself under the tray icon; the "Pair Phone" button sits at the right
# end of its status row, 72 below its top.
popover_origin() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    if xwininfo -id "$id" | grep -q 'Width: 340' && xwininfo -id "$id" | grep -q 'Height: 480'; then
      xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'
      return 0
    fi
  done
  return 1
}
pair_click="X Y click 1   # X Y: the \"Pair Phone\" button, as a screenshot shows it"
if vt_wait_for 30 popover_origin; then
  read -r px py < <(popover_origin)
  pair_click="$((px + 277)) $((py + 72)) click 1   # the \"Pair Phone\" button"
fi

cat <<TXT

Vellumtide runs on the virtual display $DISPLAY (1280x800, with openbox and a tray);
nothing of it shows on your screen. In another terminal, in $(pwd):

  Look at the screen (open the PNG with any image viewer):
    DISPLAY=$DISPLAY import -window root $shots/vellumtide-screen.png

  Pair the phone simulator, from the pairing file the program keeps:
    $phone pair --json $data_home/Vellumtide/pairing.json --name "My Phone"$route
  or as the phone does, from a screenshot of the QR page (the popover is open at the start;
  clicking the tray icon at the top right opens and closes it):
    DISPLAY=$DISPLAY xdotool mousemove $pair_click
    DISPLAY=$DISPLAY import -window root $shots/vellumtide-pairing.png
    $phone pair --qr $shots/vellumtide-pairing.png$route

  Send a sample handoff, then take a screenshot to see its card:
    $phone send text --text "Hello from the phone"$route
    $phone send screenshot --file $shots/vellumtide-screen.png$route
    DISPLAY=$DISPLAY xclip -o -selection clipboard   # what arrived on the clipboard

TXT
if [[ $discovery == no ]]; then
  cat <<TXT
  avahi-daemon is not available here ($(tail -n1 "$VT_SERVICE_DIR/avahi.log" 2>/dev/null)),
  so the simulator cannot find the program by itself: replace PORT with the port in the
  program's line "listening on port PORT" below.

TXT
fi
echo "Ctrl-C here (or Quit in the popover) stops the program and the virtual display."
echo

status=0
wait "$app_pid" || status=$?
exit "$status"
