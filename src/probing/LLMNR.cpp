/*
 * Looks up the IPv4 address of a name by sending one query to the LLMNR group and reading the
 * address out of a matching response. packet() and answer() are the two halves of the wire format,
 * and request() and acceptance() wrap them for UDPExchange, which does the sending and waiting.
 * The blocking and the asynchronous query() differ only in how they run that exchange. In both,
 * one transaction id ties the response to the query.
 */
#include "probing/LLMNR.h"

#include "probing/DNSWire.h"
#include "probing/SocketAddress.h"
#include "probing/UDPExchange.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace sl::LLMNR {

// Each label is written as a length byte and its characters, and a zero byte ends the name: "ab.c"
// becomes 2 a b 1 c 0. Empty labels are skipped, so "ab..c." gives the same bytes, and an empty
// name gives just the zero.
std::vector<std::uint8_t> packet(std::string_view name, std::uint16_t id) {
    std::vector<std::uint8_t> out;
    // The 6 extra bytes are the first length byte, the closing zero and 4 bytes of type and class;
    // each dot's place is taken by the next length byte.
    out.reserve(DNSWire::headerSize + name.size() + 6);
    DNSWire::appendQueryHeader(out, id, 0x0000);
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            dot = name.size();
        }
        const std::string_view label = name.substr(start, dot - start);
        if (!label.empty()) {
            // A longer label is cut to the limit, not rejected, so the length byte matches what
            // follows.
            const std::size_t length = std::min(label.size(), DNSWire::maxLabelLength);
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(length));
        }
        start = dot + 1;
    }
    out.push_back(0);
    DNSWire::appendU16(out, 1); // QTYPE A
    DNSWire::appendU16(out, 1); // QCLASS IN
    return out;
}

// Gives the first A record's address as dotted text, or nothing when the header does not fit, the
// response code is not 0, a record cannot be read or no A record is present.
std::optional<std::string> answer(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    const auto header = DNSWire::header(bytes);
    if (!header || header->id != id || !header->isResponse() || header->rcode() != 0) {
        return std::nullopt;
    }
    auto index = DNSWire::skipQuestions(bytes, DNSWire::headerSize, header->qdCount);
    if (!index) {
        return std::nullopt;
    }
    // anCount comes from the datagram, so a count larger than the records present ends at the
    // failed read. Records of other types are stepped over through their end offset.
    for (std::size_t i = 0; i < header->anCount; ++i) {
        const auto record = DNSWire::record(bytes, *index);
        if (!record) {
            return std::nullopt;
        }
        if (record->type == 1 && record->dataLength == 4) {
            return DNSWire::dottedQuad(bytes, record->dataOffset);
        }
        index = record->end;
    }
    return std::nullopt;
}

namespace {

UDPExchange::Query request(std::string_view name, std::uint16_t id) {
    UDPExchange::Query query;
    query.peerPort = port;
    // One hop keeps the query on the local link.
    query.multicastTTL = 1;
    if (const auto group = SocketAddress::numeric(groupAddress, port)) {
        query.datagrams.emplace_back(packet(name, id), *group);
    }
    return query;
}

// The id is captured by value because the returned function is used after this call has ended.
UDPExchange::Accept acceptance(std::uint16_t id) {
    // The sender is not looked at: any responder on the link may answer.
    return [id](std::span<const std::uint8_t> bytes, const std::string&) { return answer(bytes, id); };
}

} // namespace

std::optional<std::string> query(std::string_view name, int timeoutMs) {
    // Drawn once and given to both sides; with two separate ids answer() would turn the response
    // away.
    const std::uint16_t id = DNSWire::newTransactionId();
    return UDPExchange::runBlocking(request(name, id), timeoutMs, acceptance(id));
}

void query(const asio::any_io_executor& executor, std::string_view name, int timeoutMs,
           std::function<void(std::optional<std::string>)> done) {
    const std::uint16_t id = DNSWire::newTransactionId();
    UDPExchange::start(executor, request(name, id), timeoutMs, acceptance(id), std::move(done));
}

} // namespace sl::LLMNR
