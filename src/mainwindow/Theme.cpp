/*
 * Derives fonts and colours from the application font, the system's fixed font and the palette,
 * with font sizes in logical pixels; it holds no state.
 */
#include "mainwindow/Theme.h"

#include <QApplication>
#include <QFontDatabase>

namespace sl::Theme {

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
        return 10;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    }
    return 13;
}

QFont font(TextStyle style) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize(style));
    if (style == TextStyle::headline)
        f.setWeight(QFont::DemiBold);
    return f;
}

QFont monospaced(int size) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(size);
    return f;
}

QFont withMonospacedDigits(QFont base) {
    // OpenType "tnum" needs Qt 6.7; the fixed font keeps digit columns aligned on 6.4.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in points reports a pixel size of -1, so the body size of 13 stands in.
    f.setPixelSize(base.pixelSize() > 0 ? base.pixelSize() : 13);
    f.setWeight(base.weight());
    return f;
}

bool isDark(const QPalette& palette) {
    // Text lighter than its background means dark; equal lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor withAlpha(QColor color, double alpha) {
    // Scales the alpha the colour already has: 0.5 with a factor of 0.5 gives 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

} // namespace sl::Theme
