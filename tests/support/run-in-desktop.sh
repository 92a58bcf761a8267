#!/usr/bin/env bash
# Runs a command on a private virtual X display, optionally with a window manager (openbox),
# a system tray (trayer), a session D-Bus of its own and an accessibility bus (on that
# session bus, at-spi2's bus launcher, a screen reader's view of the programs on the
# display), and stops all of them, by process id, when the command ends.
#   run-in-desktop.sh [--wm] [--tray] [--bus] [--a11y] -- command [args...]
# The command's exit status is returned. Each piece is waited for by an event (the display
# answers, the manager announces itself, the tray's window exists), never by a fixed sleep.
set -uo pipefail

want_wm=0
want_tray=0
want_bus=0
want_a11y=0
while (($#)); do
  case $1 in
    --wm) want_wm=1 ;;
    --tray) want_tray=1 ;;
    --bus) want_bus=1 ;;
    --a11y) want_a11y=1; want_bus=1 ;;
    --) shift; break ;;
    *) echo "run-in-desktop: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
(($#)) || { echo "run-in-desktop: no command" >&2; exit 2; }

work=$(mktemp -d /tmp/vellumtide-desktop.XXXXXX)
pids=()
groups=()
cleanup() {
  local pid
  # The session bus and whatever it started (the accessibility bus launcher, its bus and
  # registry) share one process group.
  for pid in "${groups[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

wait_for() { # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.05
  done
}

# Clients reach a display through its abstract socket first. A server whose lock file has
# gone (removed by another program) leaves its number looking free, and the new server then
# shares the number without that socket: clients would reach the other server. Such a
# display is given up for the next free one.
owns_abstract_socket() { # pid, display number
  local inode
  inode=$(awk -v name="@/tmp/.X11-unix/X$2" '$8 == name { print $7; exit }' /proc/net/unix)
  [[ -n $inode ]] && ls -l "/proc/$1/fd" 2>/dev/null | grep -qF "socket:[$inode]"
}
for attempt in 1 2 3 4 5; do
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  pids+=("$xvfb")
  wait_for 20 test -s "$work/display" || { echo "run-in-desktop: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  number=$(head -n1 "$work/display")
  export DISPLAY=":$number"
  wait_for 20 xdpyinfo || { echo "run-in-desktop: display $DISPLAY does not answer" >&2; exit 1; }
  if owns_abstract_socket "$xvfb" "$number"; then break; fi
  echo "run-in-desktop: display $DISPLAY is also served by another X server; trying another" >&2
  # Kept running (and in pids) until the end, so that its number is not offered again.
  ((attempt < 5)) || { echo "run-in-desktop: no display of our own" >&2; exit 1; }
done

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
if ((want_wm)); then
  # An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window once it runs.
  # One that ended before that (it could not open the display) is started again.
  for attempt in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    pids+=("$wm")
    deadline=$((SECONDS + 20))
    until wm_running || ! kill -0 "$wm" 2>/dev/null || ((SECONDS >= deadline)); do sleep 0.05; done
    if wm_running; then break; fi
    echo "run-in-desktop: openbox did not start on $DISPLAY (attempt $attempt)" >&2
    cat "$work/openbox.log" >&2
    kill -0 "$xvfb" 2>/dev/null || { echo "run-in-desktop: Xvfb has ended" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    ((attempt < 3)) || exit 1
    kill "$wm" 2>/dev/null || true
  done
fi

if ((want_tray)); then
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
  pids+=("$!")
  # trayer maps its "panel" window once it has taken the tray selection.
  wait_for 20 sh -c 'xwininfo -root -tree | grep -q "\"panel\""' ||
    { echo "run-in-desktop: trayer did not start" >&2; cat "$work/trayer.log" >&2; exit 1; }
fi

if ((want_bus)); then
  # A private session bus, in a process group of its own so that the services it starts
  # on demand end with it.
  setsid dbus-daemon --session --nofork --print-address=3 3>"$work/session-bus" \
    >"$work/session-bus.log" 2>&1 &
  groups+=("$!")
  pids+=("$!")
  wait_for 20 test -s "$work/session-bus" ||
    { echo "run-in-desktop: the session bus did not start" >&2; cat "$work/session-bus.log" >&2; exit 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session-bus")
  export DBUS_SESSION_BUS_ADDRESS
fi

if ((want_a11y)); then
  # What a screen reader does when it starts: it says so on the session bus, which also
  # starts the accessibility bus; toolkits then expose their widgets there.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status \
    string:ScreenReaderEnabled variant:boolean:true >/dev/null ||
    { echo "run-in-desktop: no accessibility bus (at-spi2-core)" >&2; exit 1; }
  wait_for 20 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress ||
    { echo "run-in-desktop: the accessibility bus does not answer" >&2; exit 1; }
fi

"$@" &
child=$!
wait "$child"
exit $?
