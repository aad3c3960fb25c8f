#pragma once

// The program's texts and paths are UTF-8; Qt wants QString. One spelling of each conversion.

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace sl {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

inline QString qpath(const std::filesystem::path& path) {
    return qs(path.native());
}

inline std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(utf8(path));
}

} // namespace sl
