#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz at once for SECONDS each, starting from its seed corpus.
# New inputs go to a scratch corpus that is removed afterwards, never into the repository; a
# crashing input is kept as build-fuzz/artifacts/<target>/crash-*. Fails when any target fails.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
set -uo pipefail
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build-fuzz/tests/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t" "$root/build-fuzz/artifacts/$t"
  "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/artifacts/$t/" \
    "$scratch/$t" "$root/tests/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$')
    cover=$(grep -o 'cov: [0-9]*' "$scratch/$t.log" | tail -1)
    rss=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$')
    printf '%-22s ok  %12s runs  %-10s peak %s MB\n' "$t" "${runs:-?}" "$cover" "${rss:-?}"
  else
    failed=1
    printf '%-22s FAILED\n' "$t"
    tail -n 60 "$scratch/$t.log"
  fi
done
exit $failed
