#!/usr/bin/env bash
# Runs a command in a headless Wayland session with XWayland: sway, KWin (its virtual
# backend) or mutter (headless, GNOME's compositor), with a Wayland terminal holding the
# keyboard focus, and stops all of them, by process id, when the command ends.
#   run-in-wayland.sh sway|kwin|mutter -- command [args...]
# The command gets WAYLAND_DISPLAY, DISPLAY (XWayland), XDG_RUNTIME_DIR, a session bus of
# its own (which lets root in) and VELLUMTIDE_COMPOSITOR; under sway also SWAYSOCK, under
# mutter XAUTHORITY; VELLUMTIDE_TERMINAL_FOCUSED names a script that ends with status 0 while
# the terminal holds the keyboard. Its exit status is returned.
#
# The session runs in private mount, network and process namespaces: a fresh /tmp keeps
# XWayland's lock files and sockets (and the abstract X and D-Bus sockets, which belong to
# the network namespace) away from other X servers, and the namespace's end takes whatever
# a piece left behind. Needs root, or sudo without a password. sway refuses to run as root;
# it runs as the unprivileged user that scripts/install-deps.sh creates.
# Every piece is waited for by an event (a socket appears, the display answers, the
# clipboard answers), with generous limits, never by a fixed sleep.
set -uo pipefail

session_user=vellumtide-wayland
compositor=${1:-}
shift || true
[[ ${1:-} == -- ]] && shift
case $compositor in
  sway | kwin | mutter) ;;
  *) echo "run-in-wayland: the compositor is sway, kwin or mutter" >&2; exit 2 ;;
