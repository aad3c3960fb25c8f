#pragma once

// The program's texts are UTF-8; Qt wants QString.

#include <QString>
#include <string_view>

namespace sl {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace sl
