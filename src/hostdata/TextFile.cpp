#include "hostdata/TextFile.h"

#include <algorithm>

#include "hostdata/AtomicFile.h"
#include "hostdata/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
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

[[noreturn]] void fail(int error) {
    throw FileError(std::error_code(error, std::generic_category()), std::strerror(error));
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
    // Plain ASCII (most host lists) is UTF-8 as it stands: no trip through the converter.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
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

std::string TextFile::readBytes(const std::filesystem::path& file, std::size_t limit, Accept accept) {
    // Non-blocking, so that opening a FIFO returns at once; the type is checked on the open file
    // itself. O_NONBLOCK stays on: a regular file ignores it, and an odd one (under /proc) then
    // fails instead of waiting. An accepted FIFO is opened blocking instead: that waits for its
    // writer, where a non-blocking one would read as empty before the writer comes (an unnamed
    // pipe has its writer already).
    struct stat named {};
    const bool fifo = accept == Accept::pipes && ::stat(file.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
    const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK);
    int opened = -1;
    do
        opened = ::open(file.c_str(), flags);
    while (opened < 0 && errno == EINTR);
    Descriptor fd(opened);
    if (fd.get() < 0)
        fail(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(errno);
    if (S_ISDIR(info.st_mode))
        fail(EISDIR);
    if (!S_ISREG(info.st_mode) && !(fifo && S_ISFIFO(info.st_mode)))
        throw FileError(std::make_error_code(std::errc::invalid_argument), "Not a regular file");
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit)
        fail(EFBIG);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<char> chunk(65536);
    // Bounded: every pass adds at least one byte or ends, and more than `limit` bytes end it (a
    // pipe's writer that never stops included).
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        if (static_cast<std::size_t>(n) > limit - bytes.size())
            fail(EFBIG);
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string TextFile::read(const std::filesystem::path& file, Accept accept) {
    return decode(readBytes(file, maxBytes, accept));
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
