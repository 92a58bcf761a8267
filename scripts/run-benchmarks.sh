#!/usr/bin/env bash
# Installs what the benchmarks need, builds them in release mode, runs every scenario and
# its reference in this one run, and prints one table: our figure, the reference's, and
# the ratio, each figure the median of repeated runs with its range. The same table, with
# where the time goes and the machine's facts, is written to build/release/bench-results.md.
# bench/README.md explains the scenarios and references.
#
# Knobs (environment):
#   BENCH_PROCESSES      fresh processes per target and size in scenario 1 (default 5)
#   BENCH_WARMUPS        handoffs after the first that are not counted (default 1)
#   BENCH_WARM_RUNS      counted steady-state handoffs per process (default 3)
#   BENCH_SIZES          image sizes in bytes (default "1000000 10000000 50000000")
#   BENCH_TMPFS          1: also run scenario 1 with the cache folder in /dev/shm (default 1)
#   BENCH_REFERENCE_HUGE_PAGES  1: the reference's buffer is advised as huge pages (default 1)
#   BENCH_AB_REQUESTS    requests per ab run in scenario 4 (default 20000)
#   BENCH_AB_RUNS        ab runs per server (default 5)
#   BENCH_IDLE_SECONDS   idle window of scenario 6 (default 60)
#   BENCH_IDLE_REPEAT    idle processes per subject, run side by side (default 3)
#   BENCH_RELAY_COUNT    relay handoffs per process in scenario 5 (default 1000)
#   BENCH_RELAY_RUNS     processes per relay subject in scenario 5 (default 3)
#   BENCH_POPOVER_RUNS   processes of scenario 7, the popover with 15 large photos (default 5)
#   BENCH_CLIPBOARD_RUNS processes of scenario 8, pasting a 12 MP JPEG as image/png, three
#                        pastes each (default 3)
#   BENCH_ARRIVAL_RUNS   processes of scenario 9, arrival to card for a text and a 12 MP photo
#                        (default 5)
#   BENCH_PROGRAM_IDLE_SECONDS  idle window of scenario 10, the whole program in a desktop with
#                        a tray against a tray icon alone (default: BENCH_IDLE_SECONDS)
#   BENCH_STARTUP_RUNS   starts of the whole program per case in scenario 11, fresh and with a
#                        pairing and 15 cached photos (default 5)
#   BENCH_DIAGNOSTICS    1: also run the library's parts without the coordinator ("pipeline",
#                        "receiver") as extra rows (default 1)
#   BENCH_OCR            1: also measure text recognition (bench_ocr: cost, and accuracy per kind
#                        on the set of scripts/make-ocr-set.py, before and after); "only": that
#                        alone (default 1)
#
# The coordinator copies every handoff to the clipboard, so the script runs its own Xvfb
# display for the run and stops it, by its process id, at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

processes=${BENCH_PROCESSES:-5}
warmups=${BENCH_WARMUPS:-1}
warm_runs=${BENCH_WARM_RUNS:-3}
sizes=${BENCH_SIZES:-"1000000 10000000 50000000"}
use_tmpfs=${BENCH_TMPFS:-1}
reference_huge_pages=${BENCH_REFERENCE_HUGE_PAGES:-1}
ab_requests=${BENCH_AB_REQUESTS:-20000}
ab_runs=${BENCH_AB_RUNS:-5}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
idle_repeat=${BENCH_IDLE_REPEAT:-3}
relay_count=${BENCH_RELAY_COUNT:-1000}
relay_runs=${BENCH_RELAY_RUNS:-3}
diagnostics=${BENCH_DIAGNOSTICS:-1}
popover_runs=${BENCH_POPOVER_RUNS:-5}
ocr=${BENCH_OCR:-1}
clipboard_runs=${BENCH_CLIPBOARD_RUNS:-3}
arrival_runs=${BENCH_ARRIVAL_RUNS:-5}
program_idle_seconds=${BENCH_PROGRAM_IDLE_SECONDS:-$idle_seconds}
startup_runs=${BENCH_STARTUP_RUNS:-5}
# Our side of scenarios 1, 2, 3, 5 and 6: the HandoffCoordinator itself (bench/CoordinatorTarget.h).
ours=coordinator
# Scenario 4 sends the same envelope twenty thousand times, which the coordinator's duplicate
# filter would drop unopened; it runs on "pipeline": LocalReceiver, CryptoBox and
# CacheManager wired the way the coordinator wires them, without the filter, the clipboard
# and the history (bench/LibraryTarget.h).
serve_target=pipeline

