#include "hostdata/TextFile.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sl {
namespace {

using namespace std::string_literals;

TEST(TextFileTest, DecodesByByteOrderMarkAndRepairsUTF8) {
    // The byte strings need the s suffix, since a plain literal would end at the first zero byte.
    // In the surrogate pair case the units are D83D and DE00, giving 10000 + (3D << 10) + 200 =
    // 1F600 in hex. In the UTF-8 cases a cut-off but so far valid sequence (E2 82) becomes one
    // replacement character, while ED A0 80 becomes three, because ED cannot be followed by A0.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } const cases[] = {
        {"utf16 little-endian", "\xFF\xFEh\0i\0"s, "hi"},
        {"utf16 big-endian", "\xFE\xFF\0h\0i"s, "hi"},
        {"utf16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},
        {"utf16 mark only", "\xFF\xFE"s, ""},
        {"utf16 keeps CR LF",
         "\xFF\xFE"
         "a\0\r\0\n\0"s,
         "a\r\n"},
        // A broken UTF-16 body falls back to repaired UTF-8 of the whole data, mark included.
        {"utf16 odd length",
         "\xFF\xFE"
         "A"s,
         "\uFFFD\uFFFDA"},
        {"utf16 lone surrogate",
         "\xFF\xFE\x00\xD8"
         "A\0"s,
         "\uFFFD\uFFFD\0\uFFFDA\0"s},
        {"utf8 mark dropped",
         "\xEF\xBB\xBF"
         "ab"s,
         "ab"},
        {"utf8 mark then bad byte",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b"s,
         "a\uFFFDb"},
        {"latin-1 byte", "\xE9"s, "\uFFFD"},
        {"latin-1 word", "caf\xE9 host"s, "caf\uFFFD host"},
        {"truncated sequence", "a\xE2\x82"s, "a\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80"s, "\uFFFD\uFFFD\uFFFD"},
        {"valid utf8", "h\xC3\xA9llo\r\n\xE2\x82\xAC"s, "h\xC3\xA9llo\r\n\xE2\x82\xAC"s},
        {"nul byte kept", "a\0b"s, "a\0b"s},
        {"empty", ""s, ""s},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        EXPECT_EQ(TextFile::decode(c.bytes), c.expected) << c.name;
        const auto file = folder / "hosts.txt";
        // The unnamed stream is destroyed at the end of this statement, so the bytes are on file
        // before the read below. Truncating clears the previous case's content, as all cases share
        // one file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(TextFile::read(file), c.expected) << c.name << " (from file)";
    }
}

TEST(TextFileTest, UnreadableFilesThrowTheSystemMessage) {
    test::TempFolder folder;
    try {
        TextFile::read(folder / "missing.txt");
        FAIL() << "no error for a missing file";
    } catch (const FileError& error) {
        // The text is the bare system message without the path; code() carries the same error in a
        // form that callers can compare.
        EXPECT_STREQ(error.what(), "No such file or directory");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    std::string message;
    EXPECT_EQ(TextFile::tryRead(folder / "missing.txt", &message), std::nullopt);
    EXPECT_EQ(message, "No such file or directory");
    const auto file = folder / "hosts.txt";
    std::ofstream(file, std::ios::binary) << "\xFF\xFEh\0"s;
    EXPECT_EQ(TextFile::tryRead(file), "h");
    try {
        TextFile::read(folder.path());
        FAIL() << "no error for a folder";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "Is a directory");
    }
}

// Each of these would block the caller for good or fill memory without end if it were read.
TEST(TextFileTest, OnlyRegularFilesWithinTheCapAreRead) {
    test::TempFolder folder;
    const auto fifo = folder / "fifo.txt";
    // Nothing opens the write end, so an ordinary blocking open for reading would wait here
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = folder / "zero.txt";
    // The type that counts is that of the link's target, a device, not that of the link.
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto socket = folder / "socket.txt";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto huge = folder / "huge.txt";
    std::ofstream(huge) << "10.0.0.1\n";
    // One byte past the default cap, so this is the smallest size that must be refused.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(TextFile::maxBytes) + 1), 0); // sparse

    struct Case {
        std::filesystem::path file;
        const char* message;
    } const cases[] = {
        {fifo, "Not a regular file"},
        {zero, "Not a regular file"},
        {"/dev/null", "Not a regular file"},
        {socket, "No such device or address"}, // a socket cannot even be opened
        {folder.path(), "Is a directory"},
        {huge, "File too large"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(TextFile::tryRead(c.file, &message), std::nullopt) << c.file;
        EXPECT_EQ(message, c.message) << c.file;
        EXPECT_THROW(TextFile::readBytes(c.file), FileError) << c.file;
    }
    ::close(listener);

    // A link to a regular file is read like the file.
    std::ofstream(folder / "hosts.txt") << "10.0.0.2\n";
    // The relative target is resolved from the link's own folder, not from the working directory.
    std::filesystem::create_symlink("hosts.txt", folder / "link.txt");
    EXPECT_EQ(TextFile::read(folder / "link.txt"), "10.0.0.2\n");
}

std::string messageOf(const std::filesystem::path& file, TextFile::Accept accept,
                      std::size_t limit = TextFile::maxBytes) {
    try {
        TextFile::readBytes(file, limit, accept);
        return "read";
    } catch (const FileError& error) {
        return error.what();
    }
}

// Writes `text` into the FIFO once a reader has opened it; gives up after a few seconds, so a
// reader that never comes cannot hold the test.
std::thread fifoWriter(const std::filesystem::path& fifo, std::string text) {
    return std::thread([fifo, text = std::move(text)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int fd = -1;
        while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // ENXIO: no reader yet
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

// A caller that may wait (a report run) reads pipes and FIFOs to their end, under the same cap;
// nobody reads a device, and the others never wait on a pipe.
TEST(TextFileTest, PipesAreReadToTheirEndOnlyWhenAccepted) {
    using A = TextFile::Accept;
    test::TempFolder folder;
    const auto fifo = folder / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The writer comes after the reader opened the FIFO: the read waits for it and its end.
    std::thread writer = fifoWriter(fifo, "10.0.0.1\n10.0.0.2\n");
    EXPECT_EQ(TextFile::read(fifo, A::pipes), "10.0.0.1\n10.0.0.2\n");
    writer.join();

    // A writer that waits in its open for a reader, writes and is gone at once.
    std::thread early([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "early\n", 6);
            ::close(fd);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TextFile::readBytes(fifo, TextFile::maxBytes, A::pipes), "early\n");
    ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); // frees the writer whatever happened
    early.join();

    // An unnamed pipe, as /dev/stdin or a process substitution gives it; then one past the cap.
    for (const std::size_t bytes : {std::size_t{200000}, std::size_t{200001}}) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::thread feeder([&] {
            const std::string text(bytes, 'x');
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(ends[1]);
        });
        const std::string path = "/dev/fd/" + std::to_string(ends[0]);
        if (bytes == 200000)
            EXPECT_EQ(TextFile::readBytes(path, 200000, A::pipes).size(), bytes);
        else
            EXPECT_EQ(messageOf(path, A::pipes, 200000), "File too large");
        feeder.join();
        ::close(ends[0]);
    }

    // Devices stay refused (/dev/zero never ends), and so does a pipe for everyone else.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], "10.0.0.3\n", 9), 9);
    struct Case {
        std::filesystem::path file;
        A accept;
        const char* message;
    } const cases[] = {
        {"/dev/zero", A::pipes, "Not a regular file"},
        {"/dev/null", A::pipes, "Not a regular file"},
        {folder.path(), A::pipes, "Is a directory"},
        {fifo, A::regularFiles, "Not a regular file"},
        {"/dev/fd/" + std::to_string(ends[0]), A::regularFiles, "Not a regular file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf(c.file, c.accept), c.message) << c.file;
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(TextFileTest, TheCapHoldsWhateverSizeTheFileClaims) {
    test::TempFolder folder;
    const auto file = folder / "hosts.txt";
    std::ofstream(file) << "0123456789";
    // The cap is inclusive: ten bytes fit a cap of 10 and fail with a cap of 9.
    EXPECT_EQ(TextFile::readBytes(file, 10), "0123456789");
    EXPECT_THROW(TextFile::readBytes(file, 9), FileError);
    std::ofstream(folder / "empty.txt") << ""; // an empty file fits any cap
    EXPECT_EQ(TextFile::readBytes(folder / "empty.txt", 0), "");

    // Files under /proc claim a size of 0 and still have content: the read stops at the cap.
    const std::filesystem::path status = "/proc/self/status";
    EXPECT_NE(TextFile::readBytes(status).find("Name:"), std::string::npos);
    try {
        // The claimed size of 0 would pass a check against 16, so only counting the bytes as they
        // arrive can raise this error.
        TextFile::readBytes(status, 16);
        FAIL() << "a file past the cap was read";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "File too large");
    }
}

} // namespace
} // namespace sl
