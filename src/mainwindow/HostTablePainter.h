#pragma once

// Draws the parts of the host table: the header row (titles, sort arrow, hidden-column badge), a
// group banner and a host row, in the table's fonts. Banners and rows fill their whole rectangle
// with opaque colours (their tints mixed with the list background), so nothing needs to be drawn
// under them. It keeps the fonts of the current size and
// what they measure; the colours, the fit and each row's state come with every call. Sizes are
// logical pixels; y is the top of the part in the painter's coordinates.
//
// Main thread only (fonts and painting). It remembers the widths of up to a few thousand cell texts
// per font.

#include "hostdata/ColumnLayout.h"
#include "hostdata/Columns.h"
#include "hostdata/Models.h"
#include "mainwindow/HostTableLayout.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QString>

class QPainter;
class QPalette;

namespace sl {

class HostTablePainter {
public:
    // The colours of one paint.
    struct Colors {
        QColor background;
        QColor primary;
        QColor secondary;
        QColor accent;
        QColor bar;
        static Colors from(const QPalette& palette, bool blackBackground);
    };
    // What a row shows besides its record.
    struct RowState {
        bool selected = false;
        bool stripe = false; // the alternate-row tint applies (stripe row and alternateRows on)
    };

    static constexpr int headerHeight = 28;
    // Space left and right of a cell's content.
    static constexpr int cellPadding = 6;
    // The status cell's dot and the gap before its text.
    static constexpr int statusDot = 8;
    static constexpr int statusGap = 5;
    static int rowHeight(double fontSize);
    static int bannerHeight(double fontSize);
    // A header cell's label as drawn for a column fitted `width` wide with `room` pixels for text:
    // the short title below 90, else the full title; either cut at its end when it does not fit.
    static QString headerLabel(ColumnID column, double width, int room, const QFontMetrics& metrics);

    // The table's font `base` at `fontSize` pixels; measures whether its digits are of equal width.
    void setFont(const QFont& base, double fontSize);
    double fontSize() const { return fontSize_; }
    const QFont& rowFont() const { return plain_; }
    const QFont& digitFont() const { return digits_; }
    // Width each column needs so that its longest fixed text (status words, ping types, percentages,
    // times) shows whole in these fonts, padding and status dot included; 0 for free texts.
    HostColumns::Floors textFloors(const DisplayFormat& format) const;

    void paintHeader(QPainter& p, int width, const ColumnFit<ColumnID>& fit, ColumnID sortColumn,
                     bool ascending, const Colors& c) const;
    void paintBanner(QPainter& p, const TableSection& s, int y, int width, int height, const Colors& c) const;
    void paintRow(QPainter& p, const HostRecord& r, int y, int width, int height,
                  const ColumnFit<ColumnID>& fit, const DisplayFormat& format, const RowState& state,
                  const Colors& c) const;

private:
    // The advance of a cell text in the row font (or the digit font), remembered for this font.
    int advanceOf(const QString& text, bool digits) const;
    static constexpr qsizetype maxKnownAdvances = 4096;

    QFont base_;
    double fontSize_ = 13;
    QFont plain_;
    QFont digits_;
    QFont header_;
    QFont banner_;
    QFontMetrics plainMetrics_{QFont()};
    QFontMetrics digitMetrics_{QFont()};
    QFontMetrics headerMetrics_{QFont()};
    QFontMetrics bannerMetrics_{QFont()};
    mutable QHash<QString, int> advances_[2]; // plain, digits
};

} // namespace sl
