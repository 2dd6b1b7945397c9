#!/usr/bin/env bash
# Loads the built service with wrk inside private mount and network namespaces and prints
# requests/s, latency percentiles and the service's peak resident memory.
# Usage: bench/bench.sh [seconds] [connections...]   (defaults: 10 s; 64 and 512 connections)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DETECTOR_BENCH_INSIDE:-}" ]; then
  exec env DETECTOR_BENCH_INSIDE=1 unshare --mount --net --propagation private "$0" "$@"
fi

seconds=${1:-10}
shift || true
conns=("$@")
[ ${#conns[@]} -gt 0 ] || conns=(64 512)
binary=$PWD/build/detector

ip link set lo up
mkdir -p /Applications
mount -t tmpfs tmpfs /Applications
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$work" && exec "$binary" 2>/dev/null) &
pid=$!
for _ in $(seq 200); do
  (exec 3<>/dev/tcp/127.0.0.1/19170) 2>/dev/null && break
  sleep 0.01
done

printf '%-18s %6s %12s %10s %10s\n' route conns requests/s p50 p99
run() {  # route, connections, extra wrk arguments
  local route=$1 c=$2
  shift 2
  local out
  out=$(wrk -t "$(nproc)" -c "$c" -d "${seconds}s" --latency "$@" "http://127.0.0.1:19170$route")
  printf '%-18s %6s %12s %10s %10s\n' "$route" "$c" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" \
    "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}
for c in "${conns[@]}"; do run / "$c"; done
echo "peak resident memory: $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)"
echo "resident memory now:  $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