bash scripts/install-deps.sh --with-benchmarks

echo "== build (release: benchmark programs only)"
cmake --preset release >/dev/null
if [[ $ocr == only ]]; then
  cmake --build --preset release -j "$(nproc)" --target bench_ocr
else
  cmake --build --preset release -j "$(nproc)" --target handoff_bench bench_cryptobox \
    bench_popover bench_clipboard bench_arrival tray_reference Vellumtide \
    vellumtide-relay-emulator bench_ocr
fi

build=build/release
bench=$build/bench/handoff_bench
results=$build/bench-results.md
# The work folder is on the same file system as the build, as a user's cache folder would
# be on the disk; fsync costs there what it costs for real.
work=$build/bench-work
samples=$work/samples.jsonl
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
envelopes=$work/envelopes

# Text recognition: what one recognition costs, and how well the set is read by the plain
# pipeline (before) and by VisionOCRService (after), per kind. Tesseract's OpenMP teams only
# cost on two cores; the service keeps them serial itself, the plain reader is told so too.
run_ocr() {
  echo "== text recognition (bench_ocr)"
  local set=$work/ocr-set
  rm -rf "$set"
  /usr/bin/python3 scripts/make-ocr-set.py "$set"
  OMP_THREAD_LIMIT=1 "$build/bench/bench_ocr" >"$work/ocr-cost.txt" 2>/dev/null
  OMP_THREAD_LIMIT=1 "$build/bench/bench_ocr" --set "$set" >"$work/ocr-set.txt" 2>/dev/null
  {
    echo
    echo "## Text recognition"
    echo
    echo '```'
    cat "$work/ocr-cost.txt"
    echo
    cat "$work/ocr-set.txt"
    echo '```'
  } >"$work/ocr.md"
}

if [[ $ocr == only ]]; then
  run_ocr
  cp "$work/ocr.md" "$results"
  cat "$work/ocr.md"
  exit 0
fi

shm=""
serve_pid=""
nginx_pid=""
xvfb_pid=""
cleanup() {
  if [[ -n $serve_pid ]]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  if [[ -n $nginx_pid ]]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [[ -n $shm ]]; then rm -rf "$shm"; fi
  rm -rf "$envelopes" "$work"/cache-* "$work/runtime" "$work/program-idle" "$work/startup"
}
trap cleanup EXIT

echo "== display (Xvfb) for the coordinator's clipboard"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  if [[ -s $work/display ]]; then break; fi
  sleep 0.1
done
if [[ ! -s $work/display ]]; then
  cat "$work/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do
  if xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
xdpyinfo -display "$DISPLAY" >/dev/null || { echo "Xvfb does not answer on $DISPLAY" >&2; exit 1; }

places=("disk:$work/cache-disk")
if [[ $use_tmpfs == 1 && -d /dev/shm && -w /dev/shm ]]; then
  shm=$(mktemp -d /dev/shm/vellumtide-bench.XXXXXX)
  places+=("tmpfs:$shm/cache")
fi

echo "== envelopes"
# Each handoff of a process needs a photo sealed under a nonce of its own: the coordinator
# drops a nonce it has opened before as a replay.
"$bench" make-envelopes --dir "$envelopes" --sizes "$(tr ' ' ',' <<<"$sizes")" \
  --sealings $((1 + warmups + warm_runs))

