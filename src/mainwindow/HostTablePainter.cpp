/*
 * Turns a column fit, a section or a record into pixels of the host table. setFont derives the
 * four fonts and their metrics and empties the width cache; the measuring and painting methods
 * read that state, so it has to run before them and again whenever the font or size changes. The
 * same fit goes to paintHeader and paintRow, which both cut widths to whole pixels and add them up
 * from x = 0, so titles stand over their cells. textFloors uses the same text source, padding and
 * font choice as paintRow, so a column at its floor shows its fixed texts whole.
 */
#include "mainwindow/HostTablePainter.h"

#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sl {

namespace {

// A chevron pointing up, down or right, centred in `box`.
void drawChevron(QPainter& p, const QRectF& box, Qt::ArrowType direction, const QColor& color, double size,
                 double penWidth) {
    // The shape is `size` across its open side and half of that deep: size 8 pointing up runs from
    // 4 left and 2 below the centre to a tip 2 above it, then down again.
    const QPointF c = box.center();
    const double h = size / 2;
    const double q = size / 4;
    QPainterPath path;
    switch (direction) {
    case Qt::UpArrow:
        path.moveTo(c.x() - h, c.y() + q);
        path.lineTo(c.x(), c.y() - q);
        path.lineTo(c.x() + h, c.y() + q);
        break;
    case Qt::DownArrow:
        path.moveTo(c.x() - h, c.y() - q);
        path.lineTo(c.x(), c.y() + q);
        path.lineTo(c.x() + h, c.y() - q);
        break;
    default:
        path.moveTo(c.x() - q, c.y() - h);
        path.lineTo(c.x() + q, c.y());
        path.lineTo(c.x() - q, c.y() + h);
        break;
    }
    // Antialiasing, pen and brush are put back afterwards, so callers can draw a chevron between
    // texts without setting up the painter again.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

// Free texts read in the direction of their own letters; everything else the table shows
// (addresses, host names, numbers, times, status words) keeps left-to-right order, also inside
// a right-to-left layout, where ":" and "%" would otherwise move to the other end.
bool freeText(ColumnID column) {
    return column == ColumnID::group || column == ColumnID::description;
}

// `top` at `alpha` over the opaque `under`, as one opaque colour: a solid fill is much cheaper than
// blending every pixel of a row, and looks the same.
QColor over(const QColor& under, const QColor& top, double alpha) {
    // A colour's own alpha counts too: 0.5 of a half-transparent `top` mixes in a quarter of it.
    // The alpha of `under` is ignored, which is why it has to be opaque.
    const double a = std::clamp(alpha * top.alphaF(), 0.0, 1.0);
    const auto mix = [a](float u, float t) { return static_cast<float>(u * (1 - a) + t * a); };
    return QColor::fromRgbF(mix(under.redF(), top.redF()), mix(under.greenF(), top.greenF()),
                            mix(under.blueF(), top.blueF()));
}

int pixelSizeOf(double fontSize) {
    // Rounds to the nearest pixel, 12.5 to 13; QFont does not accept a pixel size below 1.
    return std::max(1, static_cast<int>(std::lround(fontSize)));
}

} // namespace

HostTablePainter::Colors HostTablePainter::Colors::from(const QPalette& pal, bool blackBackground) {
    Colors c;
    // Only the background follows blackBackground; text and accent colours come from the palette
    // passed in, which therefore has to suit a black list.
    c.background = blackBackground ? QColor(Qt::black) : pal.color(QPalette::Base);
    c.primary = pal.color(QPalette::Text);
    c.secondary = pal.color(QPalette::PlaceholderText);
    c.accent = pal.color(QPalette::Highlight);
    c.bar = pal.color(QPalette::Window);
    return c;
}

int HostTablePainter::rowHeight(double fontSize) {
    // The fraction is dropped: size 13 gives 25, 13.5 still gives 25, and 12 or less gives the
    // minimum of 24.
    return static_cast<int>(std::max(fontSize + 12, 24.0));
}

int HostTablePainter::bannerHeight(double fontSize) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSizeOf(fontSize));
    f.setWeight(QFont::DemiBold);
    // Eight pixels of air around the text, but at least 26: a text height of 16 gives 26, one of
    // 20 gives 28.
    return std::max(26, QFontMetrics(f).height() + 8);
}

