/*
 * Maps text styles to fonts and derives the interface's colours from a given palette or from fixed
 * values. Most colour functions read palette roles at the time of the call, so results follow the
 * palette passed in and have to be fetched again when it changes. darkPalette() fills the same
 * roles that isDark(), secondary() and the background functions read, so they fit its result
 * without special cases.
 */
#include "uikit/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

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
    // Reached only by a value outside the enumeration; it then counts as body text.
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
    // Only size and weight are taken from `base`; its family and slant are lost. pixelSize() is -1
    // for a font sized in points, which then gets 13.
    f.setPixelSize(base.pixelSize() > 0 ? base.pixelSize() : 13);
    f.setWeight(base.weight());
    return f;
}

bool isDark(const QPalette& palette) {
    // Equal lightness counts as light. The colours of darkPalette() give about 31 against 237, so
    // it is dark.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

QColor barBackground(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // The factors are percentages of brightness: 112 raises a value of 100 to 112, 104 lowers 208
    // to 200.
    return isDark(palette) ? window.lighter(112) : window.darker(104);
}

QColor divider(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.15);
}

QColor contentBackground(const QPalette& palette, bool blackBackground) {
    return blackBackground ? QColor(Qt::black) : palette.color(QPalette::Base);
}

QPalette darkPalette(const QPalette& base) {
    // Roles not set below, such as the highlight, keep the colours of `base`. Setting a role
    // without a group covers the disabled and inactive states too.
    QPalette p = base;
    const QColor text(235, 235, 240);
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::AlternateBase, QColor(24, 24, 26));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Button, QColor(58, 58, 62));
    p.setColor(QPalette::PlaceholderText, QColor(152, 152, 160));
    p.setColor(QPalette::ToolTipBase, QColor(50, 50, 54));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Mid, QColor(60, 60, 64));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    return p;
}

QColor green() {
    return {52, 199, 89};
}
QColor red() {
    return {255, 59, 48};
}
QColor orange() {
    return {255, 149, 0};
}
QColor gray() {
    return {142, 142, 147};
}
QColor secondary(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

void setTextColor(QWidget& widget, const QColor& color) {
    // Starting from the widget's current palette leaves its other roles as they are. Labels read
    // WindowText and buttons ButtonText, so both are set.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

} // namespace sl::Theme
