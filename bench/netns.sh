# Sourced by the benchmark scripts. bench_namespace NAME: a network namespace with only loopback,
# open to unprivileged ICMP, removed with "$work" (when set) and its resolver files at exit.
# bench_resolver HOSTS: inside it, these hosts lines and a resolver that nothing answers on
# loopback port 53, so every other query is refused at once and none leaves the namespace.

bench_namespace() {
    ns=$1
    cleanup() {
        ip netns del "$ns" 2>/dev/null || true
        rm -rf "/etc/netns/$ns" ${work:+"$work"}
    }
    trap cleanup EXIT
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
}

bench_resolver() {
    mkdir -p "/etc/netns/$ns"
    printf '%b' "$1" >"/etc/netns/$ns/hosts"
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
}