QString HostTablePainter::headerLabel(ColumnID column, double width, int room, const QFontMetrics& metrics) {
    // The title is chosen by the column's width, not by `room`, so a sort arrow that takes room
    // can cut the label but does not switch it to the other title.
    const QString label = qs(width < 90 ? shortTitle(column) : title(column));
    return metrics.elidedText(label, Qt::ElideRight, room);
}

void HostTablePainter::setFont(const QFont& base, double fontSize) {
    base_ = base;
    fontSize_ = fontSize;
    plain_ = base;
    plain_.setPixelSize(pixelSizeOf(fontSize));
    // Digits of equal width in the row font itself when it has them (most UI fonts do).
    const QFontMetricsF fm(plain_);
    // Fractional metrics are compared, because widths rounded to whole pixels could hide small
    // differences between digits.
    const double zero = fm.horizontalAdvance(QLatin1Char('0'));
    bool tabular = true;
    for (char d = '1'; d <= '9'; ++d)
        if (std::abs(fm.horizontalAdvance(QLatin1Char(d)) - zero) > 0.01)
            tabular = false;
    digits_ = tabular ? plain_ : Theme::withMonospacedDigits(plain_);
    header_ = base;
    // One pixel smaller than the rows but not below 11: 13 gives 12, and 10 gives 11.
    header_.setPixelSize(static_cast<int>(std::lround(std::max(fontSize - 1, 11.0))));
    header_.setWeight(QFont::Medium);
    banner_ = plain_;
    banner_.setWeight(QFont::DemiBold);
    // QFontMetrics is a snapshot that does not follow later changes to its font, so these are
    // taken after the fonts are complete.
    plainMetrics_ = QFontMetrics(plain_);
    digitMetrics_ = QFontMetrics(digits_);
    headerMetrics_ = QFontMetrics(header_);
    bannerMetrics_ = QFontMetrics(banner_);
    // The caches are keyed by text alone; widths kept from the previous font would misplace and
    // wrongly cut cells.
    for (auto& known : advances_)
        known.clear();
}

int HostTablePainter::advanceOf(const QString& text, bool digits) const {
    // Most cells repeat texts of other rows (counts, times, status words): measured once, they
    // cost a lookup instead of a shaping pass.
    QHash<QString, int>& known = advances_[digits ? 1 : 0];
    if (const auto it = known.constFind(text); it != known.constEnd())
        return it.value();
    // A full cache is emptied as a whole, which bounds memory without tracking which texts are
    // still in use; those on screen are simply measured again.
    if (known.size() >= maxKnownAdvances)
        known.clear();
    const int advance = (digits ? digitMetrics_ : plainMetrics_).horizontalAdvance(text);
    known.insert(text, advance);
    return advance;
}

HostColumns::Floors HostTablePainter::textFloors(const DisplayFormat& format) const {
    // The fixed texts come from the cell writer itself, through records in each state.
    std::vector<HostRecord> samples(5);
    samples[0].enabled = false;
    samples[1].lastStatus = ProbeStatus::up;
    samples[2].lastStatus = ProbeStatus::down;
    // The highest port, so that a text containing the port is measured with five digits.
    samples[3].target.port = 65535;
    for (HostRecord& r : samples) {
        r.sent = 100;
        r.failed = 100;
        // Times are of one length; 8 is among the widest digits of most fonts.
        const TimeStamp at{std::chrono::seconds(3'744'518'888)}; // 2088-08-28 08:08:08 UTC
        r.lastSuccessAt = r.lastFailureAt = r.maxConsecutiveFailedAt = at;
    }
    const ColumnID fixed[] = {ColumnID::pingType,      ColumnID::status,
                              ColumnID::percentFailed, ColumnID::lastSucceed,
                              ColumnID::lastFailed,    ColumnID::maxConsecutiveFailedTime};
    // Starts at zero, which is what the columns not listed above keep.
    HostColumns::Floors floors{};
    for (ColumnID column : fixed) {
        const QFontMetrics& fm = hostColumnStyle(column).monospacedDigits ? digitMetrics_ : plainMetrics_;
        int widest = 0;
        for (const HostRecord& r : samples)
            widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(r.text(column, format))));
        const int dot = column == ColumnID::status ? statusDot + statusGap : 0;
        // A status word 40 wide needs 12 + 13 + 40 = 65. paintRow takes the same 12 and 13 off
        // again and has exactly 40 left, so the word is not cut.
        floors[static_cast<std::size_t>(column)] = 2 * cellPadding + dot + widest;
    }
    return floors;
}

