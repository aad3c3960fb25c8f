#pragma once

// The host table of the main window: a header of sortable column titles, group sections with
// pinned banners, one painted row per displayed host, the row context menu and the two empty
// states. It is drawn from the bridge's row views at each refresh and changes nothing itself:
// every click calls an AppModel operation. Only the rows inside the visible part of the list are
// painted, and a refresh repaints only what it changed (a key move: the rows whose selection
// changed, or the list once when it scrolls).
//
// This class keeps the refresh, the scrolling and the wiring; where things sit is
// HostTableLayout's, how they look HostTablePainter's, the row menu hostRowMenu's and the empty
// state HostTableEmpty's.
//
// Main thread only. Row pointers are taken from the model at a refresh and used only while the
// bridge is fresh (paint and mouse handlers refresh first when it is not).

#include "appmodel/AppModel.h"
#include "hostdata/ColumnLayout.h"
#include "mainwindow/HostTableLayout.h"
#include "mainwindow/HostTablePainter.h"
#include "mainwindow/HostTableViews.h"
#include "mainwindow/ModelBridge.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QStackedWidget;

class QFontMetrics;

namespace sl {

class TableKeys;
class HostTableEmpty;

class HostTable : public QWidget, private hosttable::HeaderClient, private hosttable::ListClient {
    Q_OBJECT
public:
    explicit HostTable(ModelBridge& bridge, QWidget* parent = nullptr);
    ~HostTable() override;

    using Section = TableSection;

    // Rows of one page for Page Up / Page Down, from the table's full height.
    static int pageCount(double height, double fontSize);
    static int rowHeight(double fontSize) { return HostTablePainter::rowHeight(fontSize); }
    static QString headerLabel(ColumnID column, double width, int room, const QFontMetrics& metrics) {
        return HostTablePainter::headerLabel(column, width, room, metrics);
    }
    static int bannerHeight(double fontSize) { return HostTablePainter::bannerHeight(fontSize); }
    static constexpr int headerHeight = HostTablePainter::headerHeight;
    // Width of an always-shown vertical scroll bar of `widget`'s style; 0 for transient bars.
    static int scrollBarGutter(const QWidget* widget);

    // The fit the header and rows use for the current width.
    ColumnFit<ColumnID> currentFit() const;
    int pageRows() const;
    const std::vector<Section>& sections() const { return layout_.sections(); }
    // Shown rows, in screen order (sections one after another).
    const std::vector<const HostRecord*>& shownRows() const { return layout_.rows(); }
    bool stripe(std::size_t row) const { return row % 2 == 1; }
    // The fonts the rows are drawn in.
    const HostTablePainter& painter() const { return painter_; }

    // The context menu of a row; null when the row is not shown.
    std::unique_ptr<QMenu> contextMenu(const Uuid& rowId);

    // Geometry for tests and accessibility: a row's rectangle in list-viewport coordinates
    // (empty when it is not shown), and where a section's banner is drawn now (pinned or not).
    QRect rowRect(const Uuid& id) const;
    QRect bannerRect(const std::string& key) const;
    QWidget* listViewport() const;
    QWidget* header() const;
    // Where the first header cell starts in the header: past the scroll bar's gutter when that is
    // on the left (right-to-left layouts), else 0.
    int headerOffset() const;
    QWidget* emptyState() const;
    // The widget that takes the keyboard for the table.
    QWidget* focusTarget() const;
    TableKeys* keys() const { return keys_; }
    AppModel& model() const { return model_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Header and list.
    void paintHeader(QPainter& p, int width) override;
    void headerPressed(QPoint pos) override;
    QString headerToolTip(QPoint pos) const override;
    void paintList(QPainter& p, const QRegion& region) override;
    void listResized() override;
    void listScrolled(int dy) override;
    void listPressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) override;
    void listContextMenu(QPoint pos, QPoint globalPos, bool keyboard) override;
    QString listToolTip(QPoint pos) override;

    void onRefreshed(const ModelBridge::Changes& changes);
    void rebuild();
    void applyAppearance();
    void updateScrollRange();
    void followLead();
    void syncPage();
    // Repaints the shown rows whose selected state differs from what was last painted.
    void updateSelectedRows();
    void keyboardContextMenu();
    HostTablePainter::Colors colors() const;
    int scrollTop() const;
    int listHeight() const;
    int listWidth() const;

    ModelBridge& bridge_;
    AppModel& model_;
    hosttable::Header* header_ = nullptr;
    hosttable::List* list_ = nullptr;
    HostTableEmpty* empty_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    TableKeys* keys_ = nullptr;

    HostTableLayout layout_;
    HostTablePainter painter_;
    // Widths the fixed texts of each column need in the current fonts and format.
    HostColumns::Floors floors_{};
    std::optional<Uuid> followed_;
    std::optional<Uuid> lastLead_;
    // Selected state of each shown row (by index) as last painted, for the rows near the screen;
    // emptied when the rows change or the list scrolls by a screen or more, which repaint it all.
    std::unordered_map<std::size_t, bool> paintedSelected_;
};

} // namespace sl
