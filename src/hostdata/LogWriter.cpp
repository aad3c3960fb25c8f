#include "hostdata/LogWriter.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {
namespace {

[[noreturn]] void fail(int error) {
    throw FileError(std::error_code(error, std::generic_category()), std::strerror(error));
}

void appendToExisting(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        const int error = errno;
        ::close(fd);
        fail(error);
    }
    if (!AtomicFile::writeAll(fd, text)) {
        const int error = errno;
        // Cut a partial append off again so the file keeps only whole lines.
        if (::ftruncate(fd, end) != 0) {
            // Nothing more can be done; the write error is the one to report.
        }
        ::close(fd);
        fail(error);
    }
    ::close(fd); // a close error after a complete write is ignored
}

} // namespace

std::string_view LogWriter::headingLine() {
    return "Time,Host Name,IP Address,Description,Status,Ping (ms),TTL,Reply,Error";
}

std::string LogWriter::line(const HostRecord& record, const PingSample& sample, const DisplayFormat& format) {
    const std::string fields[] = {
        DateText::shared().string(sample.sentAt, format.useGMT),
        record.text(ColumnID::hostName, format),
        record.text(ColumnID::ipAddress, format),
        record.target.description,
        sample.success ? "Succeeded" : "Failed",
        format.milliseconds(sample.latencyMs),
        sample.ttl ? std::to_string(*sample.ttl) : std::string(),
        sample.replyAddress.value_or(""),
        sample.error.value_or(""),
    };
    std::string out;
    for (const std::string& field : fields) {
        if (&field != &fields[0])
            out += ',';
        // The log's own rule: a carriage return alone is no reason for quotes, unlike in the CSV report.
        TextUtil::appendDelimitedField(out, field, ",", false);
    }
    return out;
}

void LogWriter::append(const std::vector<LogEntry>& entries, std::string_view path, bool includeHeader,
                       const DisplayFormat& format, TimeStamp now) {
    if (entries.empty())
        return;
    const std::string expanded = PathTokens::expand(path, now);
    if (expanded.empty())
        return;
    const std::filesystem::path file(expanded);
    AtomicFile::requireFileName(file); // before any folder is made for it
    AtomicFile::createFolders(file.parent_path());

    struct stat info {};
    const bool exists = ::stat(expanded.c_str(), &info) == 0;

    std::string text;
    if (!exists && includeHeader) {
        text += headingLine();
        text += '\n';
    }
    for (const auto& [record, sample] : entries) {
        text += line(record, sample, format);
        text += '\n';
    }

    if (exists)
        appendToExisting(expanded, text);
    else
        AtomicFile::write(file, text);
}

} // namespace sl
