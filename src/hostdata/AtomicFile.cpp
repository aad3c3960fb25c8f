#include "hostdata/AtomicFile.h"

#include "hostdata/Uuid.h"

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

// A fixed-length name, so the temporary fits wherever the target's own name does.
std::string temporaryName() {
    // Seeded from the UUID source (getrandom): std::random_device costs more than a whole small run.
    static thread_local std::mt19937_64 engine{[] {
        std::uint64_t seed = 0;
        std::memcpy(&seed, Uuid::random().bytes().data(), sizeof seed);
        return seed;
    }()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = ".sl-";
    for (int i = 0; i < 12; ++i)
        name += digits[engine() % (sizeof digits - 1)];
    return name + ".tmp";
}

bool isUsableName(const std::string& name) {
    return !name.empty() && name != "." && name != "..";
}

// The file that `target` names once symbolic links are followed (a dangling link names the file it
// points to); the path itself when it is no link. Fails with ELOOP after 40 links.
std::filesystem::path followLinks(std::filesystem::path target) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return target;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t n = 0;
        for (;;) {
            n = ::readlink(target.c_str(), link.data(), link.size());
            if (n < 0)
                return target; // vanished meanwhile: write the path as given
            if (static_cast<std::size_t>(n) < link.size())
                break;
            link.resize(link.size() * 2);
        }
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        target = next.is_absolute() ? next : target.parent_path() / next;
        if (!isUsableName(target.filename().string()))
            fail(EISDIR, systemMessage(EISDIR));
    }
    fail(ELOOP, systemMessage(ELOOP));
}

// Hands every piece `produce` makes to `fd`: the first write error (errno), or 0. Pieces after a
// failed write are dropped; an exception from `produce` goes out as it is.
int produceInto(int fd, const AtomicFile::Producer& produce) {
    int writeError = 0;
    produce([&](std::string_view bytes) {
        if (writeError == 0 && !AtomicFile::writeAll(fd, bytes))
            writeError = errno;
    });
    return writeError;
}

// Writes straight into a character device or FIFO, which cannot be replaced. A FIFO without a
// reader fails (ENXIO) instead of waiting for one.
void writeInPlace(const std::filesystem::path& target, const AtomicFile::Producer& produce) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        fail(error, systemMessage(error));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int writeError = 0;
    try {
        writeError = produceInto(fd, produce);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (writeError != 0) {
        ::close(fd);
        fail(writeError, systemMessage(writeError));
    }
    if (::close(fd) != 0) {
        const int error = errno;
        fail(error, systemMessage(error));
    }
}

// The error to report when no temporary file could be made beside an existing `target`: the
// target's own refusal when it has one, else the folder's, which refuses new files.
int targetError(const std::string& target, int temporaryError) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    return temporaryError == ENOENT ? EACCES : temporaryError;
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

void AtomicFile::requireFileName(const std::filesystem::path& target) {
    const std::string text = target.string();
    if (text.empty() || text.back() == '/' || !isUsableName(target.filename().string()))
        fail(EISDIR, systemMessage(EISDIR));
}

void AtomicFile::write(const std::filesystem::path& path, std::string_view bytes) {
    write(path, [bytes](const std::function<void(std::string_view)>& put) { put(bytes); });
}

void AtomicFile::write(const std::filesystem::path& path, const Producer& produce) {
    requireFileName(path);
    const std::filesystem::path target = followLinks(path);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))) {
        writeInPlace(target, produce);
        return;
    }
    if (exists && S_ISDIR(existing.st_mode))
        fail(EISDIR, systemMessage(EISDIR));
    if (exists && !S_ISREG(existing.st_mode))
        fail(EINVAL, "Not a regular file");

    const std::filesystem::path folder = target.parent_path();
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = (folder / temporaryName()).string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = exists ? targetError(target.string(), errno) : errno;
        fail(error, systemMessage(error));
    }

    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(error, systemMessage(error));
    };

    if (exists)
        ::fchmod(fd, existing.st_mode & 07777); // best effort: keep the old file's permissions
    int writeError = 0;
    try {
        writeError = produceInto(fd, produce);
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
