/*
 * Sets a dialog's window flags and attaches an event filter that undoes minimising. The filter
 * notices the state change, lets the event loop run once, then restores the owner's window before
 * the dialog and brings the dialog to the front.
 */
#include "uikit/DialogFrame.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace sl::DialogFrame {

namespace {

void restore(QWidget& window) {
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
}

class MinimiseGuard : public QObject {
public:
    explicit MinimiseGuard(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &dialog_ && event->type() == QEvent::WindowStateChange && dialog_.isMinimized() &&
            !pending_) {
            // State changes that arrive before the timer fires queue no second restore.
            pending_ = true;
            // After the window manager has finished minimising the whole group.
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                // The dialog may have been closed or restored in the meantime.
                if (!dialog_.isVisible() || !dialog_.isMinimized())
                    return;
                if (QWidget* owner = dialog_.parentWidget())
                    restore(*owner->window());
                restore(dialog_);
                dialog_.raise();
                dialog_.activateWindow();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog& dialog_;
    bool pending_ = false;
};

} // namespace

void frame(QDialog& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    new MinimiseGuard(dialog);
}

} // namespace sl::DialogFrame
