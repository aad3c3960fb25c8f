#pragma once

// A routed test network of three namespaces, removed with this object (also when a test fails):
//
//   client A  vA ==== vRa  router R  vRb ==== vB  target B
//   198.18.1.2/24   198.18.1.1/24   198.18.2.1/24   198.18.2.2/24
//   fd42:1::2/64    fd42:1::1/64    fd42:2::1/64    fd42:2::2/64
//
// A and B route 198.18.0.0/15 and fd42::/16 through R. R forwards, does not rate-limit its ICMP
// errors, and has routes of kind unreachable and prohibit for the ranges below. These addresses
// exist only inside the namespaces; nothing here has a link to the outside.

#include "support/Netns.h"

#include <memory>
#include <string>

namespace sl::test {

class RoutedNetwork {
public:
    RoutedNetwork();
    ~RoutedNetwork() = default;
    RoutedNetwork(const RoutedNetwork&) = delete;
    RoutedNetwork& operator=(const RoutedNetwork&) = delete;

    const Netns& client() const { return *a_; }
    const Netns& router() const { return *r_; }
    const Netns& target() const { return *b_; }

    // MTU of both ends of the router-target link.
    void setFarMtu(int mtu) const;

    static constexpr const char* routerNearV4 = "198.18.1.1";
    static constexpr const char* routerNearV6 = "fd42:1::1";
    static constexpr const char* clientV4 = "198.18.1.2";
    static constexpr const char* clientV6 = "fd42:1::2";
    static constexpr const char* targetV4 = "198.18.2.2";
    static constexpr const char* targetV6 = "fd42:2::2";
    // On the far link without a neighbour: R reports host unreachable after about 3 s.
    static constexpr const char* absentV4 = "198.18.2.99";
    static constexpr const char* absentV6 = "fd42:2::99";
    // No route at R (network unreachable).
    static constexpr const char* noRouteV4 = "198.19.3.1";
    static constexpr const char* noRouteV6 = "fd42:f3::1";
    // Routed by R to "unreachable" and "prohibit".
    static constexpr const char* unreachableV4 = "198.19.1.1";
    static constexpr const char* prohibitedV4 = "198.19.2.1";
    static constexpr const char* unreachableV6 = "fd42:f1::1";
    static constexpr const char* prohibitedV6 = "fd42:f2::1";

private:
    std::unique_ptr<Netns> a_, r_, b_;
};

} // namespace sl::test
