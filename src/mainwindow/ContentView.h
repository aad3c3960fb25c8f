#pragma once

// The main window's content, top to bottom: the summary bar, the warning bar and the
// local-network bar (each only while needed), the host table (over the history pane in a split
// view while the pane is on) and the status bar. Everything is read from the model at each refresh
// of the bridge; every control calls one model operation.
//
// Main thread only. Child widgets carry object names ("summaryBar", "warningBar",
// "localNetworkBar", "newScan", "rescan", "stop", "statusText", "summaryText", ...) so that the
// window's tests and tools can find them.

#include "appmodel/AppModel.h"
#include "mainwindow/ModelBridge.h"
#include "uikit/Icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QSplitter;
class QToolButton;

namespace sl {

class CountView;
class ElidedLabel;
class FitLabel;
class HistoryPane;
class HostTable;
class LineLimitedLabel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int tableMinimumHeight = 150;
    static constexpr int paneMinimumHeight = 110;
    static constexpr int paneIdealHeight = 200;

    explicit ContentView(ModelBridge& bridge, QWidget* parent = nullptr);
    ~ContentView() override;

    HostTable* table() const { return table_; }
    HistoryPane* historyPane() const { return pane_; }
    QSplitter* splitter() const { return splitter_; }

    // The one selected record, or none when the selection does not hold exactly one id.
    static const HostRecord* singleSelection(const AppModel& model);
    // Rescan's tooltip for the current settings.
    static QString rescanToolTip(const AppSettings& settings);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildSummaryBar();
    // A tinted notice of two lines at most with a symbol and "Dismiss"; object names are `name`
    // with "Bar", "Text" and "Dismiss".
    QWidget* buildNoticeBar(const char* name, const QColor& color, double tintAlpha, Icons::Symbol symbol,
                            LineLimitedLabel*& text, std::function<void()> dismissed);
    QWidget* buildStatusBar();
    void refresh(const ModelBridge::Changes& changes);
    void updateAll();
    void updateCredit();

    ModelBridge& bridge_;
    AppModel& model_;

    CountView* hosts_ = nullptr;
    CountView* up_ = nullptr;
    CountView* down_ = nullptr;
    CountView* off_ = nullptr;
    QWidget* live_ = nullptr;
    FitLabel* statusText_ = nullptr;
    QToolButton* newScan_ = nullptr;
    QToolButton* rescan_ = nullptr;
    QToolButton* stop_ = nullptr;

    QWidget* warningBar_ = nullptr;
    QWidget* warningDivider_ = nullptr;
    LineLimitedLabel* warningText_ = nullptr;
    QWidget* localNetworkBar_ = nullptr;
    QWidget* localNetworkDivider_ = nullptr;

    QSplitter* splitter_ = nullptr;
    HostTable* table_ = nullptr;
    HistoryPane* pane_ = nullptr;
    bool paneSized_ = false;

    ElidedLabel* summaryText_ = nullptr;
    ElidedLabel* selectionError_ = nullptr;
    QToolButton* statusCredit_ = nullptr;
    QWidget* statusBar_ = nullptr;
};

} // namespace sl
