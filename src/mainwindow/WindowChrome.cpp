#include "mainwindow/WindowChrome.h"

#include <QMetaObject>
#include <QWidget>
#include <QWindow>

namespace sl {

WindowChrome::WindowChrome(QWidget* window) : QObject(window), window_(window) {}

void WindowChrome::schedule(const QString& title, bool onTop) {
    title_ = title;
    onTop_ = onTop;
    requested_ = true;
    if (posted_)
        return;
    posted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            posted_ = false;
            apply();
        },
        Qt::QueuedConnection);
}

void WindowChrome::apply() {
    if (!requested_)
        return;
    if (window_->windowTitle() != title_) {
        window_->setWindowTitle(title_);
        ++titleWrites_;
    }
    // Without a native window yet there is nothing to set; the show event applies it again.
    QWindow* handle = window_->windowHandle();
    if (!handle)
        return;
    if (handle->flags().testFlag(Qt::WindowStaysOnTopHint) != onTop_) {
        handle->setFlag(Qt::WindowStaysOnTopHint, onTop_);
        ++levelWrites_;
    }
}

} // namespace sl
