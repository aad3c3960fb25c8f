#pragma once

// The notices between the summary bar and the table, each shown only while needed: the parser's
// warnings and the local network being blocked. A notice is a tinted row of a symbol, at most two
// lines of text and "Dismiss", over a divider; the symbol and "Dismiss" are centred on the first
// line of text. Each follows its one field of the model.
//
// Main thread only. Object names are the kind's name with "Bar" (the whole notice), "Text" and
// "Dismiss": "warningBar", "warningText", "warningDismiss", "localNetworkBar", ...

#include "mainwindow/ModelBridge.h"
#include "uikit/Icons.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QToolButton;

namespace sl {

class LineLimitedLabel;

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    // The parser's warnings as one text (one per line in the tooltip); "Dismiss" clears them.
    static NoticeBar* warnings(ModelBridge& bridge, QWidget* parent);
    // A send refused by this computer's firewall or policy; "Dismiss" hides it until the next one.
    static NoticeBar* localNetwork(ModelBridge& bridge, QWidget* parent);

    QToolButton* dismissButton() const { return dismiss_; }
    LineLimitedLabel* textLabel() const { return text_; }

private:
    struct Kind {
        const char* name;
        QColor color;
        double tintAlpha;
        Icons::Symbol symbol;
        ModelField field;
        // Fills the text and says whether the notice shows.
        std::function<bool(const AppModel&, LineLimitedLabel&)> show;
        std::function<void(AppModel&)> dismiss;
    };
    NoticeBar(ModelBridge& bridge, Kind kind, QWidget* parent);
    void refresh(const ModelBridge::Changes& changes);

    AppModel& model_;
    Kind kind_;
    LineLimitedLabel* text_ = nullptr;
    QToolButton* dismiss_ = nullptr;
};

} // namespace sl
