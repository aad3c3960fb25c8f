#!/usr/bin/env bash
# The main thread's longest stall during 65,536-host rounds on a 1 s interval, inside a fresh
# namespace with only loopback; once with the model alone, once with the main window beside it.
# Needs root for the namespace. Usage: bench/main_stall.sh [build dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-12}
program=$(realpath -e "$build/bench_main_stall" 2>/dev/null || true)
[ -x "$program" ] || { echo "main_stall: build bench_main_stall first"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "main_stall: needs root for the namespace"; exit 1; }
. bench/netns.sh
bench_namespace ${SL_BENCH_NETNS:-slstall-$$}
echo "== model only"
ip netns exec "$ns" "$program" --seconds "$seconds"
echo "== with the main window"
ip netns exec "$ns" "$program" --seconds "$seconds" --window
