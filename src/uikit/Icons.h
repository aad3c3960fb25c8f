#pragma once

// Small line icons drawn by the program: the icon theme is often empty offscreen and under a bare
// X server, so nothing here depends on it. Main thread only (they paint QPixmaps).

#include <QColor>
#include <QIcon>

namespace sl::Icons {

enum class Symbol {
    newScan,      // two arrows chasing each other
    rescan,       // one clockwise arrow
    stop,         // a filled square
    filter,       // three shrinking lines in a circle
    filterFilled, // the same on a filled disc: something is filtered
    options,      // three sliders
    share,        // a box with an arrow leaving it
    copy,         // two overlapping sheets
    warning,      // a filled triangle with a mark
    networkSlash, // a network mark struck through
    dot,          // a filled circle
    list,         // three bulleted lines
    timer,        // a stopwatch
    bell,         // a bell
    eye,          // an open eye
};

// The symbol in `color`, drawn at `side` logical pixels (and twice that for high-density screens).
QIcon icon(Symbol symbol, const QColor& color, int side = 16);

// The product icon as the views show it: the application's window icon when one larger than 1 by 1
// is set, else the product's symbol (ProductIcon::symbol) in the palette's text colour.
QIcon productIcon();

} // namespace sl::Icons
