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
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = 0;
    addrinfo* list = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    if (list->ai_addr != nullptr) {
        char host[1025] = {};
        if (::getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) {
            std::string name = decodeHost(std::span<const char>(host, sizeof host));
            if (!name.empty() && name != address) {
                result = std::move(name);
            }
        }
    }
    ::freeaddrinfo(list);
    return result;
}

} // namespace DNS
} // namespace sl
