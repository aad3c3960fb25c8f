#pragma once

// The lower pane of the main window: the history lines of one host, oldest first, under a title
// bar with the host's name, the line count and "Copy". The host follows the table's selection.
//
// Main thread only. The pane keeps the shown host by its id and looks the record up again at each
// refresh of the bridge; the list paints only the lines inside its viewport, so the length of the
// history costs nothing per refresh beyond a scroll-range update.

#include "appmodel/AppModel.h"
#include "mainwindow/ModelBridge.h"

#include "hostdata/ColumnLayout.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace sl {

class ElidedLabel;
class TintedBar;
class HistoryList;

class HistoryPane : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPane(ModelBridge& bridge, QWidget* parent = nullptr);
    ~HistoryPane() override;

    // The host shown: the lead (else the anchor) when it is selected, else the one selected host.
    // Searches all records, so a host hidden by the filter is still found.
    static const HostRecord* shownRecord(const AppModel& model);
    // "History" without a record; else the name (the reverse name for an address literal) and
    // the description after " — " when there is one.
    static QString title(const HostRecord* record);
    // "1 line", "N lines".
    static QString lineCount(std::size_t lines);

    // As shown now (for tests and the window's own use).
    QString titleText() const;
    // Empty while no record is shown.
    QString countText() const;
    // The centred text shown without a record; empty while a record is shown.
    QString emptyText() const;
    QToolButton* copyButton() const { return copy_; }
    HistoryList* list() const { return list_; }
    std::optional<Uuid> shownId() const { return shownId_; }

private:
    void refresh(const ModelBridge::Changes& changes);
    // Shows the current host again (and the appearance when the background changed).
    void reload();

    ModelBridge& bridge_;
    AppModel& model_;
    void applyAppearance(bool black);

    TintedBar* titleBar_ = nullptr;
    std::optional<bool> black_;
    ElidedLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QToolButton* copy_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* empty_ = nullptr;
    HistoryList* list_ = nullptr;
    std::optional<Uuid> shownId_;
};

// The fitted table of one record's history lines. Lines are 22 pixels high.
class HistoryList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int lineHeight = 22;
    static constexpr int headerHeight = 22;

    HistoryList(ModelBridge& bridge, QWidget* parent = nullptr);

    // The record to list (valid until the bridge's next refresh) and whether the newest line
    // should be followed.
    void show(const HostRecord* record, bool follow);
    // Column titles with their fitted widths, as the header draws them now.
    std::vector<std::pair<QString, int>> fittedColumns() const;
    // The texts of line `index` in column order (shown columns only).
    QStringList lineTexts(std::size_t index) const;
    // The font the cells of `column` are drawn in.
    QFont cellFont(HistoryColumn column) const;
    // Lines painted by the last paint of the viewport.
    int lastPaintedLines() const { return lastPainted_; }
    bool atBottom() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class HistoryHeader;
    void updateRange();
    void paintHeader(QPainter& p, int width);

    ModelBridge& bridge_;
    const HostRecord* record_ = nullptr;
    std::optional<HistoryLineId> newest_;
    QWidget* header_ = nullptr;
    int lastPainted_ = 0;
};

} // namespace sl
