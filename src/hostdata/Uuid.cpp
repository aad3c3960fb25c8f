#include "hostdata/Uuid.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <uuid/uuid.h>

namespace sl {

namespace {

// Random bytes drawn from the kernel 4 KiB at a time: a fresh round of a million hosts makes a
// million identities, and one system call each would dominate building the records.
struct RandomPool {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = bytes.size();

    void take(std::uint8_t* out, std::size_t n) {
        if (used + n > bytes.size()) {
            std::size_t filled = 0;
            while (filled < bytes.size()) {
                const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
                if (got > 0) {
                    filled += static_cast<std::size_t>(got);
                } else if (got < 0 && errno != EINTR) {
                    // No getrandom (an old kernel or a filter): let libuuid find its own source.
                    for (; filled + 16 <= bytes.size(); filled += 16) {
                        uuid_generate_random(bytes.data() + filled);
                    }
                    break;
                }
            }
            used = 0;
        }
        std::memcpy(out, bytes.data() + used, n);
        used += n;
    }
};

} // namespace

Uuid Uuid::random() {
    thread_local RandomPool pool;
    Uuid u;
    pool.take(u.bytes_.data(), u.bytes_.size());
    u.bytes_[6] = static_cast<std::uint8_t>((u.bytes_[6] & 0x0F) | 0x40); // version 4
    u.bytes_[8] = static_cast<std::uint8_t>((u.bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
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