void HostTablePainter::paintHeader(QPainter& p, int width, const ColumnFit<ColumnID>& fit,
                                   ColumnID sortColumn, bool ascending, const Colors& c) const {
    // Paints one line more than headerHeight; the separator goes on that extra line.
    p.fillRect(QRect(0, 0, width, headerHeight + 1), c.bar);
    p.fillRect(QRect(0, headerHeight, width, 1), Theme::withAlpha(c.primary, 0.14));
    p.setFont(header_);
    // Titles hold "%" and "(ms)", which a right-to-left layout would move to the other end.
    p.setLayoutDirection(Qt::LeftToRight);
    const QFontMetrics& fm = headerMetrics_;
    int x = 0;
    for (const auto& col : fit.columns) {
        const int w = static_cast<int>(col.width);
        const QRect inner(x + cellPadding, 0, std::max(w - 2 * cellPadding, 0), headerHeight);
        const bool sorted = col.id == sortColumn;
        const int arrowSpace = sorted ? 3 + 8 : 0;
        const int room = std::max(inner.width() - arrowSpace, 0);
        const QString shown = headerLabel(col.id, col.width, room, fm);
        const int textW = fm.horizontalAdvance(shown);
        const bool trailing = hostColumnStyle(col.id).alignment == CellAlignment::trailing;
        // QRect::right() is the last pixel inside, hence the + 1. Sorted column at x = 0, 80 wide,
        // text 40: the inner area ends at 74, so text starts at 74 - 40 - 11 = 23 and the arrow
        // covers 66 to 74.
        const int start = trailing ? inner.right() + 1 - textW - arrowSpace : inner.left();
        p.setPen(c.secondary);
        p.drawText(QRect(start, 0, textW, headerHeight), Qt::AlignVCenter | Qt::AlignLeft, shown);
        if (sorted)
            drawChevron(p, QRectF(start + textW + 3, 0, 8, headerHeight),
                        ascending ? Qt::UpArrow : Qt::DownArrow, c.secondary, 8, 1.8);
        x += w;
    }
    // Here x is the right edge of the last column; the badge is centred in the badgeWidth pixels
    // after it, and its capsule is never wider than that.
    if (!fit.hidden.empty()) {
        constexpr double badge = HostColumns::badgeWidth;
        QFont bf = Theme::font(Theme::TextStyle::caption);
        bf.setWeight(QFont::DemiBold);
        const QFontMetrics bm(bf);
        const QString text = QStringLiteral("+%1").arg(fit.hidden.size());
        const int capsuleW = std::min(bm.horizontalAdvance(text) + 10, static_cast<int>(badge));
        const int capsuleH = bm.height() + 4;
        const QRectF capsule(x + (badge - capsuleW) / 2.0, (headerHeight - capsuleH) / 2.0, capsuleW,
                             capsuleH);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(c.secondary, 0.18));
        p.drawRoundedRect(capsule, capsuleH / 2.0, capsuleH / 2.0);
        p.setFont(bf);
        p.setPen(c.secondary);
        p.drawText(capsule, Qt::AlignCenter, text);
        p.restore();
    }
}

void HostTablePainter::paintBanner(QPainter& p, const TableSection& s, int y, int width, int height,
                                   const Colors& c) const {
    const QRect r(0, y, width, height);
    // A solid tint over the list background stands for the translucent material.
    p.fillRect(r, over(c.background, c.bar, 0.92));
    // Lies on the banner's own last pixel line, so it has to come after the fill.
    p.fillRect(QRect(0, y + height - 1, width, 1), Theme::withAlpha(c.primary, 0.08));
    int x = 10;
    drawChevron(p, QRectF(x, y, 12, height), s.collapsed ? Qt::RightArrow : Qt::DownArrow, c.secondary, 8,
                1.8);
    x += 12 + 8;
    p.setFont(banner_);
    p.setPen(c.primary);
    const QFontMetrics& fm = bannerMetrics_;
    // Keeps 60 pixels free for the count and its gaps: a banner 300 wide leaves 300 - 30 - 60 =
    // 210 for the key. In a very narrow one the key still gets 20.
    const QString key = fm.elidedText(qs(s.key), Qt::ElideRight, std::max(width - x - 60, 20));
    p.drawText(QRect(x, y, fm.horizontalAdvance(key), height), Qt::AlignVCenter | Qt::AlignLeft, key);
    x += fm.horizontalAdvance(key) + 8;
    p.setFont(plain_);
    p.setPen(c.secondary);
    p.drawText(QRect(x, y, std::max(width - x - 10, 0), height), Qt::AlignVCenter | Qt::AlignLeft,
               QString::number(s.total));
}

