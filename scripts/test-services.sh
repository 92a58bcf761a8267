# Sourced by the test scripts: starts the services that tests talk to and stops them,
# by process id, when the sourcing shell exits. Traffic stays on loopback.

VT_SERVICE_PIDS=()
VT_SERVICE_DIR=$(mktemp -d /tmp/vellumtide-services.XXXXXX)

vt_stop_services() {
  local pid
  # Tests may restart avahi-daemon, so it is stopped through its own pid file.
  if [[ -n ${VT_AVAHI_CONF:-} ]]; then avahi-daemon --kill 2>/dev/null || true; fi
  for pid in "${VT_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${VT_SERVICE_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$VT_SERVICE_DIR"
}
trap vt_stop_services EXIT

vt_wait_for() { # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.1
  done
}

vt_start_dbus() {
  if [[ -S /run/dbus/system_bus_socket ]] && dbus-send --system --print-reply \
      --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    return 0 # a system bus already runs here
  fi
  mkdir -p /run/dbus
  rm -f /run/dbus/pid /run/dbus/system_bus_socket
  local pid
  pid=$(dbus-daemon --system --fork --print-pid)
  VT_SERVICE_PIDS+=("$pid")
  vt_wait_for 10 test -S /run/dbus/system_bus_socket || { echo "system D-Bus did not start" >&2; return 1; }
}

vt_start_avahi() {
  if avahi-daemon --check 2>/dev/null; then
    echo "note: using the avahi-daemon that already runs; tests that restart it need VT_AVAHI_CONF" >&2
    return 0
  fi
  export VT_AVAHI_HOST="vellumtide-test-$$"
  cat >"$VT_SERVICE_DIR/avahi-daemon.conf" <<CONF
[server]
host-name=$VT_AVAHI_HOST
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
CONF
  # Tests that restart the daemon find its configuration here.
  export VT_AVAHI_CONF="$VT_SERVICE_DIR/avahi-daemon.conf"
  avahi-daemon -D -f "$VT_AVAHI_CONF" --no-rlimits
  vt_wait_for 20 avahi-resolve -4 -n "$VT_AVAHI_HOST.local" || { echo "avahi-daemon did not come up" >&2; return 1; }
}

vt_start_xvfb() {
  mkdir -p "$VT_SERVICE_DIR/runtime"
  chmod 700 "$VT_SERVICE_DIR/runtime"
  export XDG_RUNTIME_DIR="$VT_SERVICE_DIR/runtime"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$VT_SERVICE_DIR/display" 2>"$VT_SERVICE_DIR/xvfb.log" &
  VT_SERVICE_PIDS+=("$!")
  vt_wait_for 10 test -s "$VT_SERVICE_DIR/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$VT_SERVICE_DIR/display")"
  vt_wait_for 10 xdpyinfo -display "$DISPLAY" || { echo "Xvfb does not answer" >&2; return 1; }
  export QT_QPA_PLATFORM=xcb
}
