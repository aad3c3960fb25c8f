#!/usr/bin/env bash
# One headless round over a /24, a /20 and a /16 of 127.0.0.0/8 inside a fresh namespace (only
# loopback), beside fping over the same addresses in the same run: wall time, CPU time, peak RSS
# and the ratios; then the floor: bench_echo_floor (batched echoes, nothing else) with as many
# threads as the round uses probe threads. Needs root (namespace, and fping's raw socket).
# Usage: bench/round.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-1}
program=$(realpath "$build/sonarlattice")
floor=$(realpath "$build/bench_echo_floor")
[ -x "$program" ] || { echo "round: build the program first (tools/build)"; exit 1; }
[ -x "$floor" ] || { echo "round: build bench_echo_floor first (cmake --build build --target bench_echo_floor)"; exit 1; }
command -v fping >/dev/null || { echo "round: fping is missing (tools/setup)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "round: needs root for the namespace"; exit 1; }

work=$(mktemp -d)
. bench/netns.sh
bench_namespace slbench-$$

# measure NAME COMMAND...: prints "wall cpu rss_kb" of the command, run inside the namespace. The
# wall time is read around the run to the nanosecond (time's own has 10 ms steps); it includes
# entering the namespace, the same for every program.
measure() {
    local start end
    start=$(date +%s%N)
    ip netns exec "$ns" /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || true
    end=$(date +%s%N)
    read -r _ user sys rss <"$work/time"
    echo "$(echo "($end - $start) / 1000000000" | bc -l) $(echo "$user + $sys" | bc -l) $rss"
}

cores=$(nproc)
# The probe threads of a headless round: one per 1,024 hosts, at most one per core and 16.
threadsFor() { local t=$(( ($1 + 1023) / 1024 )); [ "$t" -gt "$cores" ] && t=$cores; [ "$t" -gt 16 ] && t=16; echo "$t"; }
echo "cores: $cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %8s | %9s %9s %10s | %9s %9s %10s | %7s %7s %7s %9s\n' block hosts \
    "sl wall" "sl cpu" "sl rss MB" "fp wall" "fp cpu" "fp rss MB" "wall x" "cpu x" "fp/sl" "B/host"
for run in $(seq "$runs"); do
for block in 127.1.0.0/24 127.2.0.0/20 127.3.0.0/16; do
    hosts=$(( 1 << (32 - ${block#*/}) ))
    read -r sw sc sr < <(measure "$program" /scomma "$work/out.csv" --max-concurrent 4096 "$block")
    ok=$(grep -o '[0-9]* succeeded' "$work/err" || echo "? succeeded")
    read -r fw fc fr < <(measure fping -q -c1 -t 500 -i 0 -g "$block")
    printf '%-16s %8d | %9.3f %9.3f %10.1f | %9.3f %9.3f %10.1f | %7.2f %7.2f %7.2f %9.0f  (%s)\n' \
        "$block" "$hosts" "$sw" "$sc" "$(echo "$sr/1024" | bc -l)" "$fw" "$fc" "$(echo "$fr/1024" | bc -l)" \
        "$(echo "$sw/($fw+0.0001)" | bc -l)" "$(echo "$sc/($fc+0.0001)" | bc -l)" \
        "$(echo "$fw/($sw+0.0001)" | bc -l)" "$(echo "$sr*1024/$hosts" | bc -l)" "$ok"
    threads=$(threadsFor "$hosts")
    read -r lw lc lr < <(measure "$floor" "$block" "$threads" 64 $(( 4096 / threads )) 500)
    printf '%-16s %8s | floor, %2d threads, batches of 64: wall %.3f cpu %.3f rss %.1f MB; sl wall / floor %.2f\n' \
        "" "" "$threads" "$lw" "$lc" "$(echo "$lr/1024" | bc -l)" "$(echo "$sw/($lw+0.0001)" | bc -l)"
done
done
