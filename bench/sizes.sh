#!/usr/bin/env bash
# Start-up and small-to-large lists: the program's report run beside fping over the same hosts from
# a file, in the same run, inside a fresh namespace with only loopback. Rows: --version (fping -v),
# then 1, 256, 4,096 and 65,534 hosts. Time: hyperfine's mean (no shell between it and the
# program); peak memory: the largest maximum RSS of a few runs under /usr/bin/time. Reports go
# to a memory file system: fping writes no file, and a disk's flush is no part of the program.
# Then the 65,534-host run beside the kernel's floor (bench_echo_floor over the same /16, 15
# threads, batches of 64) as whole processes, taken in turn so that both see the same machine; and
# 65,536 addresses read from a file beside the same block on the command line.
#
# With a second build folder (the build a change started from: `git worktree add ../base COMMIT`,
# build there), every row also gives that build's figures, taken in the same run.
# Needs root (namespace, and fping's raw socket).
# Usage: bench/sizes.sh [build dir] [hyperfine runs for the small rows] [second build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-40}
base=${3:-}
program=$(realpath "$build/sonarlattice")
floor=$(realpath "$build/bench_echo_floor" 2>/dev/null || true)
[ -x "$program" ] || { echo "sizes: build the program first (tools/build)"; exit 1; }
[ -x "$floor" ] || { echo "sizes: build bench_echo_floor first (cmake --build $build --target bench_echo_floor)"; exit 1; }
other=
if [ -n "$base" ]; then
    other=$(realpath "$base/sonarlattice" 2>/dev/null || true)
    [ -x "$other" ] || { echo "sizes: no program in $base"; exit 1; }
fi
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

# means_ms RUNS COMMAND...: hyperfine's mean wall time of each command in milliseconds, one a line.
means_ms() {
    local n=$1
    shift
    inns hyperfine -N -i --warmup 3 --runs "$n" --export-csv "$work/h.csv" -- "$@" >/dev/null 2>&1
    awk -F, 'NR > 1 { print $2 * 1000 }' "$work/h.csv"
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

ratio() { echo "$1 / $2" | bc -l; }

echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "this build: $program${other:+; second build: $other}"
if [ -n "$other" ]; then
    printf '%-12s | %9s %9s %9s %7s %7s | %8s %8s %8s %7s %7s\n' run "sl ms" "2nd ms" "fping ms" "fp/sl" \
        "fp/2nd" "sl MB" "2nd MB" "fping MB" "fp/sl" "fp/2nd"
else
    printf '%-12s | %10s %10s %8s | %9s %9s %8s\n' run "sl ms" "fping ms" "fp/sl" "sl MB" "fping MB" "fp/sl"
fi
# row NAME RUNS ARGS-OF-OURS THEIRS: ARGS-OF-OURS follow the program's path (of each build).
row() {
    local name=$1 n=$2 args=$3 theirs=$4
    local times so st sm tm sb mb
    # shellcheck disable=SC2086
    if [ -n "$other" ]; then
        mapfile -t times < <(means_ms "$n" "$program $args" "$other $args" "$theirs")
        so=${times[0]} sb=${times[1]} st=${times[2]}
        sm=$(peak_mb $program $args)
        mb=$(peak_mb $other $args)
        tm=$(peak_mb $theirs)
        printf '%-12s | %9.2f %9.2f %9.2f %7.2f %7.2f | %8.1f %8.1f %8.1f %7.2f %7.2f\n' "$name" "$so" "$sb" \
            "$st" "$(ratio "$st" "$so")" "$(ratio "$st" "$sb")" "$sm" "$mb" "$tm" "$(ratio "$tm" "$sm")" \
            "$(ratio "$tm" "$mb")"
    else
        mapfile -t times < <(means_ms "$n" "$program $args" "$theirs")
        so=${times[0]} st=${times[1]}
        sm=$(peak_mb $program $args)
        tm=$(peak_mb $theirs)
        printf '%-12s | %10.2f %10.2f %8.2f | %9.1f %9.1f %8.2f\n' "$name" "$so" "$st" "$(ratio "$st" "$so")" \
            "$sm" "$tm" "$(ratio "$tm" "$sm")"
    fi
}
row --version "$runs" "--version" "fping -v"
for n in 1 256 4096 65534; do
    r=$runs
    [ "$n" -ge 4096 ] && r=10
    row "$n hosts" "$r" "--max-concurrent 4096 --timeout 500 /scomma $work/out.csv -f $work/$n.txt" \
        "fping -c1 -t 500 -i 0 -f $work/$n.txt"
done

# The 65,534-host run and the floor, in turn, 15 times: medians of the wall times of whole processes,
# each timed inside the namespace by the shell's own clock (no process between it and the program).
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
args="--max-concurrent 4096 --timeout 500 /scomma $work/out.csv -f $work/65534.txt"
: >"$work/ours" >"$work/base" >"$work/floor"
# shellcheck disable=SC2016
inns bash -c '
    ms() { local a=$EPOCHREALTIME; "$@" >/dev/null 2>&1; local b=$EPOCHREALTIME; echo "(${b/./} - ${a/./}) / 1000" | bc -l; }
    for _ in $(seq 15); do
        ms $1 $4 >>"$5/ours"
        [ -n "$2" ] && ms $2 $4 >>"$5/base"
        ms $3 127.4.0.0/16 15 64 >>"$5/floor"
    done' sizes "$program" "$other" "$floor" "$args" "$work"
fo=$(median <"$work/floor")
so=$(median <"$work/ours")
printf '%-12s | floor %.1f ms; this build %.1f ms = %.2f x floor' "65534 hosts" "$fo" "$so" "$(ratio "$so" "$fo")"
if [ -n "$other" ]; then
    sb=$(median <"$work/base")
    printf '; second build %.1f ms = %.2f x floor' "$sb" "$(ratio "$sb" "$fo")"
fi
printf ' (medians of 15, taken in turn)\n'

if [ -n "$other" ]; then
    printf '%-12s | %10s %10s %8s | %10s %10s %8s\n' "" "file ms" "block ms" "file/blk" "2nd file" "2nd block" "file/blk"
else
    printf '%-12s | %10s %10s %8s\n' "" "file ms" "block ms" "file/blk"
fi
sl="--max-concurrent 4096 --timeout 500 /scomma $work/out.csv"
if [ -n "$other" ]; then
    mapfile -t times < <(means_ms 10 "$program $sl -f $work/block.txt" "$program $sl 127.5.0.0/16" \
        "$other $sl -f $work/block.txt" "$other $sl 127.5.0.0/16")
    printf '%-12s | %10.2f %10.2f %8.2f | %10.2f %10.2f %8.2f\n' "65536 hosts" "${times[0]}" "${times[1]}" \
        "$(ratio "${times[0]}" "${times[1]}")" "${times[2]}" "${times[3]}" "$(ratio "${times[2]}" "${times[3]}")"
else
    mapfile -t times < <(means_ms 10 "$program $sl -f $work/block.txt" "$program $sl 127.5.0.0/16")
    printf '%-12s | %10.2f %10.2f %8.2f\n' "65536 hosts" "${times[0]}" "${times[1]}" \
        "$(ratio "${times[0]}" "${times[1]}")"
fi