echo "== machine facts"
mkdir -p "$work/cache-disk"
"$bench" machine-facts --repeat 5 --folder "$work/cache-disk" --place disk >>"$samples"

echo "== scenarios 1 to 3: local handoffs ($processes fresh processes per target and size)"
for size in $sizes; do
  envelope=$envelopes/photo-$size.json
  for place in "${places[@]}"; do
    label=${place%%:*}
    folder=${place#*:}
    targets=(reference "$ours")
    if [[ $diagnostics == 1 ]]; then
      targets+=(pipeline)
      # The receiver alone does not write, so one folder is enough for it.
      if [[ $label == disk ]]; then targets+=(receiver); fi
    fi
    echo "   $size bytes, cache folder on $label"
    for ((i = 0; i < processes; i++)); do
      for target in "${targets[@]}"; do
        rm -rf "$folder"
        "$bench" local --target "$target" --envelope "$envelope" --folder "$folder" \
          --place "$label" --warmups "$warmups" --runs "$warm_runs" \
          --huge-pages "$reference_huge_pages" >>"$samples"
      done
    done
    rm -rf "$folder"
  done
done

echo "== CryptoBox::decrypt against OpenSSL (bench_cryptobox)"
if ! "$build/bench/bench_cryptobox" --benchmark_out="$work/cryptobox.json" \
  --benchmark_out_format=json >"$work/cryptobox.log" 2>&1; then
  cat "$work/cryptobox.log" >&2
  exit 1
fi

echo "== scenario 4: small handoffs per second, ab -c 32, one connection per request ($serve_target)"
wait_for_port() {
  local port=$1
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $port" >&2
  return 1
}

# Requests per second of one ab run; fails on any failed or non-2xx request.
ab_rate() {
  local port=$1 requests=$2 output
  output=$(ab -q -n "$requests" -c 32 -p "$envelopes/text.json" -T application/json \
    "http://127.0.0.1:$port/handoff" 2>&1) || { echo "$output" >&2; return 1; }
  if ! grep -q '^Failed requests: *0$' <<<"$output" || grep -q '^Non-2xx' <<<"$output"; then
    echo "$output" >&2
    return 1
  fi
  awk '/^Requests per second/ {print $4}' <<<"$output"
}

"$bench" serve --target "$serve_target" --key-dir "$envelopes" --folder "$work/cache-serve" \
  >"$work/serve.out" &
serve_pid=$!
for _ in $(seq 100); do
  if grep -q '^port ' "$work/serve.out"; then break; fi
  sleep 0.05
done
serve_port=$(awk '/^port / {print $2}' "$work/serve.out")
wait_for_port "$serve_port"

nginx_dir=$work/nginx
mkdir -p "$nginx_dir"
nginx_port=$("$bench" free-port)
cat >"$nginx_dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $nginx_dir/body;
    proxy_temp_path $nginx_dir/proxy;
    fastcgi_temp_path $nginx_dir/fastcgi;
    uwsgi_temp_path $nginx_dir/uwsgi;
    scgi_temp_path $nginx_dir/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location / {
            default_type application/json;
            return 200 '{"ok":true}';
        }
    }
}
CONF
nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log" &
nginx_pid=$!
wait_for_port "$nginx_port"

row="4. Small handoffs (text envelope) per second, 32 concurrent clients, one connection each"
ab_rate "$serve_port" 2000 >/dev/null
ab_rate "$nginx_port" 2000 >/dev/null
for ((i = 0; i < ab_runs; i++)); do
  rate=$(ab_rate "$serve_port" "$ab_requests")
  printf '{"section":"main","row":"%s","order":4000,"role":"ours","subject":"%s","value":%s,"unit":"req/s","target":"≥ 0.5× nginx"}\n' \
    "$row" "$serve_target" "$rate" >>"$samples"
  rate=$(ab_rate "$nginx_port" "$ab_requests")
  printf '{"section":"main","row":"%s","order":4000,"role":"ref","subject":"nginx","value":%s,"unit":"req/s","target":"≥ 0.5× nginx"}\n' \
    "$row" "$rate" >>"$samples"
