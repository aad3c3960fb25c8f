/*
 * Builds and reads NetBIOS name service datagrams for two exchanges: asking the local networks for
 * the address behind a name, and asking one host for its machine name. Each exchange draws one
 * transaction id and gives it to both the request and the check on incoming datagrams, which is
 * how an answer is tied to its question. Both checks pass through answerData(), which rejects
 * unsuitable datagrams before address() or machineName() reads the record. Sending, waiting and
 * deadlines are left to UDPExchange.
 */
#include "probing/NetBIOS.h"

#include "probing/DNSWire.h"
#include "probing/SocketAddress.h"
#include "probing/UDPExchange.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace sl::NetBIOS {

namespace {

constexpr std::size_t nameLength = 15;
// 15 name bytes, one suffix byte and two flag bytes.
constexpr std::size_t statusEntrySize = 18;

// Tests fixed characters, so the result does not depend on the locale and a negative char needs no
// cast, as it would with std::isspace.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Text made up only of blanks becomes empty, which machineName() treats as no name.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace

// Writes each of the 16 raw bytes as two letters, one per half byte, counted from 'A': 'R' (0x52)
// becomes "FC" and a padding space (0x20) becomes "CA". With the length byte in front and the
// closing zero that makes 34 bytes. A wildcard ignores `name` and `suffix` and encodes '*'
// followed by zeros.
std::vector<std::uint8_t> encodedName(std::string_view name, std::uint8_t suffix, bool wildcard) {
    std::uint8_t raw[16];
    if (wildcard) {
        std::memset(raw, 0, sizeof raw);
        raw[0] = '*';
    } else {
        std::memset(raw, ' ', sizeof raw);
        const std::string upper = DNSWire::upperCased(name);
        // A shorter name keeps the space padding and a longer one is cut, so the last byte stays
        // free for the suffix.
        std::memcpy(raw, upper.data(), std::min(upper.size(), nameLength));
        raw[15] = suffix;
    }
    std::vector<std::uint8_t> out;
    out.reserve(34);
    out.push_back(0x20);
    for (std::uint8_t byte : raw) {
        out.push_back(static_cast<std::uint8_t>('A' + (byte >> 4)));
        out.push_back(static_cast<std::uint8_t>('A' + (byte & 0x0F)));
    }
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> nameQuery(std::string_view name, std::uint16_t id) {
    std::vector<std::uint8_t> out;
    // 12 bytes of header, 34 of encoded name, and two each for type and class.
    out.reserve(50);
    DNSWire::appendQueryHeader(out, id, 0x0110);
    const auto encoded = encodedName(name, 0x00);
    out.insert(out.end(), encoded.begin(), encoded.end());
    DNSWire::appendU16(out, typeNB);
    DNSWire::appendU16(out, 0x0001);
    return out;
}

std::vector<std::uint8_t> statusQuery(std::uint16_t id) {
    std::vector<std::uint8_t> out;
    out.reserve(50);
    DNSWire::appendQueryHeader(out, id, 0x0000);
    const auto encoded = encodedName("", 0x00, true);
    out.insert(out.end(), encoded.begin(), encoded.end());
    DNSWire::appendU16(out, typeNBSTAT);
    DNSWire::appendU16(out, 0x0001);
    return out;
}

// Returns the data of the first answer record only, and nothing if that record has another type,
// even if a later one would match. The bytes are copied, so the result does not depend on the
// receive buffer.
std::optional<std::vector<std::uint8_t>> answerData(std::span<const std::uint8_t> bytes, std::uint16_t id,
                                                    std::uint16_t type) {
    const auto header = DNSWire::header(bytes);
    if (!header || header->id != id || !header->isResponse() || header->rcode() != 0 ||
        header->anCount == 0) {
        return std::nullopt;
    }
    // Skips as many questions as the header announces, so a reply may repeat the question or leave
    // it out.
    const auto index = DNSWire::skipQuestions(bytes, DNSWire::headerSize, header->qdCount);
    if (!index) {
        return std::nullopt;
    }
    const auto record = DNSWire::record(bytes, *index);
    if (!record || record->type != type) {
        return std::nullopt;
    }
    const auto data = bytes.subspan(record->dataOffset, record->dataLength);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

std::optional<std::string> address(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    const auto data = answerData(bytes, id, typeNB);
    if (!data || data->size() < 6) {
        return std::nullopt;
    }
    // Each entry holds two flag bytes and then four address bytes, so 12 bytes of data give
    // addresses at offsets 2 and 8. An all-zero address is passed over, and an incomplete entry at
    // the end is not read.
    for (std::size_t at = 0; at + 6 <= data->size(); at += 6) {
        const std::uint8_t* a = data->data() + at + 2;
        if (a[0] != 0 || a[1] != 0 || a[2] != 0 || a[3] != 0) {
            return DNSWire::dottedQuad(*data, at + 2);
        }
    }
    return std::nullopt;
}

// Prefers the first unique name with suffix 0x00, which ends the search at once; failing that, it
// gives the first unique name with suffix 0x20.
std::optional<std::string> machineName(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    const auto data = answerData(bytes, id, typeNBSTAT);
    if (!data || data->empty() || (*data)[0] == 0) {
        return std::nullopt;
    }
    const std::size_t count = (*data)[0];
    std::optional<std::string> server;
    // The count comes from the datagram, so the data size bounds the loop as well. With a count of
    // 3 and 40 bytes, entries end at 19, 37 and 55, so only two are read.
    for (std::size_t i = 0; i < count && 1 + statusEntrySize * (i + 1) <= data->size(); ++i) {
        const std::size_t at = 1 + statusEntrySize * i;
        const std::string text = trimmed(DNSWire::decodeUTF8(DNSWire::Bytes(data->data() + at, nameLength)));
        const std::uint8_t suffix = (*data)[at + nameLength];
        const bool group = ((*data)[at + nameLength + 1] & 0x80) != 0;
        // Group names are shared by several machines and cannot identify one.
        if (group || text.empty()) {
            continue;
        }
        if (suffix == 0x00) {
            return text;
        }
        if (suffix == 0x20 && !server) {
            server = text;
        }
    }
    return server;
}

std::vector<std::string> broadcastAddresses() {
    std::vector<std::string> list;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return list;
    }
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        // One comparison demands that the interface is up, can broadcast and is not loopback.
        if ((i->ifa_flags & (IFF_UP | IFF_BROADCAST | IFF_LOOPBACK)) != (IFF_UP | IFF_BROADCAST)) {
            continue;
        }
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_broadaddr == nullptr ||
            i->ifa_broadaddr->sa_family != AF_INET) {
            continue;
        }
        const auto broadcast = SocketAddress::fromSockaddr(i->ifa_broadaddr, sizeof(sockaddr_in));
        const auto text = broadcast ? broadcast->numericHost() : std::nullopt;
        // Interfaces on the same network can share a broadcast address, which should be asked only
        // once.
        if (!text || *text == "0.0.0.0" || std::find(list.begin(), list.end(), *text) != list.end()) {
            continue;
        }
        list.push_back(*text);
    }
    freeifaddrs(interfaces);
    return list;
}

