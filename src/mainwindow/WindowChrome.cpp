#include "mainwindow/WindowChrome.h"

#include "uikit/QtText.h"

#include <QMetaObject>
#include <QWidget>
#include <QWindow>

namespace sl {

WindowChrome::WindowChrome(QWidget* window) : QObject(window), window_(window) {}

QString WindowChrome::shownTitle(std::string_view title) {
    // A UTF-8 character is at most 4 bytes, so this many bytes always hold enough characters.
    constexpr std::size_t bytes = 4 * static_cast<std::size_t>(maximumTitleLength) + 4;
    QString text = qs(title.substr(0, bytes));
    if (title.size() <= bytes && text.size() <= maximumTitleLength)
        return text;
    qsizetype cut = maximumTitleLength;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
    return text + QChar(0x2026);
}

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
