#include "probing/ReverseResolver.h"

#include "probing/DNSWire.h"
#include "probing/NetBIOS.h"
#include "probing/SocketAddress.h"

#include <asio/post.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace sl {

ReverseResolver& ReverseResolver::shared() {
    // Never destroyed: a lookup may still be blocked in the system when the program ends.
    static ReverseResolver* instance = new ReverseResolver;
    return *instance;
}

void ReverseResolver::resolve(std::string address, bool findLocalNames, Completion completion) {
    asio::post(queue_, [address = std::move(address), findLocalNames, completion = std::move(completion)] {
        auto name = DNS::reverse(address);
        if (!name && findLocalNames && NetworkErrors::isPrivateIPv4(address)) {
            name = NetBIOS::nodeStatus(address, netbiosTimeoutMs);
        }
        completion(std::move(name));
    });
}

namespace DNS {

std::string decodeHost(std::span<const char> buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    const auto length = static_cast<std::size_t>(end - buffer.begin());
    return DNSWire::decodeUTF8(DNSWire::Bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()), length));
}

std::optional<std::string> reverse(const std::string& address) {
    // The address is read as everywhere else in the program (leading zeros are decimal, no
    // shorthand forms such as "10.1"), so the name found belongs to the address probed and shown;
    // the system's own parser would read "010.0.0.1" as 8.0.0.1. Only numeric text is accepted,
    // so no forward lookup is ever made.
    const std::optional<SocketAddress> numeric = SocketAddress::numeric(address);
    if (!numeric) {
        return std::nullopt;
    }
    char host[1025] = {};
    if (::getnameinfo(numeric->sockaddrPtr(), numeric->length(), host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    std::string name = decodeHost(std::span<const char>(host, sizeof host));
    if (name.empty() || name == address || name == numeric->numericHost()) {
        return std::nullopt;
    }
    return name;
}

} // namespace DNS
} // namespace sl
