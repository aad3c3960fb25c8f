/*
 * Passes the paint, press, scroll and tooltip events of two widgets to client interfaces and keeps
 * no table state of its own. Painting opens a QPainter on the widget, or on the list's viewport,
 * and hands it to the client. Tooltip events take a detour: the client returns a text, and
 * showToolTip shows it or hides the old one.
 */
#include "mainwindow/HostTableViews.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

namespace sl::hosttable {

namespace {

// Shows `tip` for a tooltip event on `widget`, or hides the one shown when there is none.
void showToolTip(const QHelpEvent& help, const QString& tip, QWidget* widget) {
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help.globalPos(), tip, widget);
}

} // namespace

Header::Header(HeaderClient& client, int height, QWidget* parent) : QWidget(parent), client_(client) {
    setFixedHeight(height);
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so the client's paintHeader has to cover
    // the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Header::paintEvent(QPaintEvent*) {
    QPainter p(this);
    client_.paintHeader(p, width());
}

void Header::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        client_.headerPressed(e->position().toPoint());
}

bool Header::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto& help = static_cast<const QHelpEvent&>(*e);
        showToolTip(help, client_.headerToolTip(help.pos()), this);
        return true;
    }
    return QWidget::event(e);
}

List::List(ListClient& client, QWidget* parent) : QAbstractScrollArea(parent), client_(client) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
}

void List::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    client_.paintList(p, e->region());
}

void List::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    client_.listResized();
}

void List::mousePressEvent(QMouseEvent* e) {
    client_.listPressed(e->position().toPoint(), e->button(), e->modifiers());
}

void List::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt delivers the second press of a quick pair as a double click, so without this the client
    // would miss it.
    mousePressEvent(e);
}

void List::contextMenuEvent(QContextMenuEvent* e) {
    client_.listContextMenu(e->pos(), e->globalPos(), e->reason() == QContextMenuEvent::Keyboard);
}

// Navigation belongs to the model's selection, through the table's keys.
void List::keyPressEvent(QKeyEvent* e) {
    // An ignored key event travels on to the parent widget; the base class would scroll on the
    // arrow and page keys instead.
    e->ignore();
}

bool List::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto& help = static_cast<const QHelpEvent&>(*e);
        showToolTip(help, client_.listToolTip(help.pos()), viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// Replaces the base version, which repaints the viewport, so showing the moved content is up to
// the client.
void List::scrollContentsBy(int, int dy) {
    client_.listScrolled(dy);
}

} // namespace sl::hosttable
