#pragma once

// What the host table shows in place of its list when no row is displayed: an icon, a title and a
// hint, with the "Ping Options…" button when there are no hosts at all. A click beside the button
// hands the keyboard to the table (AppModel's focusTable hook).
//
// Main thread only; the model outlives the widget.

#include "appmodel/AppModel.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace sl {

class HostTableEmpty : public QWidget {
public:
    HostTableEmpty(AppModel& model, QWidget* parent);

    // `noRecords`: no hosts at all (else hosts exist but none is displayed). The hint and the
    // button use `textFont`; the background is the list's (black with `blackBackground`), so that
    // the two states look alike.
    void showState(bool noRecords, const QFont& textFont, bool blackBackground);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    class Icon;

    AppModel& model_;
    bool blackBackground_ = false;
    Icon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace sl
