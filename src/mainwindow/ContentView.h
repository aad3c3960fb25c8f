#pragma once

// The main window's content, top to bottom: the summary bar, the warning bar and the
// local-network bar (each only while needed), the host table (over the history pane in a split
// view while the pane is on) and the status bar. Each bar is a view of its own that follows its
// own fields of the model; this view holds them and the split, which follows the settings.
//
// Main thread only. Child widgets carry object names ("summaryBar", "warningBar",
// "localNetworkBar", "tableSplitter", "statusBar", and those the bars give their parts) so that
// the window's tests and tools can find them.

#include "appmodel/AppModel.h"
#include "mainwindow/ModelBridge.h"

#include <QWidget>

#include <optional>

class QSplitter;

namespace sl {

class HistoryPane;
class HostTable;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int tableMinimumHeight = 150;
    static constexpr int paneMinimumHeight = 110;
    static constexpr int paneIdealHeight = 200;

    explicit ContentView(ModelBridge& bridge, QWidget* parent = nullptr);
    ~ContentView() override;

    // The height the content needs at `width` beyond its minimum size: box layouts count a bar at
    // one line, and at that width its text may wrap to two.
    int wrappedBarsHeight(int width) const;

    HostTable* table() const { return table_; }
    HistoryPane* historyPane() const { return pane_; }
    QSplitter* splitter() const { return splitter_; }

private:
    void refresh(const ModelBridge::Changes& changes);

    AppModel& model_;
    QSplitter* splitter_ = nullptr;
    HostTable* table_ = nullptr;
    HistoryPane* pane_ = nullptr;
    bool paneSized_ = false;
    std::optional<bool> black_;
};

} // namespace sl
