#!/usr/bin/env bash
# One headless round over a /24, a /20 and a /16 of 127.0.0.0/8 inside a fresh namespace (only
# loopback), beside fping over the same addresses in the same run: wall time, CPU time, peak RSS
# and the ratios. Needs root (namespace, and fping's raw socket). Usage: bench/round.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$(realpath "$build/sonarlattice")
[ -x "$program" ] || { echo "round: build the program first (tools/build)"; exit 1; }
command -v fping >/dev/null || { echo "round: fping is missing (tools/setup)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "round: needs root for the namespace"; exit 1; }

ns=slbench-$$
work=$(mktemp -d)
cleanup() { ip netns del "$ns" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

# measure NAME COMMAND...: prints "wall cpu rss_kb" of the command, run inside the namespace.
measure() {
    ip netns exec "$ns" /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || true
    read -r wall user sys rss <"$work/time"
    echo "$wall $(echo "$user + $sys" | bc -l) $rss"
}

printf '%-16s %8s | %9s %9s %10s | %9s %9s %10s | %7s %7s %9s\n' block hosts \
    "sl wall" "sl cpu" "sl rss MB" "fp wall" "fp cpu" "fp rss MB" "wall x" "cpu x" "B/host"
for block in 127.1.0.0/24 127.2.0.0/20 127.3.0.0/16; do
    hosts=$(( 1 << (32 - ${block#*/}) ))
    read -r sw sc sr < <(measure "$program" /scomma "$work/out.csv" --max-concurrent 4096 "$block")
    ok=$(grep -o '[0-9]* succeeded' "$work/err" || echo "? succeeded")
    read -r fw fc fr < <(measure fping -q -c1 -t 500 -i 0 -g "$block")
    printf '%-16s %8d | %9.3f %9.3f %10.1f | %9.3f %9.3f %10.1f | %7.2f %7.2f %9.0f  (%s)\n' \
        "$block" "$hosts" "$sw" "$sc" "$(echo "$sr/1024" | bc -l)" "$fw" "$fc" "$(echo "$fr/1024" | bc -l)" \
        "$(echo "$sw/($fw+0.0001)" | bc -l)" "$(echo "$sc/($fc+0.0001)" | bc -l)" \
        "$(echo "$sr*1024/$hosts" | bc -l)" "$ok"
done
