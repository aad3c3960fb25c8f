#include "hostdata/Uuid.h"

#include <cstring>
#include <uuid/uuid.h>

namespace sl {

Uuid Uuid::random() {
    Uuid u;
    uuid_generate_random(u.bytes_.data());
    return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    char buf[37];
    std::memcpy(buf, text.data(), 36);
    buf[36] = '\0';
    Uuid u;
    if (uuid_parse(buf, u.bytes_.data()) != 0) {
        return std::nullopt;
    }
    return u;
}

std::string Uuid::string() const {
    char buf[37];
    uuid_unparse_upper(bytes_.data(), buf);
    return std::string(buf, 36);
}

bool Uuid::isNil() const {
    return uuid_is_null(bytes_.data()) != 0;
}

} // namespace sl

std::size_t std::hash<sl::Uuid>::operator()(const sl::Uuid& u) const noexcept {
    // The bytes are random already; fold them.
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, u.bytes().data(), 8);
    std::memcpy(&b, u.bytes().data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
