#pragma once

// Keeps the window's title and stays-on-top level in step with the model. Each update schedules
// one queued application on the main thread (after the current refresh has finished); the
// application writes the title and the level only when they differ from the window's own.
//
// The level goes through the native window's stays-on-top flag: on X11 that is a window-manager
// state change that keeps the window mapped. Native Wayland has no such request, so there the
// flag is recorded and the compositor decides. Main thread only.

#include <QObject>
#include <QString>

#include <string_view>

class QWidget;

namespace sl {

class WindowChrome : public QObject {
    Q_OBJECT
public:
    // Longest title shown, in UTF-16 units: the window system refuses a request past its own
    // limit, so a title stored at any length must not reach it whole.
    static constexpr qsizetype maximumTitleLength = 512;

    explicit WindowChrome(QWidget* window);

    // `title` as the window shows it: cut at maximumTitleLength with "\u2026" after it, never
    // inside a character. Only the part that can show is converted.
    static QString shownTitle(std::string_view title);

    // Asks for `title` and the level (on top or normal); applied by a queued call.
    void schedule(const QString& title, bool onTop);
    // Applies the last request now (also used when the window gets its native handle).
    void apply();

    // How often the title and the level were actually written.
    int titleWrites() const { return titleWrites_; }
    int levelWrites() const { return levelWrites_; }
    bool onTop() const { return onTop_; }

private:
    QWidget* window_;
    QString title_;
    bool onTop_ = false;
    bool requested_ = false;
    bool posted_ = false;
    int titleWrites_ = 0;
    int levelWrites_ = 0;
};

} // namespace sl
