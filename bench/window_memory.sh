#!/usr/bin/env bash
# The window's resident memory while it monitors a large list, for two builds side by side in the
# same run: each build's window offscreen with 65,536 hosts 127.x.y.z from a file given with -f and
# a 1 s interval, and each build's empty window (no hosts), all four at once, each in a fresh
# namespace with only loopback (reverse names of 127.x.y.z resolve from the hosts file; DNS is
# refused at once) and with its own home, settings and runtime folders. Prints VmRSS every minute
# and at the end MB, and KB a host above the empty window.
# Needs root. Usage: bench/window_memory.sh BUILD [OTHER BUILD] [minutes] [hosts]
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("$(realpath "$1")")
shift
if [ $# -gt 0 ] && [ -d "$1" ]; then
    builds+=("$(realpath "$1")")
    shift
fi
minutes=${1:-10}
count=${2:-65536}
for b in "${builds[@]}"; do
    [ -x "$b/sonarlattice" ] || { echo "window_memory: no program in $b"; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "window_memory: needs root for the namespaces"; exit 1; }

work=$(mktemp -d)
pids=()
namespaces=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    for n in "${namespaces[@]}"; do
        ip netns del "$n" 2>/dev/null || true
        rm -rf "/etc/netns/$n"
    done
    rm -rf "$work"
}
trap cleanup EXIT

python3 -c "
import sys
n = int(sys.argv[1])
for i in range(1, n + 1):
    print('127.%d.%d.%d' % ((i >> 16) & 255, (i >> 8) & 255, i & 255))
" "$count" >"$work/hosts.txt"

# start NAME BUILD ARGS...: one window in a namespace and folders of its own; its pid in $pid.
start() {
    local name=$1 build=$2
    shift 2
    local ns=slmem-$name-$$ dir=$work/$name
    namespaces+=("$ns")
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
    mkdir -p "/etc/netns/$ns"
    printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts"
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
    mkdir -p "$dir/home" "$dir/config"
    mkdir -m 700 "$dir/runtime"
    ip netns exec "$ns" env QT_QPA_PLATFORM=offscreen HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" \
        XDG_RUNTIME_DIR="$dir/runtime" "$build/sonarlattice" "$@" >"$dir/out" 2>&1 &
    pid=$!
    pids+=("$pid")
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

names=()
full=()
empty=()
for i in "${!builds[@]}"; do
    names+=("$(basename "$(dirname "${builds[$i]}")")/$(basename "${builds[$i]}")")
    start "hosts$i" "${builds[$i]}" -f "$work/hosts.txt" --interval 1
    full+=("$pid")
    start "empty$i" "${builds[$i]}"
    empty+=("$pid")
done

echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); hosts: $count"
printf '%-8s' minute
for n in "${names[@]}"; do printf ' | %28s' "$n VmRSS MB"; done
echo
for m in $(seq 1 "$minutes"); do
    sleep 60
    printf '%-8s' "$m"
    for i in "${!builds[@]}"; do printf ' | %28.1f' "$(echo "$(rss_kb "${full[$i]}") / 1024" | bc -l)"; done
    echo
done
for i in "${!builds[@]}"; do
    f=$(rss_kb "${full[$i]}")
    e=$(rss_kb "${empty[$i]}")
    printf '%s: %.1f MB with %d hosts, %.1f MB empty, %.2f KB a host above empty\n' "${names[$i]}" \
        "$(echo "$f / 1024" | bc -l)" "$count" "$(echo "$e / 1024" | bc -l)" \
        "$(echo "($f - $e) / $count" | bc -l)"
done
