/*
 * Paints line symbols as vector shapes and hands them out as QIcons. icon() calls render() once
 * per pixel density, render() prepares a transparent pixmap and a painter, and draw() picks the
 * shapes. Coordinates in draw() are fractions of the side, so one description serves every size.
 * draw() leaves pen and brush changed, which works because render() makes a fresh painter each
 * time. productIcon() stands apart: it chooses between the application's window icon and
 * ProductIcon's symbol.
 */
#include "uikit/Icons.h"

#include "uikit/ProductIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <cmath>

namespace sl::Icons {

namespace {

// An arc of the circle around `c` with radius `r` from `startDeg` sweeping `spanDeg`
// (counter-clockwise positive, as QPainterPath measures), with an arrow head at its end.
void arrowArc(QPainter& p, QPointF c, double r, double startDeg, double spanDeg, double head) {
    QPainterPath path;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    path.arcMoveTo(box, startDeg);
    path.arcTo(box, startDeg, spanDeg);
    p.drawPath(path);
    // The y axis points down while the angles run counter-clockwise, so the sine is subtracted. A
    // start of 120 and a span of -300 end at -180 degrees, which puts the tip at nine o'clock.
    const double end = (startDeg + spanDeg) * M_PI / 180.0;
    const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
    // The tangent in the direction of travel.
    const double dir = spanDeg >= 0 ? 1.0 : -1.0;
    // The derivative of the tip's position by the angle, negated for a clockwise sweep. At -180
    // degrees with a negative span it is (0, -1), straight up, as clockwise travel is at nine
    // o'clock.
    const QPointF tangent(-std::sin(end) * dir, -std::cos(end) * dir);
    const QPointF normal(-tangent.y(), tangent.x());
    QPainterPath arrow;
    // The head reaches `head` beyond the end of the arc and 0.3 of that behind it, so it covers
    // the end of the stroke.
    arrow.moveTo(tip + tangent * head);
    arrow.lineTo(tip - tangent * (head * 0.3) + normal * head);
    arrow.lineTo(tip - tangent * (head * 0.3) - normal * head);
    arrow.closeSubpath();
    p.fillPath(arrow, p.pen().color());
}

// The stroke is an eleventh of the side but at least 1.4, so small icons stay readable: side 16
// gives about 1.45, side 12 gives 1.4. arrowArc() fills its head with the pen's colour, so the pen
// must be set before the switch.
void draw(QPainter& p, Symbol symbol, const QColor& color, double s) {
    QPen pen(color, std::max(1.4, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c(s / 2, s / 2);
    switch (symbol) {
    case Symbol::newScan:
        // The arcs run from 100 to 250 and from 280 to 430 (that is 70) degrees, leaving two gaps
        // of 30 degrees for the heads to point into.
        arrowArc(p, c, s * 0.34, 100, 150, s * 0.13);
        arrowArc(p, c, s * 0.34, 280, 150, s * 0.13);
        break;
    case Symbol::rescan:
        arrowArc(p, c, s * 0.34, 120, -300, s * 0.14);
        break;
    case Symbol::stop:
        p.fillRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5), color);
        break;
    case Symbol::filter:
    case Symbol::filterFilled: {
        const QRectF disc(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
        QColor lines = color;
        if (symbol == Symbol::filterFilled) {
            p.setBrush(color);
            p.drawEllipse(disc);
            lines = QColor(255, 255, 255);
        } else {
            p.drawEllipse(disc);
        }
        // On the filled disc, lines in `color` would vanish, hence the separate pen; it keeps the
        // width of the outline.
        p.setPen(QPen(lines, pen.widthF(), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.28, s * 0.37), QPointF(s * 0.72, s * 0.37));
        p.drawLine(QPointF(s * 0.35, s * 0.5), QPointF(s * 0.65, s * 0.5));
        p.drawLine(QPointF(s * 0.43, s * 0.63), QPointF(s * 0.57, s * 0.63));
        break;
    }
    case Symbol::options:
        for (int i = 0; i < 3; ++i) {
            const double y = s * (0.25 + 0.25 * i);
            p.drawLine(QPointF(s * 0.12, y), QPointF(s * 0.88, y));
            const double x = s * (i == 1 ? 0.65 : (i == 0 ? 0.35 : 0.45));
            p.setBrush(color);
            p.drawEllipse(QPointF(x, y), s * 0.08, s * 0.08);
            p.setBrush(Qt::NoBrush);
        }
        break;
    case Symbol::share: {
        QPainterPath box;
        box.moveTo(s * 0.36, s * 0.42);
        box.lineTo(s * 0.22, s * 0.42);
        box.lineTo(s * 0.22, s * 0.9);
        box.lineTo(s * 0.78, s * 0.9);
        box.lineTo(s * 0.78, s * 0.42);
        box.lineTo(s * 0.64, s * 0.42);
        p.drawPath(box);
        p.drawLine(QPointF(s * 0.5, s * 0.1), QPointF(s * 0.5, s * 0.62));
        p.drawLine(QPointF(s * 0.36, s * 0.24), QPointF(s * 0.5, s * 0.1));
        p.drawLine(QPointF(s * 0.64, s * 0.24), QPointF(s * 0.5, s * 0.1));
        break;
    }
    case Symbol::copy:
        p.drawRoundedRect(QRectF(s * 0.32, s * 0.3, s * 0.5, s * 0.6), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.18, s * 0.7), QPointF(s * 0.18, s * 0.18));
        p.drawLine(QPointF(s * 0.18, s * 0.12), QPointF(s * 0.62, s * 0.12));
        break;
    case Symbol::warning: {
        QPainterPath tri;
        tri.moveTo(s * 0.5, s * 0.08);
        tri.lineTo(s * 0.95, s * 0.9);
        tri.lineTo(s * 0.05, s * 0.9);
        tri.closeSubpath();
        p.fillPath(tri, color);
        p.setPen(QPen(QColor(255, 255, 255), pen.widthF(), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.62));
        p.drawPoint(QPointF(s * 0.5, s * 0.76));
        break;
    }
    case Symbol::networkSlash:
        p.drawEllipse(QPointF(s * 0.5, s * 0.22), s * 0.1, s * 0.1);
        p.drawEllipse(QPointF(s * 0.22, s * 0.78), s * 0.1, s * 0.1);
        p.drawEllipse(QPointF(s * 0.78, s * 0.78), s * 0.1, s * 0.1);
        // The circles are hollow, so each stem starts at a rim and not at a centre: 0.22 + 0.1 =
        // 0.32 above, 0.78 - 0.1 = 0.68 below.
        p.drawLine(QPointF(s * 0.5, s * 0.32), QPointF(s * 0.5, s * 0.52));
        p.drawLine(QPointF(s * 0.22, s * 0.68), QPointF(s * 0.22, s * 0.52));
        p.drawLine(QPointF(s * 0.78, s * 0.68), QPointF(s * 0.78, s * 0.52));
        p.drawLine(QPointF(s * 0.22, s * 0.52), QPointF(s * 0.78, s * 0.52));
        p.drawLine(QPointF(s * 0.1, s * 0.1), QPointF(s * 0.9, s * 0.9));
        break;
    case Symbol::dot:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        break;
    case Symbol::list:
        for (int i = 0; i < 3; ++i) {
            const double y = s * (0.25 + 0.25 * i);
            p.setBrush(color);
            p.drawEllipse(QPointF(s * 0.19, y), s * 0.07, s * 0.07);
            p.drawLine(QPointF(s * 0.38, y), QPointF(s * 0.88, y));
        }
        break;
    case Symbol::timer:
        p.drawEllipse(QPointF(s * 0.5, s * 0.56), s * 0.34, s * 0.34);
        p.drawLine(QPointF(s * 0.5, s * 0.56), QPointF(s * 0.5, s * 0.34));
        p.drawLine(QPointF(s * 0.41, s * 0.09), QPointF(s * 0.59, s * 0.09));
        p.drawLine(QPointF(s * 0.5, s * 0.09), QPointF(s * 0.5, s * 0.22));
        break;
    case Symbol::bell: {
        QPainterPath bell;
        bell.moveTo(s * 0.19, s * 0.75);
        bell.cubicTo(s * 0.28, s * 0.66, s * 0.25, s * 0.5, s * 0.26, s * 0.41);
        bell.cubicTo(s * 0.29, s * 0.23, s * 0.39, s * 0.16, s * 0.5, s * 0.16);
        bell.cubicTo(s * 0.61, s * 0.16, s * 0.71, s * 0.23, s * 0.74, s * 0.41);
        bell.cubicTo(s * 0.75, s * 0.5, s * 0.72, s * 0.66, s * 0.81, s * 0.75);
        bell.closeSubpath();
        p.drawPath(bell);
        // Angles are in sixteenths of a degree. The sweep goes from nine o'clock through six to
        // three, the lower half of the ellipse.
        p.drawArc(QRectF(s * 0.41, s * 0.75, s * 0.19, s * 0.16), 180 * 16, 180 * 16);
        break;
    }
    case Symbol::eye: {
        QPainterPath eye;
        eye.moveTo(s * 0.09, s * 0.5);
        // A quadratic curve gets only halfway to its control point, so the upper lid peaks at
        // 0.28, midway between 0.5 and 0.06, and the lower one at 0.72.
        eye.quadTo(s * 0.5, s * 0.06, s * 0.91, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.94, s * 0.09, s * 0.5);
        p.drawPath(eye);
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.14, s * 0.14);
        break;
    }
    }
}

QPixmap render(Symbol symbol, const QColor& color, int side, double ratio) {
    QPixmap pixmap(static_cast<int>(side * ratio), static_cast<int>(side * ratio));
    // Set before the painter exists, the ratio lets draw() work in logical units: side 16 at ratio
    // 2 has 32 by 32 pixels, addressed as 0 to 16.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, symbol, color, side);
    return pixmap;
}

} // namespace

// The colour is fixed in the pixmaps, so a palette change needs a new icon.
QIcon icon(Symbol symbol, const QColor& color, int side) {
    QIcon result;
    result.addPixmap(render(symbol, color, side, 1.0));
    result.addPixmap(render(symbol, color, side, 2.0));
    return result;
}

QIcon productIcon() {
    const QIcon app = QGuiApplication::windowIcon();
    if (!app.isNull()) {
        const QList<QSize> sizes = app.availableSizes();
        // A default QSize is -1 by -1, whose product is 1, so a 1 by 1 entry does not replace it;
        // either way the size test below rejects the icon.
        QSize largest;
        for (const QSize& size : sizes)
            if (size.width() * size.height() > largest.width() * largest.height())
                largest = size;
        // An icon can be non-null yet list no sizes, as scalable ones may, so it is asked what it
        // would deliver for 64 by 64.
        if (sizes.isEmpty())
            largest = app.actualSize(QSize(64, 64));
        if (largest.width() > 1 && largest.height() > 1)
            return app;
    }
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int side : {16, 32, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ProductIcon::symbol(side, ink)));
    return icon;
}

} // namespace sl::Icons
