#!/usr/bin/env bash
# ICMP engine beside fping over the same loopback addresses (127.1.0.1 upwards), in a network
# namespace made for the run and removed afterwards. Needs root (namespaces; fping -i 0).
# Usage: bench/icmp_engine.sh [build-dir] [N ...]   (default N: 4096 65536)
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(4096 65536)
bench=$build/bench_icmp_engine
[ -x "$bench" ] || { echo "no $bench: build the target bench_icmp_engine first" >&2; exit 1; }
work=$(mktemp -d)
. "$(dirname "$(realpath "$0")")/netns.sh"
bench_namespace slbench-$$

for n in "${sizes[@]}"; do
    python3 -c "
for i in range($n):
    v = (127 << 24) | (1 << 16) | (i + 1)
    print('%d.%d.%d.%d' % (v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255))" >"$work/targets"
    echo "== N=$n"
    ip netns exec "$ns" "$bench" "$n" 4096 2000 || true
    # As an ordinary user (datagram sockets, buffers capped by net.core.rmem_max).
    ip netns exec "$ns" setpriv --reuid=65534 --regid=65534 --clear-groups \
        sh -c 'exec "$0" "$1" 4096 2000 | sed "s/^engine/engine(nobody)/"' "$(readlink -f "$bench")" "$n" || true
    # fping: one echo per target, no retries, no pause between sends (-i 0 needs root). fping
    # refuses 65535 targets or more in one run (its sequence map), so larger lists go in chunks
    # of 32768, one after the other.
    split -l 32768 "$work/targets" "$work/chunk."
    /usr/bin/time -f "fping wall_s=%e user_s=%U sys_s=%S peak_rss_kb=%M" \
        ip netns exec "$ns" sh -c 'for f in "$@"; do fping -q -s -r 0 -i 0 -t 2000 -f "$f"; done' sh \
        "$work"/chunk.* 2>"$work/fping.err" || true
    rm -f "$work"/chunk.*
    alive=$(awk '/ alive/ {s += $1} END {print s + 0}' "$work/fping.err")
    echo "fping N=$n alive=$alive $(grep wall_s "$work/fping.err")"
    grep -i error "$work/fping.err" | head -3 || true
done
