#!/usr/bin/env bash
# Floods a real local receiver (tools/receiver-probe) over loopback with hostile peers and
# measures, per attack, how long a phone's request from another address (127.0.0.2) takes
# and the receiver's peak memory. Not a test: it reports figures. Each attack is bounded
# (1,000 connections, a few seconds) and runs against a fresh receiver. The attacks come
# from scripts/flood_receiver.py; last, the reconnecting flood from 250 addresses runs again
# with compiled clients (tests/support/flood-client.cpp), hostile ones niced, the phone in a
# process of its own. FLOOD_ATTACKS picks the Python attacks (empty: none), FLOOD_PROCESSES,
# FLOOD_RATE and FLOOD_NICE shape the compiled flood.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/ci}
cmake --build "$build" --target vellumtide-receiver-probe vellumtide-flood-client >/dev/null
probe="$build/tools/receiver-probe/vellumtide-receiver-probe"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

attacks=(${FLOOD_ATTACKS-none silent silent-many-addresses slow-loris huge-heads large-claims
         reconnecting-many-addresses burst})
printf '%-22s %9s %8s %12s %12s %10s\n' attack hostile served phone-max phone-median peak-RSS
for attack in "${attacks[@]}"; do
  out=$(mktemp)
  "$probe" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do grep -q '^port ' "$out" && break; sleep 0.1; done
  port=$(sed -n 's/^port //p' "$out")
  result=$(timeout 120 python3 scripts/flood_receiver.py "$port" "$attack")
  peak=$(sed -n 's/^VmHWM: *//p' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" || true
  rm -f "$out"
  python3 - "$result" "$peak" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
ms = lambda v: "-" if v is None else "%.1f ms" % v
mixes = [k for k in ("photos", "texts", "burst16", "photos10") if k in r]
if mixes:
    for k in mixes:
        s = r[k]
        print("%-22s %9s %8s %12s %12s %10s" % (r["attack"] + " " + k,
              "%d/s" % r["hostile_connections_per_s"], "%d/%d" % (s["served"], s["tries"]),
              ms(s["max_ms"]), ms(s["median_ms"]), sys.argv[2]))
    sys.exit(0)
print("%-22s %9d %8s %12s %12s %10s" % (r["attack"], r["hostile_connections"],
      "%d/%d" % (r["phone_served"], r["phone_tries"]), ms(r["phone_max_ms"]),
      ms(r["phone_median_ms"]), sys.argv[2]))
PY
done

# The reconnecting flood from many addresses with compiled clients, each in a process of its
# own: the hostile ones at the lowest priority, so that the measured phone (127.0.0.2) is
# not starved by its own attackers on a small machine.
flood_client="$build/tests/vellumtide-flood-client"
hostile_processes=${FLOOD_PROCESSES:-2}
hostile_rate=${FLOOD_RATE:-4000} # new connections a second, all processes together
out=$(mktemp -d)
"$probe" >"$out/probe" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q '^port ' "$out/probe" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$out/probe")
hostile=()
for i in $(seq "$hostile_processes"); do
  # Standard input is a pipe held open by this script; closing it ends the flood.
  exec {feed}> >(nice -n "${FLOOD_NICE:-19}" "$flood_client" hostile "$port" $((1000 / hostile_processes)) 250 \
    $((hostile_rate / hostile_processes)) 600 >"$out/hostile$i")
  hostile+=("$feed")
done
for i in $(seq "$hostile_processes"); do
  until grep -q '^flooding' "$out/hostile$i" 2>/dev/null; do sleep 0.05; done
done
photos=$("$flood_client" phone "$port" photo 20 5000000)
texts=$("$flood_client" phone "$port" text 50 1200)
for feed in "${hostile[@]}"; do exec {feed}>&-; done
for i in $(seq "$hostile_processes"); do
  until grep -q '^opened' "$out/hostile$i" 2>/dev/null; do sleep 0.05; done
done
peak=$(sed -n 's/^VmHWM: *//p' "/proc/$pid/status")
kill "$pid"
wait "$pid" || true
opened=$(awk '/^opened/ { n += $2; if ($3 > s) s = $3 } END { printf "%d", n / s }' "$out"/hostile*)
rm -rf "$out"
for line in "$photos" "$texts"; do
  read -r kind served median longest <<<"$line"
  printf '%-22s %9s %8s %12s %12s %10s\n' "compiled-250 $kind" "$opened/s" "$served" \
    "$longest ms" "$median ms" "$peak"
done
