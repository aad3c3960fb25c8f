/*
 * Builds three namespaces joined by two veth pairs, with the router namespace in the middle. Each
 * setup command runs through run(), which throws at the first failure. The Netns members are
 * complete before the constructor's body starts, so such a throw still removes all three.
 */
#include "support/TestNetwork.h"

#include <stdexcept>

namespace sl::test {
namespace {

void run(const Netns& ns, const std::string& command) {
    std::string output;
    if (ns.exec(command + " 2>&1", output) != 0) {
        throw std::runtime_error("in " + ns.name() + ": " + command + ": " + output);
    }
}

} // namespace

RoutedNetwork::RoutedNetwork()
    : a_(std::make_unique<Netns>("slA")), r_(std::make_unique<Netns>("slR")),
      b_(std::make_unique<Netns>("slB")) {
    const std::string R = r_->name();
    // One end stays in A and its peer is created directly inside R, so both namespaces must
    // already exist.
    run(*a_, "ip link add vA type veth peer name vRa netns " + R);
    run(*b_, "ip link add vB type veth peer name vRb netns " + R);

    run(*a_, "ip addr add 198.18.1.2/24 dev vA && ip -6 addr add fd42:1::2/64 dev vA nodad && "
             "ip link set vA up && ip route add 198.18.0.0/15 via 198.18.1.1 && "
             "ip -6 route add fd42::/16 via fd42:1::1");
    run(*b_, "ip addr add 198.18.2.2/24 dev vB && ip -6 addr add fd42:2::2/64 dev vB nodad && "
             "ip link set vB up && ip route add 198.18.0.0/15 via 198.18.2.1 && "
             "ip -6 route add fd42::/16 via fd42:2::1");
    run(*r_, "ip addr add 198.18.1.1/24 dev vRa && ip -6 addr add fd42:1::1/64 dev vRa nodad && "
             "ip addr add 198.18.2.1/24 dev vRb && ip -6 addr add fd42:2::1/64 dev vRb nodad && "
             "ip link set vRa up && ip link set vRb up && "
             "sysctl -q -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 "
             "net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0 && "
             "ip route add unreachable 198.19.1.0/24 && ip route add prohibit 198.19.2.0/24 && "
             "ip -6 route add unreachable fd42:f1::/64 && ip -6 route add prohibit fd42:f2::/64");
}

// The near link keeps its MTU. With 1400 here and 1500 there, R cannot forward a full-size packet
// from A whole. Below 1280 Linux turns IPv6 off on the link.
void RoutedNetwork::setFarMtu(int mtu) const {
    run(*r_, "ip link set vRb mtu " + std::to_string(mtu));
    run(*b_, "ip link set vB mtu " + std::to_string(mtu));
}

} // namespace sl::test