esac
(($#)) || { echo "run-in-wayland: no command" >&2; exit 2; }

if [[ ${VELLUMTIDE_WAYLAND_NAMESPACE:-} != "$compositor" ]]; then
  launcher=()
  if [[ $(id -u) -ne 0 ]]; then launcher=(sudo -n --preserve-env); fi
  exec "${launcher[@]}" env VELLUMTIDE_WAYLAND_NAMESPACE="$compositor" \
    unshare --mount --net --pid --fork --mount-proc --propagation private \
    "$0" "$compositor" -- "$@"
fi

# Inside the namespaces from here on.
# What the command needs from the outer /tmp (a build tree cloned there, say) comes back
# through bind mounts of its top-level folders: the working folder's and those of the
# command's absolute paths. The outer /tmp stays reachable through a descriptor opened
# before the new one covers it (mount must not resolve the path itself).
exec {outer_tmp}</tmp || exit 1
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
for path in "$PWD" "$@"; do
  [[ $path == /tmp/?* ]] || continue
  top=${path#/tmp/}
  top=${top%%/*}
  outer=/proc/self/fd/$outer_tmp/$top
  if [[ -d $outer && ! -e /tmp/$top ]]; then
    mkdir "/tmp/$top" && mount --no-canonicalize --bind "$outer" "/tmp/$top" || exit 1
  fi
done
exec {outer_tmp}<&-
# KWin expects the X socket folder; wlroots and mutter make it themselves.
mkdir -m 1777 /tmp/.X11-unix
mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus || exit 1
# mutter asks logind for a seat when it finds systemd; headless it needs none.
if [[ -d /run/systemd ]]; then mount -t tmpfs tmpfs /run/systemd || exit 1; fi
ip link set lo up || exit 1

work=$(mktemp -d /tmp/wayland.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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

fail() {
  echo "run-in-wayland ($compositor): $*" >&2
  for log in "$work"/*.log; do
    [[ -s $log ]] || continue
    echo "--- $(basename "$log") (last lines)" >&2
    tail -n 30 "$log" >&2
  done
  exit 1
}

# sway runs as the unprivileged user; KWin and mutter as the caller.
as_session=()
if [[ $compositor == sway ]]; then
  id "$session_user" >/dev/null 2>&1 || fail "no user $session_user (run scripts/install-deps.sh)"
  as_session=(runuser -u "$session_user" --)
fi
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME="$work/home"
mkdir "$HOME"
if ((${#as_session[@]})); then chown "$session_user": "$XDG_RUNTIME_DIR" "$HOME"; fi
export VELLUMTIDE_COMPOSITOR=$compositor
unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY XAUTHORITY SWAYSOCK DBUS_SESSION_BUS_ADDRESS

# The session bus; its address is written once it listens. A bus of another user lets in
# only that user: the command and the programs it starts, which run as root, are let in too.
cat >"$work/session-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default">
    <allow user="root"/>
  </policy>
</busconfig>
CONF
chmod 644 "$work/session-bus.conf"
"${as_session[@]}" dbus-daemon --config-file="$work/session-bus.conf" --nofork --nopidfile \
  --print-address=3 3>"$work/bus-address" 2>"$work/dbus.log" &
pids+=($!)
wait_for 30 test -s "$work/bus-address" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")

socket=wayland-vellumtide
case $compositor in
  sway)
    cat >"$work/sway.conf" <<'EOF'
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland enable
bar {
    tray_output *
}
EOF
    "${as_session[@]}" env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_HEADLESS_OUTPUTS=1 WLR_RENDERER=pixman sway -c "$work/sway.conf" \
      >"$work/compositor.log" 2>&1 &
    pids+=($!)
    # wlroots names its socket itself.
    first_socket() {
      local path
      for path in "$XDG_RUNTIME_DIR"/wayland-*; do
        [[ -S $path ]] && { basename "$path"; return 0; }
      done
      return 1
    }
    wait_for 60 first_socket || fail "sway did not open its socket"
    socket=$(first_socket)
    wait_for 60 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" || fail "sway's IPC socket is missing"
    SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n1)
    export SWAYSOCK
    ;;
  kwin)
    # The installed binary carries a file capability outside these machines' bounding set,
    # so its exec fails; a copy carries none.
    cp /usr/bin/kwin_wayland "$work/kwin_wayland"
    # Scripts' print() goes to the log only with this category on.
    QT_LOGGING_RULES="kwin_scripting.debug=true" KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
      QT_QPA_PLATFORM= "$work/kwin_wayland" --virtual \
      --xwayland --socket "$socket" --width 1280 --height 800 --no-lockscreen \
      >"$work/compositor.log" 2>&1 &
    pids+=($!)
    wait_for 60 test -S "$XDG_RUNTIME_DIR/$socket" || fail "KWin did not open its socket"
    ;;
  mutter)
    mutter --headless --wayland --wayland-display="$socket" --virtual-monitor 1280x800 \
      >"$work/compositor.log" 2>&1 &
    pids+=($!)
    wait_for 60 test -S "$XDG_RUNTIME_DIR/$socket" || fail "mutter did not open its socket"
    ;;
esac
compositor_pid=${pids[-1]}
export WAYLAND_DISPLAY=$socket

# XWayland: the compositor chooses the display number; in the fresh /tmp only its own
# socket is there. It may start late on a loaded machine.
x_socket() { compgen -G "/tmp/.X11-unix/X*" | head -n1; }
wait_for 120 x_socket || fail "no XWayland socket"
export DISPLAY=":$(x_socket | sed 's|.*/X||')"
if [[ $compositor == mutter ]]; then
  wait_for 120 compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" || fail "no XWayland authority"
  XAUTHORITY=$(compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" | head -n1)
  export XAUTHORITY
fi
if [[ $compositor == sway ]]; then
  # XWayland of a compositor that runs as another user lets only that user in.
  wait_for 120 "${as_session[@]}" env DISPLAY="$DISPLAY" xhost "+si:localuser:$(id -un)" ||
    fail "XWayland on $DISPLAY does not answer"
fi
wait_for 120 xdpyinfo || fail "XWayland on $DISPLAY does not answer"

if [[ $compositor == mutter ]]; then
  # The headless seat has no keyboard, and a Wayland program reading the clipboard needs
  # one: a remote-desktop session gives the seat one for as long as it lasts.
  /usr/bin/python3 - >"$work/remote-desktop.log" 2>&1 <<'EOF' &
import signal
import dbus
bus = dbus.SessionBus()
name = "org.gnome.Mutter.RemoteDesktop"
desktop = bus.get_object(name, "/org/gnome/Mutter/RemoteDesktop")
path = desktop.CreateSession(dbus_interface=name)
session = bus.get_object(name, path)
session.Start(dbus_interface=name + ".Session")
shift = 0xFFE1
session.NotifyKeyboardKeysym(shift, True, dbus_interface=name + ".Session")
session.NotifyKeyboardKeysym(shift, False, dbus_interface=name + ".Session")
print("keyboard ready", flush=True)
# The session lasts as long as this connection.
signal.pause()
EOF
  pids+=($!)
  wait_for 60 grep -q "keyboard ready" "$work/remote-desktop.log" || fail "no remote-desktop keyboard"
fi

# A Wayland program holding the focus: what the user types in while handoffs arrive.
"${as_session[@]}" env WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  HOME="$HOME" weston-terminal --shell=/bin/sh >"$work/terminal.log" 2>&1 &
pids+=($!)
terminal_pid=$!
# Whether the terminal has the keyboard, as a script the command may run as well
# ($VELLUMTIDE_TERMINAL_FOCUSED, status 0 when it has): a handoff must not take it away.
focused_probe="$work/terminal-focused"
case $compositor in
  sway)
    cat >"$focused_probe" <<'EOF'
#!/bin/sh
swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("focused"):
        return "weston" in (node.get("app_id") or "")
    return any(walk(child) for child in node.get("nodes", []) + node.get("floating_nodes", []))
sys.exit(0 if walk(json.load(sys.stdin)) else 1)'
EOF
    ;;
  kwin)
    # A KWin script names the active window in KWin's log, after a mark of this asking.
    cat >"$focused_probe" <<EOF
#!/bin/sh
mark=\$(date +%s%N)
/usr/bin/python3 - "$work" "\$mark" <<'SCRIPT' || exit 1
import sys
import dbus
script = "%s/active-window-%s.js" % (sys.argv[1], sys.argv[2])
with open(script, "w") as out:
    out.write('print("vellumtide-active %s " + (workspace.activeClient ? '
              'workspace.activeClient.resourceClass : "none"));\\n' % sys.argv[2])
bus = dbus.SessionBus()
scripting = dbus.Interface(bus.get_object("org.kde.KWin", "/Scripting"), "org.kde.kwin.Scripting")
name = "vellumtide-active-" + sys.argv[2]
number = scripting.loadScript(script, name, signature="ss")
dbus.Interface(bus.get_object("org.kde.KWin", "/%d" % number), "org.kde.kwin.Script").run()
scripting.unloadScript(name)
SCRIPT
grep -q "vellumtide-active \$mark .*weston" "$work/compositor.log"
EOF
    ;;
  *)
    # Reading the clipboard answers (even "nothing is copied") once a window has the
    # focus; without one it hangs.
    cat >"$focused_probe" <<EOF
#!/bin/sh
kill -0 $terminal_pid || exit 1
timeout 5 wl-paste --list-types >/dev/null 2>&1
[ \$? -ne 124 ] && kill -0 $terminal_pid
EOF
    ;;
esac
chmod 755 "$focused_probe"
export VELLUMTIDE_TERMINAL_FOCUSED=$focused_probe
wait_for 120 "$focused_probe" || fail "the terminal did not get the focus"
kill -0 "$compositor_pid" 2>/dev/null || fail "the compositor ended"

"$@"
status=$?
exit "$status"
