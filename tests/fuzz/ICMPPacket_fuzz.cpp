// Received datagrams are outside input: parsing must never read past them, whatever they hold.
#include "probing/ICMPPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copy into an exact-size heap block so that the address sanitizer sees any overread.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    for (std::size_t i = 0; i < size; ++i) {
        copy[i] = data[i];
    }
    const std::span<const std::uint8_t> bytes(copy, size);
    for (bool ipv6 : {false, true}) {
        const auto parsed = sl::ICMPPacket::parse(bytes, ipv6, std::nullopt);
        if (const auto* reply = std::get_if<sl::ICMPPacket::Reply>(&parsed)) {
            volatile std::uint8_t sink = 0;
            for (auto b : reply->payload) {
                sink = sink ^ b;
            }
            (void)sink;
        }
        (void)sl::ICMPPacket::quotedEcho(bytes, ipv6);
    }
    (void)sl::ICMPPacket::checksum(bytes);
    std::free(copy);
    return 0;
}