namespace {

UDPExchange::Query nameRequest(const std::vector<std::string>& targets, std::string_view name,
                               std::uint16_t id) {
    UDPExchange::Query query;
    query.peerPort = port;
    // The system refuses to send to a broadcast address unless the socket has SO_BROADCAST set.
    query.broadcast = true;
    const auto datagram = nameQuery(name, id);
    // All targets get the same datagram with the same id, so a reply from any network satisfies
    // the one check.
    for (const auto& target : targets) {
        if (const auto to = SocketAddress::numeric(target, port)) {
            query.datagrams.emplace_back(datagram, *to);
        }
    }
    return query;
}

// The sender is ignored, since any host on the network may answer a broadcast.
UDPExchange::Accept nameAcceptance(std::uint16_t id) {
    return [id](std::span<const std::uint8_t> bytes, const std::string&) { return address(bytes, id); };
}

} // namespace

std::optional<std::string> query(std::string_view name, int timeoutMs) {
    const auto targets = broadcastAddresses();
    if (targets.empty()) {
        return std::nullopt;
    }
    const std::uint16_t id = DNSWire::newTransactionId();
    return UDPExchange::runBlocking(nameRequest(targets, name, id), timeoutMs, nameAcceptance(id));
}

void query(const asio::any_io_executor& executor, std::string_view name, int timeoutMs,
           std::function<void(std::optional<std::string>)> done) {
    const auto targets = broadcastAddresses();
    if (targets.empty()) {
        // Nothing to ask: answered at once, still never inside the call.
        UDPExchange::start(executor, UDPExchange::Query{}, 0, nullptr, std::move(done));
        return;
    }
    const std::uint16_t id = DNSWire::newTransactionId();
    UDPExchange::start(executor, nameRequest(targets, name, id), timeoutMs, nameAcceptance(id),
                       std::move(done));
}

std::optional<std::string> nodeStatus(const std::string& address, int timeoutMs) {
    // Only an IPv4 address can be asked; anything else would only wait for the deadline.
    const auto to = SocketAddress::numeric(address, port);
    if (!to || to->family() != AF_INET) {
        return std::nullopt;
    }
    // The sender is compared in canonical form, so "010.0.0.1" still matches its answer.
    const std::string expected = to->numericHost().value_or(address);
    const std::uint16_t id = DNSWire::newTransactionId();
    UDPExchange::Query query;
    query.peerPort = port;
    query.datagrams.emplace_back(statusQuery(id), *to);
    return UDPExchange::runBlocking(
        std::move(query), timeoutMs,
        [id, expected](std::span<const std::uint8_t> bytes, const std::string& sender) {
            if (sender != expected) {
                return std::optional<std::string>();
            }
            return machineName(bytes, id);
        });
}

} // namespace sl::NetBIOS
