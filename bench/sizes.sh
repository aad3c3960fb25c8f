#!/usr/bin/env bash
# Start-up and small-to-large lists: the program's report run beside fping over the same hosts from
# a file, in the same run, inside a fresh namespace with only loopback. Rows: --version (fping -v),
# then 1, 256, 4,096 and 65,534 hosts. Time: hyperfine's mean (no shell between it and the
# program); peak memory: the largest maximum RSS of a few runs under /usr/bin/time. Reports go
# to a memory file system: fping writes no file, and a disk's flush is no part of the program.
# The last row reads 65,536 addresses from a file and the same block from the command line.
# Needs root (namespace, and fping's raw socket).
# Usage: bench/sizes.sh [build dir] [hyperfine runs for the small rows]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-40}
program=$(realpath "$build/sonarlattice")
[ -x "$program" ] || { echo "sizes: build the program first (tools/build)"; exit 1; }
for tool in fping hyperfine bc; do
    command -v "$tool" >/dev/null || { echo "sizes: $tool is missing (tools/setup)"; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "sizes: needs root for the namespace"; exit 1; }

work=$(mktemp -d -p /dev/shm)
. bench/netns.sh
bench_namespace slbench-sizes-$$

# hosts FILE COUNT SECOND-OCTET: COUNT loopback addresses 127.OCTET.x.y, skipping .0.0 and .255.255.
hosts() {
    awk -v n="$2" -v b="$3" 'BEGIN { for (i = 1; i <= n; i++) printf "127.%d.%d.%d\n", b, int(i / 256), i % 256 }' >"$1"
}
hosts "$work/1.txt" 1 1
hosts "$work/256.txt" 256 2
hosts "$work/4096.txt" 4096 3
hosts "$work/65534.txt" 65534 4
awk 'BEGIN { for (i = 0; i < 65536; i++) printf "127.5.%d.%d\n", int(i / 256), i % 256 }' >"$work/block.txt"

inns() { ip netns exec "$ns" "$@"; }

# mean_ms RUNS COMMAND...: hyperfine's mean wall time in milliseconds.
mean_ms() {
    local n=$1
    shift
    inns hyperfine -N -i --warmup 3 --runs "$n" --export-csv "$work/h.csv" -- "$*" >/dev/null 2>&1
    awk -F, 'NR == 2 { print $2 * 1000 }' "$work/h.csv"
}

# peak_mb COMMAND...: the largest peak RSS of three runs, in MB.
peak_mb() {
    local peak=0 kb
    for _ in 1 2 3; do
        inns /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1 || true
        kb=$(tail -n1 "$work/rss")
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    echo "$peak / 1024" | bc -l
}

echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s | %10s %10s %8s | %9s %9s %8s\n' run "sl ms" "fping ms" "fp/sl" "sl MB" "fping MB" "fp/sl"
row() {
    local name=$1 slruns=$2 ours=$3 theirs=$4
    local so st sm tm
    # shellcheck disable=SC2086
    so=$(mean_ms "$slruns" $ours)
    # shellcheck disable=SC2086
    st=$(mean_ms "$slruns" $theirs)
    # shellcheck disable=SC2086
    sm=$(peak_mb $ours)
    # shellcheck disable=SC2086
    tm=$(peak_mb $theirs)
    printf '%-12s | %10.2f %10.2f %8.2f | %9.1f %9.1f %8.2f\n' "$name" "$so" "$st" \
        "$(echo "$st / $so" | bc -l)" "$sm" "$tm" "$(echo "$tm / $sm" | bc -l)"
}
row --version "$runs" "$program --version" "fping -v"
for n in 1 256 4096 65534; do
    r=$runs
    [ "$n" -ge 4096 ] && r=10
    row "$n hosts" "$r" "$program --max-concurrent 4096 --timeout 500 /scomma $work/out.csv -f $work/$n.txt" \
        "fping -c1 -t 500 -i 0 -f $work/$n.txt"
done
printf '%-12s | %10s %10s %8s\n' "" "file ms" "block ms" "file/blk"
sl="$program --max-concurrent 4096 --timeout 500 /scomma $work/out.csv"
# shellcheck disable=SC2086
file=$(mean_ms 10 $sl -f "$work/block.txt")
# shellcheck disable=SC2086
block=$(mean_ms 10 $sl 127.5.0.0/16)
printf '%-12s | %10.2f %10.2f %8.2f\n' "65536 hosts" "$file" "$block" "$(echo "$file / $block" | bc -l)"
