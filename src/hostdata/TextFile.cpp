#include "hostdata/TextFile.h"

#include "hostdata/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unistd.h>
#include <vector>

namespace sl {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Converts `bytes` from `encoding` to UTF-8. Strict: any ill-formed or truncated sequence gives
// nothing. Repairing: each ill-formed sequence becomes U+FFFD.
std::optional<std::string> convert(std::string_view bytes, const char* encoding, bool repair) {
    UErrorCode status = U_ZERO_ERROR;
    Converter source(ucnv_open(encoding, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    static constexpr UChar replacement[] = {0xFFFD};
    if (repair)
        ucnv_setSubstString(source.get(), replacement, 1, &status);
    ucnv_setToUCallBack(source.get(), repair ? UCNV_TO_U_CALLBACK_SUBSTITUTE : UCNV_TO_U_CALLBACK_STOP,
                        nullptr, nullptr, nullptr, &status);
    Converter target(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status))
        return std::nullopt;

    // Worst case: every input byte becomes one U+FFFD of three bytes.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* write = out.data();
    const char* read = bytes.data();
    ucnv_convertEx(target.get(), source.get(), &write, out.data() + out.size(), &read,
                   bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

std::string repairedUTF8(std::string_view bytes) {
    if (std::optional<std::string> text = convert(bytes, "UTF-8", true))
        return *text;
    return std::string(bytes); // only when ICU itself is unusable
}

} // namespace

std::string TextFile::decode(std::string_view bytes) {
    const bool littleEndian = startsWith(bytes, "\xFF\xFE");
    if (littleEndian || startsWith(bytes, "\xFE\xFF")) {
        if (std::optional<std::string> text =
                convert(bytes.substr(2), littleEndian ? "UTF-16LE" : "UTF-16BE", false))
            return *text;
    } else if (startsWith(bytes, "\xEF\xBB\xBF")) {
        return repairedUTF8(bytes.substr(3));
    }
    if (std::optional<std::string> text = convert(bytes, "UTF-8", false))
        return *text;
    return repairedUTF8(bytes);
}

std::string TextFile::read(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw FileError(std::error_code(error, std::generic_category()), std::strerror(error));
    }
    std::string bytes;
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw FileError(std::error_code(error, std::generic_category()), std::strerror(error));
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return decode(bytes);
}

std::optional<std::string> TextFile::tryRead(const std::filesystem::path& file, std::string* error) {
    try {
        return read(file);
    } catch (const FileError& failure) {
        if (error != nullptr)
            *error = failure.what();
        return std::nullopt;
    }
}

} // namespace sl
