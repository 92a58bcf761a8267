#!/usr/bin/env bash
# Idle cost of the whole program against a tray icon alone, measured from outside, side by
# side in the same desktop. Run inside tests/support/run-in-desktop.sh --wm --tray:
#   bench-program-idle.sh PROGRAM REFERENCE SECONDS WORK_FOLDER
# Starts the program (settings and pairing in a fresh home under WORK_FOLDER, relay off) and
# the reference; once the program listens and says its start-up is over (its popover opened
# and drawn), and the reference has its icon, a second later the resident memory and the CPU
# time of all their threads are read, and the CPU time again after SECONDS. Prints one JSON
# sample per figure and process.
set -euo pipefail

program=$1
reference=$2
seconds=$3
work=$4
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

wait_for_line() { # file, pattern: the line appears within 30 s
  local deadline=$((SECONDS + 30))
  until grep -q "$2" "$1" 2>/dev/null; do
    if ((SECONDS >= deadline)); then echo "no \"$2\" in $1" >&2; cat "$1" >&2; return 1; fi
    sleep 0.05
  done
}

# CPU time of every thread, "thread-id nanoseconds" a line (schedstat: exact, unlike the
# ticks of stat).
thread_cpu() {
  local file tid ns rest
  for file in /proc/"$1"/task/*/schedstat; do
    tid=${file%/schedstat}
    tid=${tid##*/}
    read -r ns rest <"$file" 2>/dev/null && echo "$tid $ns"
  done
}
# CPU time of the threads of $2 (a thread_cpu listing taken later) since listing $1. A thread
# that ended meanwhile takes its time with it, so the difference is taken thread by thread:
# a sum over the threads alive at each moment went negative when an idle pool thread
# expired within the window. A thread that ends had been idle (pools let threads go after
# 30 s without work), so what it leaves uncounted is its way out.
cpu_ms_between() {
  awk 'NR == FNR { before[$1] = $2; next } { sum += $2 - ($1 in before ? before[$1] : 0) }
       END { printf "%.6f", sum / 1e6 }' "$1" "$2"
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }

home=$(mktemp -d "$work/home.XXXXXX")
mkdir -p "$home/config" "$home/data" "$home/cache"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  "$program" --firebase-api-key "" >"$work/program.log" 2>&1 &
pids+=("$!")
program_pid=$!
"$reference" >"$work/reference.log" 2>&1 &
pids+=("$!")
reference_pid=$!

wait_for_line "$work/program.log" "listening on port"
wait_for_line "$work/reference.log" "ready"
# The popover opens by itself shortly after launch; the program says when it has been drawn
# and start-up's freed memory given back. A fixed wait read start-up on a loaded machine.
wait_for_line "$work/program.log" "start-up over"
sleep 1

declare -A rss
for pid in "$program_pid" "$reference_pid"; do
  thread_cpu "$pid" >"$work/cpu-before.$pid"
  rss[$pid]=$(rss_kib "$pid")
done
sleep "$seconds"

emit() { # row order role subject value unit target
  printf '{"section":"main","row":"%s","order":%d,"role":"%s","subject":"%s","value":%s,"unit":"%s","target":"%s","spread":""}\n' \
    "$1" "$2" "$3" "$4" "$5" "$6" "$7"
}
if ((seconds == 60)); then window="60 s"; else window="$seconds s, scaled to 60 s"; fi
for pid in "$program_pid" "$reference_pid"; do
  kill -0 "$pid" || { echo "process $pid ended during the idle window" >&2; exit 1; }
  if [[ $pid == "$program_pid" ]]; then role=ours subject=Vellumtide; else role=ref subject=tray-icon-only; fi
  thread_cpu "$pid" >"$work/cpu-after.$pid"
  used_ms=$(cpu_ms_between "$work/cpu-before.$pid" "$work/cpu-after.$pid")
  emit "10. Whole program idle: CPU time in a minute (tray icon, popover built, nothing arriving; $window)" \
    10000 "$role" "$subject" \
    "$(awk -v u="$used_ms" -v s="$seconds" 'BEGIN { printf "%.3f", u * 60 / s }')" \
    ms "≤ 6 ms"
  emit "10. Whole program idle: resident memory after start (VmRSS)" 10010 "$role" "$subject" \
    "$(awk -v k="${rss[$pid]}" 'BEGIN { printf "%.2f", k / 1024 }')" MiB "≤ 42 MiB"
done
