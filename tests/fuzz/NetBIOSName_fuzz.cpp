// Encodes arbitrary names and parses arbitrary name-query answers.

#include "probing/DNSWire.h"
#include "probing/NetBIOS.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto encoded = sl::NetBIOS::encodedName(name, size > 0 ? data[0] : 0);
    // The 34 bytes are a length byte (0x20, so 32), 32 letters and a closing zero.
    if (encoded.size() != 34 || encoded.front() != 0x20 || encoded.back() != 0) {
        std::abort();
    }
    // Indexes 1 to 32 hold the letters, one for each half byte counted from 'A': 0x41 becomes
    // "EB".
    for (std::size_t i = 1; i < 33; ++i) {
        if (encoded[i] < 'A' || encoded[i] > 'P') {
            std::abort();
        }
    }
    const sl::DNSWire::Bytes bytes(data, size);
    // Passing the datagram's own id keeps an id mismatch from ending the parse.
    if (const auto h = sl::DNSWire::header(bytes)) {
        (void)sl::NetBIOS::address(bytes, h->id);
    }
    return 0;
}
