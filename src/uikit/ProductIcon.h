#pragma once

// The product icon, drawn by the program: a rounded tile with a faint lattice, a centre dot and
// radio waves to its left and right. The same drawing gives the shipped PNG files (drawn by
// desktop/RenderIcons.cpp at build time), the window icon, the tray icon with its badge and the icon of the
// window's views (Icons::productIcon).
//
// render() and symbol() need only QImage (no application object); the others need a
// QGuiApplication and run on the main thread.

#include <QIcon>
#include <QImage>
#include <QString>
#include <vector>

namespace sl::ProductIcon {

// The sizes shipped as resources and installed into the hicolor theme.
const std::vector<int>& shippedSizes();

// The application icon at `side` x `side` pixels.
QImage render(int side);
// The bare symbol (dot and waves, no tile) in `color`, for when no application icon exists.
QImage symbol(int side, QColor color);

// The application icon from the resources (":/icons/sonarlattice-N.png"), drawn when they are
// missing. The icon as the views show it is Icons::productIcon().
QIcon applicationIcon();

// The badge text for `down` hosts: empty for 0, "99+" above 99.
QString badgeText(int down);
// `icon` at `side` pixels with the down count drawn as a badge in its upper right corner.
QImage withBadge(const QIcon& icon, int side, int down);

} // namespace sl::ProductIcon
