#pragma once

// The product icon is drawn in uikit; this header keeps the About panel's name for the shown icon
// until it includes uikit/Icons.h itself.

#include "uikit/Icons.h"
#include "uikit/ProductIcon.h"

namespace sl::ProductIcon {

inline QIcon brandIcon() {
    return Icons::productIcon();
}

} // namespace sl::ProductIcon