void HostTablePainter::paintRow(QPainter& p, const HostRecord& r, int y, int width, int height,
                                const ColumnFit<ColumnID>& fit, const DisplayFormat& format,
                                const RowState& state, const Colors& c) const {
    const QRect rect(0, y, width, height);
    // A disabled record counts as neither up nor down whatever its last status, so it gets no
    // status tint and a dot in the secondary colour.
    const bool up = r.enabled && r.lastStatus == ProbeStatus::up;
    const bool down = r.enabled && r.lastStatus == ProbeStatus::down;

    // A disabled record's row is drawn at 0.45; the fills are mixed with the list background
    // here, the texts by the painter.
    const double opacity = r.enabled ? 1.0 : 0.45;
    QColor fill = c.background;
    // The first match wins: selection hides the status tint, and a status tint hides the stripe.
    if (state.selected)
        fill = over(c.background, c.accent, 0.28 * opacity);
    else if (up)
        fill = over(c.background, Theme::green(), 0.07 * opacity);
    else if (down)
        fill = over(c.background, Theme::red(), 0.14 * opacity);
    else if (state.stripe)
        fill = over(c.background, c.primary, 0.04 * opacity);
    p.fillRect(rect, fill);
    if (state.selected)
        p.fillRect(QRect(0, y, 3, height), over(fill, c.accent, opacity));
    // Set only after the fills, which already include the opacity; applied to them as well, it
    // would let whatever lies beneath the row show through.
    p.setOpacity(opacity);

    const Qt::LayoutDirection natural = p.layoutDirection();
    p.setPen(c.primary);
    p.setFont(plain_);
    // Tracks which of the two fonts the painter holds, so that it is switched only between cells
    // that differ.
    bool digitsSet = false;
    int x = 0;
    for (const auto& col : fit.columns) {
        const int w = static_cast<int>(col.width);
        QRect inner(x + cellPadding, y, std::max(w - 2 * cellPadding, 0), height);
        x += w;
        const HostColumnStyle& style = hostColumnStyle(col.id);
        if (col.id == ColumnID::status) {
            const QColor dot = up ? Theme::green() : down ? Theme::red() : c.secondary;
            // Restoring brings back the text pen and leaves the font as digitsSet describes it.
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            p.drawEllipse(QRectF(inner.left(), y + (height - statusDot) / 2.0, statusDot, statusDot));
            p.restore();
            // Moving the left edge also narrows the area, possibly to nothing; the check below
            // then skips the text while the dot stays drawn.
            inner.setLeft(inner.left() + statusDot + statusGap);
        }
        const QString text = QString::fromStdString(r.text(col.id, format));
        if (text.isEmpty() || inner.width() <= 0)
            continue;
        const QFontMetrics& fm = style.monospacedDigits ? digitMetrics_ : plainMetrics_;
        if (style.monospacedDigits != digitsSet) {
            p.setFont(style.monospacedDigits ? digits_ : plain_);
            digitsSet = style.monospacedDigits;
        }
        p.setLayoutDirection(freeText(col.id) ? natural : Qt::LeftToRight);
        // Measured once and cut only when it does not fit; drawn at its baseline, which spares the
        // layout pass of a drawText into a rectangle (a screenful of cells at every repaint).
        QString shown = text;
        int advance = advanceOf(text, style.monospacedDigits);
        if (advance > inner.width()) {
            shown =
                fm.elidedText(text, style.truncation == Truncation::middle ? Qt::ElideMiddle : Qt::ElideRight,
                              inner.width());
            // Cut texts are measured directly and stay out of the cache, since they depend on the
            // column width as well as on the text.
            advance = fm.horizontalAdvance(shown);
        }
        const int left =
            style.alignment == CellAlignment::trailing ? inner.right() + 1 - advance : inner.left();
        // Centres the line and goes down to its baseline: height 25, font height 17 and ascent 13
        // give y + 4 + 13. Nothing clips the text here, so the cut above is what keeps it inside
        // its cell.
        p.drawText(QPoint(left, y + (height - fm.height()) / 2 + fm.ascent()), shown);
    }
    p.setLayoutDirection(natural);
    // Back to full opacity before the separator, so the line is equally strong under enabled and
    // disabled rows. It is set to 1.0, not to the value the caller had.
    p.setOpacity(1.0);
    p.fillRect(QRect(0, y + height - 1, width, 1), Theme::withAlpha(c.primary, 0.06));
}

} // namespace sl