done
kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true; serve_pid=""
kill -QUIT "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""

echo "== scenario 5: relay, PUT into the emulator → arrival ($relay_runs processes each, $relay_count handoffs)"
for ((i = 0; i < relay_runs; i++)); do
  for target in "$ours" relay-client; do
    "$bench" relay --target "$target" --count "$relay_count" --key-dir "$envelopes" \
      --folder "$work/cache-relay" >>"$samples"
  done
done

echo "== scenario 6: idle for $idle_seconds s ($idle_repeat processes each, side by side)"
idle_targets="$ours,bare-gui"
if [[ $diagnostics == 1 ]]; then idle_targets="$ours,pipeline,bare-gui"; fi
"$bench" idle --targets "$idle_targets" --reference bare-gui --repeat "$idle_repeat" \
  --seconds "$idle_seconds" --key-dir "$envelopes" --folder "$work/cache-idle" >>"$samples"

echo "== scenario 7: the popover with 15 photos of 12 megapixels ($popover_runs processes)"
for ((i = 0; i < popover_runs; i++)); do
  "$build/bench/bench_popover" --photos 15 --width 4000 --height 3000 --folder "$work" \
    >>"$samples" 2>>"$work/popover.log"
done

echo "== scenario 8: pasting a 12-megapixel JPEG as image/png ($clipboard_runs processes)"
for ((i = 0; i < clipboard_runs; i++)); do
  "$build/bench/bench_clipboard" --samples >>"$samples" 2>>"$work/clipboard.log"
done

echo "== scenario 9: arrival to card, text and a 12-megapixel photo ($arrival_runs processes)"
for ((i = 0; i < arrival_runs; i++)); do
  "$build/bench/bench_arrival" --width 4000 --height 3000 --folder "$work" \
    >>"$samples" 2>>"$work/arrival.log"
done

echo "== scenario 10: the whole program idle for $program_idle_seconds s, beside a tray icon alone"
# A desktop of its own, with a window manager and a tray for the icons.
bash tests/support/run-in-desktop.sh --wm --tray -- \
  bash scripts/bench-program-idle.sh "$build/app/Vellumtide" "$build/bench/tray_reference" \
  "$program_idle_seconds" "$work/program-idle" >>"$samples"

echo "== scenario 11: start-up, fresh and with a pairing and 15 cached photos ($startup_runs runs each)"
bash tests/support/run-in-desktop.sh --wm --tray -- \
  /usr/bin/python3 scripts/bench_startup.py "$build/app/Vellumtide" "$work/startup" \
  "$startup_runs" >>"$samples"

if [[ $ocr == 1 ]]; then run_ocr; fi

table=$("$bench" report --samples "$samples" --google "$work/cryptobox.json" --details 0)
details=$("$bench" report --samples "$samples" --google "$work/cryptobox.json" --details 1)
{
  echo "# Benchmark results"
  echo
  echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), kernel $(uname -r), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo "Scenario 1: $processes fresh processes per target and size, each 1 first handoff, $warmups uncounted, $warm_runs steady. Ratio = ours ÷ reference."
  echo "Ours = \"$ours\": the HandoffCoordinator (clipboard on an Xvfb display, relay client on a relay emulator), except scenario 4 (\"$serve_target\"). \"pipeline\" and \"receiver\" rows are the library's parts without the coordinator, for diagnosis. See bench/README.md."
  echo
  echo "$details"
  if [[ -f $work/ocr.md ]]; then cat "$work/ocr.md"; fi
} >"$results"

echo
echo "$table"
if [[ -f $work/ocr.md ]]; then cat "$work/ocr.md"; fi
echo
echo "Ours = $ours (the HandoffCoordinator), except scenario 4 ($serve_target: the library's parts without the coordinator); pipeline and receiver rows are diagnostic."
echo "Details (where the time goes, machine facts): $results; raw samples: $samples"
