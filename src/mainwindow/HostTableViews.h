#pragma once

// The two painted widgets of the host table: the header row and the scrolling list. They only
// route their events: what to draw and what a press or a tooltip means is asked of a client (the
// table), through the few calls below. Positions are in the widget's own coordinates (the list's:
// its viewport's). Main thread only; the client outlives the widgets.

#include <QAbstractScrollArea>
#include <QString>
#include <QWidget>

class QPainter;
class QRegion;

namespace sl::hosttable {

class HeaderClient {
public:
    virtual void paintHeader(QPainter& p, int width) = 0;
    virtual void headerPressed(QPoint pos) = 0;
    virtual QString headerToolTip(QPoint pos) const = 0;

protected:
    ~HeaderClient() = default;
};

class ListClient {
public:
    virtual void paintList(QPainter& p, const QRegion& region) = 0;
    virtual void listResized() = 0;
    // The content moved by `dy` pixels (down when positive) after a scroll bar change.
    virtual void listScrolled(int dy) = 0;
    virtual void listPressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) = 0;
    // `keyboard`: the menu key, which opens the menu of the lead row.
    virtual void listContextMenu(QPoint pos, QPoint globalPos, bool keyboard) = 0;
    virtual QString listToolTip(QPoint pos) = 0;

protected:
    ~ListClient() = default;
};

class Header : public QWidget {
public:
    Header(HeaderClient& client, int height, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    HeaderClient& client_;
};

// A vertical scroll bar always shown, no horizontal one, no frame; keys pass on to the table's
// key handling.
class List : public QAbstractScrollArea {
public:
    List(ListClient& client, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    ListClient& client_;
};

} // namespace sl::hosttable
