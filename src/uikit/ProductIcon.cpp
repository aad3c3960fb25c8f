/*
 * Paints the product's mark from proportions of the side, with a simpler form for small sizes.
 * render() lays a gradient tile, and on larger images a lattice, under paintWaves(); symbol() uses
 * paintWaves() alone on a transparent ground. applicationIcon() gathers one image per shipped
 * size. withBadge() paints over whatever icon it is given and lets badgeText() decide whether
 * there is a badge at all.
 */
#include "uikit/ProductIcon.h"

#include "uikit/Theme.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace sl::ProductIcon {

namespace {

// Dot and waves centred in a square of `side`, in `color`.
void paintWaves(QPainter& p, double side, const QColor& color) {
    const QPointF c(side / 2, side / 2);
    // Below 24 pixels there is little room between two waves, so one is drawn, with a relatively
    // thicker stroke and larger dot. Side 16 gives a dot of radius 1.92 and a wave at 4.32; side
    // 32 gives 3.04 and waves at 7.04 and 10.88.
    const bool tiny = side < 24;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double dot = side * (tiny ? 0.12 : 0.095);
    p.drawEllipse(c, dot, dot);

    QPen pen(color);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(std::max(1.2, side * (tiny ? 0.085 : 0.062)));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const std::vector<double> radii = tiny ? std::vector<double>{0.27} : std::vector<double>{0.22, 0.34};
    for (double r : radii) {
        const double radius = side * r;
        const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
        // Qt angles: 1/16 degree, counter-clockwise from three o'clock.
        p.drawArc(box, -40 * 16, 80 * 16); // right
        p.drawArc(box, 140 * 16, 80 * 16); // left
    }
}

} // namespace

const std::vector<int>& shippedSizes() {
    static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};
    return sizes;
}

QImage render(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    const double inset = s < 24 ? 0.5 : s * 0.04;
    const QRectF tile(inset, inset, s - 2 * inset, s - 2 * inset);
    QPainterPath shape;
    shape.addRoundedRect(tile, s * 0.22, s * 0.22);

    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, QColor(0x17, 0x9c, 0xa6));
    fill.setColorAt(1, QColor(0x0b, 0x3f, 0x66));
    p.fillPath(shape, fill);

    if (side >= 32) {
        // The lattice: a faint grid clipped to the tile.
        p.save();
        // Keeps the lines out of the rounded corners. The restore after the loop lifts the clip
        // and the faint pen before the waves are painted.
        p.setClipPath(shape);
        QPen grid(QColor(255, 255, 255, 38));
        grid.setWidthF(std::max(1.0, s / 128));
        p.setPen(grid);
        const int lines = 6;
        // Starting at 1 skips the tile's own edges: five lines each way make six by six cells.
        for (int i = 1; i < lines; ++i) {
            const double at = tile.left() + tile.width() * i / lines;
            p.drawLine(QPointF(at, tile.top()), QPointF(at, tile.bottom()));
            const double y = tile.top() + tile.height() * i / lines;
            p.drawLine(QPointF(tile.left(), y), QPointF(tile.right(), y));
        }
        p.restore();
    }
    paintWaves(p, s, QColor(255, 255, 255));
    p.end();
    return image;
}

QImage symbol(int side, QColor color) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintWaves(p, side, color);
    p.end();
    return image;
}

QIcon applicationIcon() {
    QIcon icon;
    // The choice is made size by size, so one missing file is drawn while the others still come
    // from the resources.
    for (int side : shippedSizes()) {
        const QString file = QStringLiteral(":/icons/sonarlattice-%1.png").arg(side);
        if (QFile::exists(file))
            icon.addFile(file, QSize(side, side));
        else
            icon.addPixmap(QPixmap::fromImage(render(side)));
    }
    return icon;
}

// Negative counts also give an empty text, which withBadge() takes as no badge. 99 is written out,
// 100 becomes "99+".
QString badgeText(int down) {
    if (down <= 0)
        return {};
    if (down > 99)
        return QStringLiteral("99+");
    return QString::number(down);
}

QImage withBadge(const QIcon& icon, int side, int down) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    icon.paint(&p, QRect(0, 0, side, side));
    const QString text = badgeText(down);
    if (!text.isEmpty()) {
        QFont font = QGuiApplication::font();
        font.setBold(true);
        // Three characters get a smaller font to limit the badge's width. Side 22 gives 9 pixels
        // for "12" and 7 for "99+"; side 16 would give 5 for "99+", so the minimum of 7 applies.
        font.setPixelSize(std::max(7, side * (text.size() > 2 ? 34 : 44) / 100));
        const QFontMetricsF metrics(font);
        const double height = std::max(metrics.height(), side * 0.5);
        // Never narrower than it is high, so with corners of half the height a short text sits in
        // a circle and a longer one in a pill.
        const double width = std::max(height, metrics.horizontalAdvance(text) + height * 0.5);
        const QRectF badge(side - width, 0, width, height);
        p.setPen(QPen(QColor(255, 255, 255), std::max(1.0, side / 24.0)));
        p.setBrush(Theme::red());
        p.drawRoundedRect(badge, height / 2, height / 2);
        p.setFont(font);
        p.setPen(QColor(255, 255, 255));
        p.drawText(badge, Qt::AlignCenter, text);
    }
    p.end();
    return image;
}

} // namespace sl::ProductIcon
