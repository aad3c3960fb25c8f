/*
 * Checks what AtomicFile::write does to different kinds of target: a regular file is replaced, a
 * link is followed to its file, a FIFO or device node takes the bytes in place, and a socket or
 * folder is refused. Each test builds its targets in a TempFolder, writes through errorOf, then
 * inspects the folder again for content, file kind and number of entries. The entry count is what
 * reveals a temporary file that was not renamed or removed.
 */
#include "hostdata/AtomicFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace sl {
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Turns the outcome of a write into a string that EXPECT_EQ can compare: empty for success,
// otherwise the message of the FileError. An exception of another type passes through and fails
// the test.
std::string errorOf(const std::filesystem::path& target, std::string_view bytes) {
    try {
        AtomicFile::write(target, bytes);
    } catch (const FileError& error) {
        return error.what();
    }
    return "";
}

TEST(AtomicFileTest, EveryNameUpToTheSystemLimitCanBeWritten) {
    test::TempFolder folder;
    // A Linux file name may have 255 bytes. Near that limit a temporary name made by adding a
    // suffix to the target's name would no longer fit, so the lengths crowd together at the top.
    for (std::size_t length : {1, 200, 240, 245, 250, 254, 255}) {
        const auto target = folder / std::string(length, 'n');
        EXPECT_EQ(errorOf(target, "first"), "") << length;
        EXPECT_EQ(errorOf(target, "second"), "") << length << " (replacing)";
        EXPECT_EQ(slurp(target), "second") << length;
        std::filesystem::remove(target);
    }
    EXPECT_EQ(entries(folder.path()), 0u) << "no temporary file left behind";
    EXPECT_EQ(errorOf(folder / std::string(256, 'n'), "x"), "File name too long");
}

TEST(AtomicFileTest, ALinkIsFollowedAndKept) {
    test::TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    std::ofstream(folder / "real/settings.json") << "old";
    // A relative link target is resolved from the link's own folder, not from the working
    // directory of the test.
    std::filesystem::create_symlink("real/settings.json", folder / "settings.json");
    // A link to a link, and one whose file does not exist yet.
    std::filesystem::create_symlink(folder / "settings.json", folder / "second");
    std::filesystem::create_symlink("real/new.txt", folder / "dangling");

    EXPECT_EQ(errorOf(folder / "second", "new"), "");
    EXPECT_EQ(errorOf(folder / "dangling", "made"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "settings.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "second"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling"));
    EXPECT_EQ(slurp(folder / "real/settings.json"), "new");
    EXPECT_EQ(slurp(folder / "real/new.txt"), "made");
    EXPECT_EQ(entries(folder / "real"), 2u) << "replaced in the file's own folder, nothing left over";

    std::filesystem::create_symlink("loop", folder / "loop");
    EXPECT_EQ(errorOf(folder / "loop", "x"), "Too many levels of symbolic links");
}

TEST(AtomicFileTest, AFifoIsWrittenDirectlyAndNeverReplaced) {
    test::TempFolder folder;
    const auto fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(fifo, "x"), "No such device or address") << "without a reader it fails, it never waits";

    // O_NONBLOCK lets the reading end open while there is no writer. It has to stay open across
    // the write, because a writer that does not wait is refused without a reader, and the bytes
    // stay in the pipe until they are read below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(errorOf(fifo, "through the pipe"), "");
    char buffer[64] = {};
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(AtomicFileTest, ADeviceNodeIsWrittenDirectlyAndOtherKindsAreRefused) {
    test::TempFolder folder;
    const auto null = folder / "null";
    // Character device 1, 3 is the null device on Linux. The skip leaves the whole test, so the
    // socket and folder checks below also run only where mknod succeeds.
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    EXPECT_EQ(errorOf(null, "gone"), "");
    struct stat info {};
    ASSERT_EQ(::lstat(null.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the node is still a device";

    const auto socketPath = folder / "socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the socket's node in the folder, and the node stays after the
    // descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errorOf(socketPath, "x"), "Not a regular file");
    ::close(fd);
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    std::filesystem::create_directory(folder / "dir");
    EXPECT_EQ(errorOf(folder / "dir", "x"), "Is a directory");
    // The trailing slash names a folder even though nothing exists there yet, so the write must
    // fail without creating "new".
    EXPECT_EQ(errorOf(folder.path().string() + "/new/", "x"), "Is a directory");
    EXPECT_FALSE(std::filesystem::exists(folder / "new"));
}

} // namespace
} // namespace sl
