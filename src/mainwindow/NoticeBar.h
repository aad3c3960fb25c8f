#pragma once

// The notices between the summary bar and the table, each shown only while needed: the parser's
// warnings and the local network being blocked. A notice is a tinted row of a symbol, at most two
// lines of text and "Dismiss", over a divider; the symbol and "Dismiss" are centred on the first
// line of text.
//
// Main thread only. Object names are the kind's name with "Bar" (the whole notice), "Text" and
// "Dismiss": "warningBar", "warningText", "warningDismiss", "localNetworkBar", ...

#include "mainwindow/ModelBridge.h"
#include "uikit/Icons.h"

#include <QColor>
#include <QWidget>

class QToolButton;

namespace sl {

class LineLimitedLabel;

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    QToolButton* dismissButton() const { return dismiss_; }
    LineLimitedLabel* textLabel() const { return text_; }

protected:
    struct Look {
        const char* name;
        QColor color;
        double tintAlpha;
        Icons::Symbol symbol;
    };
    NoticeBar(const Look& look, QWidget* parent);

private:
    LineLimitedLabel* text_ = nullptr;
    QToolButton* dismiss_ = nullptr;
};

// The parser's warnings as one text (one per line in the tooltip); "Dismiss" clears them.
class WarningBar : public NoticeBar {
    Q_OBJECT
public:
    explicit WarningBar(ModelBridge& bridge, QWidget* parent = nullptr);

private:
    void refresh(const ModelBridge::Changes& changes);
    AppModel& model_;
};

// A send refused by this computer's firewall or policy; "Dismiss" hides it until the next one.
class LocalNetworkBar : public NoticeBar {
    Q_OBJECT
public:
    explicit LocalNetworkBar(ModelBridge& bridge, QWidget* parent = nullptr);

private:
    void refresh(const ModelBridge::Changes& changes);
    AppModel& model_;
};

} // namespace sl
