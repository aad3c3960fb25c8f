#include "shell/ElfCheck.h"

#include "hostdata/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sl::ElfCheck {

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
constexpr unsigned char nativeClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
constexpr unsigned char nativeClass = ELFCLASS32;
#endif
constexpr unsigned char nativeData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

std::string cutShort(std::uint64_t size, std::uint64_t needed) {
    return "it is cut short (" + std::to_string(size) + " bytes of at least " + std::to_string(needed) + ")";
}

// The end of `count` entries of `entry` bytes from `offset`; false when that overflows.
bool tableEnd(std::uint64_t offset, std::uint64_t count, std::uint64_t entry, std::uint64_t& end) {
    if (entry != 0 && count > (std::numeric_limits<std::uint64_t>::max() - offset) / entry)
        return false;
    end = offset + count * entry;
    return true;
}

} // namespace

std::string problem(std::uint64_t size, const Reader& read) {
    unsigned char ident[EI_NIDENT];
    if (size < EI_NIDENT || !read(0, ident, sizeof ident))
        return {};
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != nativeClass ||
        ident[EI_DATA] != nativeData)
        return {};
    if (size < sizeof(Ehdr))
        return cutShort(size, sizeof(Ehdr));
    Ehdr header{};
    if (!read(0, &header, sizeof header))
        return {};
    std::uint64_t needed = sizeof(Ehdr);

    if (header.e_phnum != 0) {
        std::uint64_t end = 0;
        if (header.e_phentsize != sizeof(Phdr) ||
            !tableEnd(header.e_phoff, header.e_phnum, sizeof(Phdr), end))
            return "its program headers are malformed";
        // Without them nothing else can be told: what is there is too short already.
        if (end > size)
            return cutShort(size, end);
        needed = std::max(needed, end);
        std::vector<Phdr> segments(header.e_phnum);
        if (!read(header.e_phoff, segments.data(), segments.size() * sizeof(Phdr)))
            return {};
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Phdr& segment = segments[i];
            if (segment.p_type != PT_LOAD)
                continue;
            if (!tableEnd(segment.p_offset, segment.p_filesz, 1, end))
                return "its loadable segment " + std::to_string(i) + " is malformed";
            needed = std::max(needed, end);
        }
    }

    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Shdr))
            return "its section headers are malformed";
        std::uint64_t count = header.e_shnum;
        std::uint64_t end = 0;
        if (!tableEnd(header.e_shoff, 1, sizeof(Shdr), end))
            return "its section headers are malformed";
        // Past 0xff00 sections the count is kept in the first entry.
        if (count == 0) {
            if (end > size)
                return cutShort(size, std::max(needed, end));
            Shdr first{};
            if (!read(header.e_shoff, &first, sizeof first))
                return {};
            count = first.sh_size;
        }
        if (!tableEnd(header.e_shoff, count, sizeof(Shdr), end))
            return "its section headers are malformed";
        needed = std::max(needed, end);
    }

    if (needed > size)
        return cutShort(size, needed);
    return {};
}

std::string problem(std::string_view image) {
    return problem(image.size(), [image](std::uint64_t offset, void* out, std::size_t length) {
        if (offset > image.size() || length > image.size() - offset)
            return false;
        std::memcpy(out, image.data() + offset, length);
        return true;
    });
}

std::string fileProblem(const std::filesystem::path& file) {
    // Not blocking on a FIFO; the type is then looked at on what was opened.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))
        return {}; // the loader's own message
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    return problem(size, [&fd, size](std::uint64_t offset, void* out, std::size_t length) {
        if (offset > size || length > size - offset)
            return false;
        auto* at = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t n = ::pread(fd.get(), at, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    });
}

} // namespace sl::ElfCheck
