#!/usr/bin/env bash
# Loads the built service with wrk inside private mount and network namespaces and prints
# requests/s and latency percentiles for "/" and for an admitted "/app_check", then the start-up
# time, resident memory at idle and at peak, and the CPU the service uses while idle.
# Usage: bench/bench.sh [seconds] [connections...]   (defaults: 10 s; 64 and 512 connections)
# DETECTOR_BENCH_BINARY names another build of the service to load, to compare two versions.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DETECTOR_BENCH_INSIDE:-}" ]; then
  exec env DETECTOR_BENCH_INSIDE=1 unshare --mount --net --propagation private "$0" "$@"
fi

seconds=${1:-10}
shift || true
conns=("$@")
[ ${#conns[@]} -gt 0 ] || conns=(64 512)
binary=${DETECTOR_BENCH_BINARY:-$PWD/build/detector}
port=19170
trusted="Referer: https://www.zovarov.com/x"

ip link set lo up
mkdir -p /Applications
mount -t tmpfs tmpfs /Applications
# The bundle must exist for "/app_check" to answer with the image rather than 400.
mkdir "/Applications/Zovarov Dadaza.app"
work=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

micros() { echo "${EPOCHREALTIME/./}"; }
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
# User plus system time of every thread of the service, in clock ticks.
cpuTicks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$pid/stat"; }
descriptors() { ls "/proc/$pid/fd" | wc -l; }
ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

# Starts the service and sets startupMicros to the time until it accepted a first connection.
startService() {
  local started ready="" try
  started=$(micros)
  (cd "$work" && exec "$binary" 2>/dev/null) &
  pid=$!
  # Tries in this shell: a subshell per try would cost more than the start-up it measures.
  for ((try = 0; try < 100000; try++)); do
    if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then ready=$(micros); exec 3>&-; break; fi
  done
  [ -n "$ready" ] || { echo "the service did not start listening" >&2; exit 1; }
  startupMicros=$((ready - started))
}
# Five starts; the median counts, the last one stays up for the load.
startups=()
for run in 1 2 3 4 5; do
  startService
  startups+=("$startupMicros")
  if [ "$run" -lt 5 ]; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
done
startupMicros=$(printf '%s\n' "${startups[@]}" | sort -n | sed -n 3p)
sleep 0.5
idleThreads=$(status Threads)
idleFds=$(descriptors)
idleRss=$(status VmRSS)

printf '%-12s %6s %12s %10s %10s\n' route conns requests/s p50 p99
run() {  # route, connections, extra wrk arguments
  local route=$1 c=$2
  shift 2
  local out
  out=$(wrk -t "$(nproc)" -c "$c" -d "${seconds}s" --latency "$@" "http://127.0.0.1:$port$route")
  if grep -q 'Non-2xx' <<<"$out"; then echo "$out" >&2; echo "$route answered other than 2xx" >&2; exit 1; fi
  printf '%-12s %6s %12s %10s %10s\n' "$route" "$c" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" \
    "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}
for c in "${conns[@]}"; do run / "$c"; done
for c in "${conns[@]}"; do run /app_check "$c" -H "$trusted"; done

# Connections end once their peers are gone (the serving threads stay, waiting for work); idle is
# measured after that.
for _ in $(seq 100); do
  [ "$(descriptors)" -le "$idleFds" ] && break
  sleep 0.1
done
before=$(cpuTicks)
sleep 5
idleCpu=$(( $(cpuTicks) - before ))

printf '%-40s %s\n' \
  "start-up to first accepted connection:" "$(ms "$startupMicros") ms (median of 5)" \
  "resident memory idle, before load:" "$idleRss kB" \
  "resident memory idle, after load:" "$(status VmRSS) kB" \
  "peak resident memory:" "$(status VmHWM) kB" \
  "threads idle, before / after load:" "$idleThreads / $(status Threads)" \
  "descriptors idle, before / after load:" "$idleFds / $(descriptors)" \
  "CPU used over 5 s idle:" "$idleCpu ticks of 1/$(getconf CLK_TCK) s"
[ "$idleCpu" -eq 0 ] || { echo "the service used CPU while idle" >&2; exit 1; }

# Micro-benchmarks of the request path's own code, when they are built.
micro=$PWD/build/bench/micro_bench
if [ -x "$micro" ]; then
  echo
  "$micro" --benchmark_min_time=0.2
fi
