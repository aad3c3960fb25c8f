#pragma once

// Text styles and colours shared by every view of the desktop front end. Sizes are fixed pixel
// sizes so that width rules computed from them hold on every screen. Main thread only.

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace sl::Theme {

enum class TextStyle { headline, body, callout, caption, title2, title3 };

// The pixel size of a style: headline 13 (semibold), body 13, callout 12, caption 10, title 2 17,
// title 3 15.
int pixelSize(TextStyle style);
// The application font at the style's size and weight.
QFont font(TextStyle style);
// A monospaced font (fixed-width digits and text) at `pixelSize`.
QFont monospaced(int pixelSize);
// `base` with tabular (fixed-width) digits where the font offers them.
QFont withMonospacedDigits(QFont base);

// Dark appearance: the window colour of the palette is darker than its text colour.
bool isDark(const QPalette& palette);
// The dark appearance that the black background forces on the views inside it.
QPalette darkPalette(const QPalette& base);
// `color` with its alpha multiplied by `alpha` (0...1).
QColor withAlpha(QColor color, double alpha);
// The one colour of each status, wherever it shows: dots, counts, history texts, bars.
QColor green();
QColor red();
QColor orange();
QColor gray();
// Secondary text (captions, hints, muted values): the palette's placeholder colour.
QColor secondary(const QPalette& palette);
// Draws `widget`'s texts (labels and buttons alike) in `color` from now on.
void setTextColor(QWidget& widget, const QColor& color);

// The solid fill of a title or status bar: the window colour a shade towards the text colour.
QColor barBackground(const QPalette& palette);
// Separator lines between bars and under headers: the text colour, faint.
QColor divider(const QPalette& palette);
// Behind the table, the history lines and the split handle between them: black when the black
// background is on, else the palette's base colour.
QColor contentBackground(const QPalette& palette, bool blackBackground);

} // namespace sl::Theme
