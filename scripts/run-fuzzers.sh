#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for SECONDS (default 60),
# starting from the seed corpus in the repository. Prints the executions and findings per
# target; exits non-zero when any target found a crash, leak or broken invariant.
# Reproducers are kept in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(fuzz_http_framing fuzz_wire_envelope fuzz_base64 fuzz_pairing_config fuzz_event_stream)
build=build/fuzz

CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

failed=0
printf '%-22s %12s  %s\n' target executions findings
for target in "${targets[@]}"; do
  work="$build/runs/$target"
  findings="$build/findings/$target"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  log="$build/$target.log"
  status=0
  # The grown corpus is kept in a scratch folder; the seeds stay as they are.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  if ((status != 0 || found > 0)); then
    failed=1
    printf '%-22s %12s  %s\n' "$target" "${runs:-?}" "$found (exit $status, see $log)"
    grep -m1 -E 'ERROR|runtime error' "$log" || true
  else
    printf '%-22s %12s  %s\n' "$target" "${runs:-?}" none
  fi
done
exit "$failed"
