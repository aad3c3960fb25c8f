// Parses arbitrary node-status answers.

#include "probing/DNSWire.h"
#include "probing/NetBIOS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sl::DNSWire::Bytes bytes(data, size);
    // Both readers get the id found in the datagram itself, so arbitrary input is not turned away
    // for its id alone.
    if (const auto h = sl::DNSWire::header(bytes)) {
        (void)sl::NetBIOS::machineName(bytes, h->id);
        (void)sl::NetBIOS::answerData(bytes, h->id, sl::NetBIOS::typeNBSTAT);
    }
    return 0;
}
