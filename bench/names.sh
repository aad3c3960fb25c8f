#!/usr/bin/env bash
# One headless round over N unresolvable single-label names and one name from the hosts file, inside
# a fresh namespace that has only loopback (so LLMNR, NetBIOS and DNS reach nobody). Prints the wall
# time, the name limits for the timeout used, and the resolvable host's row. Needs root.
# Usage: bench/names.sh [build dir] [N] [timeout ms]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-2000}
timeout=${3:-2000}
program=$(realpath "$build/sonarlattice")
[ -x "$program" ] || { echo "names: build the program first (tools/build)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "names: needs root for the namespace"; exit 1; }

work=$(mktemp -d)
. bench/netns.sh
bench_namespace slnames-$$
# Nothing listens on loopback port 53: every DNS query is refused at once, inside the namespace.
bench_resolver '127.0.0.1 localhost\n127.0.0.10 goodname2.lan\n'

for i in $(seq 1 "$count"); do echo "nosuchname$i"; done >"$work/hosts.txt"
echo goodname2.lan >>"$work/hosts.txt"

start=$(date +%s.%N)
ip netns exec "$ns" "$program" /loadfile "$work/hosts.txt" /pingtimeout "$timeout" /localnames 1 ${BENCH_ARGS:-} \
    /scomma "$work/out.csv" >"$work/out" 2>"$work/err" || true
end=$(date +%s.%N)
system=$(( timeout < 2000 ? 2000 : (timeout > 5000 ? 5000 : timeout) ))
local=$(( timeout < 800 ? 800 : (timeout > 2000 ? 2000 : timeout) ))
printf 'names %d + 1, timeout %d ms (system limit %d ms, local limit %d ms): round %.2f s\n' \
    "$count" "$timeout" "$system" "$local" "$(echo "$end - $start" | bc -l)"
grep -i goodname2 "$work/out.csv" || { echo "goodname2.lan missing from the report"; cat "$work/err"; }
tail -n 2 "$work/err"
