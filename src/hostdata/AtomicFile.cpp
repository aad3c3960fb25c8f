#include "hostdata/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {
namespace {

std::string systemMessage(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(int error, const std::string& message) {
    throw FileError(std::error_code(error, std::generic_category()), message);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates one folder; true when it exists as a folder afterwards, else errno is set.
bool makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST) {
        if (isFolder(path))
            return true;
        errno = ENOTDIR;
        return false;
    }
    errno = error;
    return false;
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(10, '0');
    for (char& c : suffix)
        c = digits[engine() % (sizeof digits - 1)];
    return suffix;
}

} // namespace

void AtomicFile::createFolders(const std::filesystem::path& folder) {
    const std::string text = folder.string();
    if (text.empty() || isFolder(text))
        return;
    // Walk down from the root, creating each missing component.
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        const std::string step = partial.string();
        if (component.empty() || step == "/")
            continue;
        if (!makeFolder(step)) {
            const int error = errno;
            fail(error, "Could not create the folder " + text + ": " + systemMessage(error));
        }
    }
}

void AtomicFile::write(const std::filesystem::path& target, std::string_view bytes) {
    write(target, [bytes](const std::function<void(std::string_view)>& put) { put(bytes); });
}

void AtomicFile::write(const std::filesystem::path& target, const Producer& produce) {
    const std::filesystem::path folder = target.parent_path();
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        fail(EISDIR, systemMessage(EISDIR));

    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = (folder / ("." + name + "." + randomSuffix() + ".tmp")).string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        fail(error, systemMessage(error));
    }

    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(error, systemMessage(error));
    };

    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777); // best effort: keep the old file's permissions
    int writeError = 0;
    try {
        produce([&](std::string_view bytes) {
            if (writeError == 0 && !writeAll(fd, bytes))
                writeError = errno;
        });
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (writeError != 0)
        abandon(writeError);
    if (::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, systemMessage(error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, systemMessage(error));
    }
}

bool AtomicFile::writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace sl
