// Feeds arbitrary datagrams to the DNS-format readers and the LLMNR answer parser.

#include "probing/DNSWire.h"
#include "probing/LLMNR.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sl::DNSWire::Bytes bytes(data, size);
    for (std::size_t i = 0; i <= size && i < 64; ++i) {
        if (const auto end = sl::DNSWire::skipName(bytes, i)) {
            if (*end > size || *end <= i) {
                std::abort();
            }
        }
        if (const auto r = sl::DNSWire::record(bytes, i)) {
            if (r->end > size || r->dataOffset + r->dataLength != r->end) {
                std::abort();
            }
        }
    }
    if (const auto h = sl::DNSWire::header(bytes)) {
        (void)sl::DNSWire::skipQuestions(bytes, sl::DNSWire::headerSize, h->qdCount);
        // The id of the datagram itself, so the parser goes past the id check.
        (void)sl::LLMNR::answer(bytes, h->id);
    }
    (void)sl::DNSWire::decodeUTF8(bytes);
    return 0;
}
