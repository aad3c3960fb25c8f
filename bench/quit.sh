#!/usr/bin/env bash
# How long the window takes to end after SIGTERM while a large list is being monitored: the window
# offscreen, inside a fresh namespace that has only loopback (reverse names of 127.x.y.z resolve
# from the hosts file; DNS is refused at once inside the namespace), hosts 127.x.y.z from a file
# given with -f, reverse names on, a 1 s interval, a fresh settings folder. SIGTERM goes out
# `wait` seconds after the start; each run prints the time from SIGTERM to the process's end.
# Needs root. Usage: bench/quit.sh [build dir] [hosts] [wait seconds] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-65536}
wait=${3:-3}
runs=${4:-3}
program=$(realpath "$build/sonarlattice")
[ -x "$program" ] || { echo "quit: build the program first (tools/build)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "quit: needs root for the namespace"; exit 1; }

work=$(mktemp -d)
. bench/netns.sh
bench_namespace ${SL_BENCH_NETNS:-slquit-$$}
bench_resolver '127.0.0.1 localhost\n'

python3 -c "
import sys
n = int(sys.argv[1])
for i in range(1, n + 1):
    print('127.%d.%d.%d' % ((i >> 16) & 255, (i >> 8) & 255, i & 255))
" "$count" >"$work/hosts.txt"
mkdir -p "$work/config/SonarLattice"
printf '{"resolveAddresses": true}\n' \
    >"$work/config/SonarLattice/settings.json"

for run in $(seq 1 "$runs"); do
    rm -rf "$work/runtime" && mkdir -m 700 "$work/runtime"
    ip netns exec "$ns" env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/runtime" "$program" -f "$work/hosts.txt" --interval 1 >"$work/out" 2>&1 &
    pid=$!
    sleep "$wait"
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    start=$(date +%s%N)
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    end=$(date +%s%N)
    printf 'hosts %d, SIGTERM after %d s (RSS %d MB): ended %.3f s later, exit status %d\n' \
        "$count" "$wait" $((rss / 1024)) "$(echo "($end - $start) / 1000000000" | bc -l)" "$status"
done
