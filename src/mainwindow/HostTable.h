#pragma once

// The host table of the main window: a header of sortable column titles, group sections with
// pinned banners, one painted row per displayed host, the row context menu and the two empty
// states. It is drawn from the bridge's row views at each refresh and changes nothing itself:
// every click calls an AppModel operation. Only the rows inside the visible part of the list are
// painted; the list holds one pointer per shown row and one entry per section.
//
// Main thread only. Row pointers are taken from the model at a refresh and used only while the
// bridge is fresh (paint and mouse handlers refresh first when it is not).

#include "appmodel/AppModel.h"
#include "hostdata/ColumnLayout.h"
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

namespace hosttable {
class Header;
class List;
class EmptyState;
} // namespace hosttable

class HostTable : public QWidget {
    Q_OBJECT
public:
    explicit HostTable(ModelBridge& bridge, QWidget* parent = nullptr);
    ~HostTable() override;

    // One section of the list: a banner (when grouped) and its shown rows.
    struct Section {
        std::string key;     // group key; empty for the one section of an ungrouped table
        bool banner = false; // false only for that one section
        bool collapsed = false;
        std::int64_t total = 0; // records of the group, also when collapsed
        std::size_t firstRow = 0;
        std::size_t rowCount = 0;
        int y = 0; // top of the section in list coordinates
    };

    // Rows of one page for Page Up / Page Down, from the table's full height.
    static int pageCount(double height, double fontSize);
    static int rowHeight(double fontSize);
    // A header cell's label for a column fitted `width` wide with `room` pixels for text: the short
    // title below 90, else the full title when it fits, else the short one.
    static QString headerLabel(ColumnID column, double width, int room, const QFontMetrics& metrics);
    static int bannerHeight(double fontSize);
    static constexpr int headerHeight = 28;
    // Width of an always-shown vertical scroll bar of `widget`'s style; 0 for transient bars.
    static int scrollBarGutter(const QWidget* widget);

    // The fit the header and rows use for the current width.
    ColumnFit<ColumnID> currentFit() const;
    int pageRows() const;
    const std::vector<Section>& sections() const { return sections_; }
    // Shown rows, in screen order (sections one after another).
    const std::vector<const HostRecord*>& shownRows() const { return rows_; }
    bool stripe(std::size_t row) const { return row % 2 == 1; }

    // The context menu of a row; null when the row is not shown.
    std::unique_ptr<QMenu> contextMenu(const Uuid& rowId);

    // Geometry for tests and accessibility: a row's rectangle in list-viewport coordinates
    // (empty when it is not shown), and where a section's banner is drawn now (pinned or not).
    QRect rowRect(const Uuid& id) const;
    QRect bannerRect(const std::string& key) const;
    QWidget* listViewport() const;
    QWidget* header() const;
    QWidget* emptyState() const;
    // The widget that takes the keyboard for the table.
    QWidget* focusTarget() const;
    TableKeys* keys() const { return keys_; }
    AppModel& model() const { return model_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class hosttable::Header;
    friend class hosttable::List;
    friend class hosttable::EmptyState;
    struct Colors;
    struct RowFonts;

    void onRefreshed(const ModelBridge::Changes& changes);
    void rebuild();
    void applyAppearance();
    void updateScrollRange();
    void followLead();
    void syncPage();
    // Repaints the shown rows whose selected state differs from what was last painted.
    void updateSelectedRows();

    // Drawing and hit tests (list-viewport coordinates; y0 is the scroll offset).
    Colors colors() const;
    void paintList(QPainter& p, const QRegion& region);
    void paintHeader(QPainter& p, int width);
    void paintBanner(QPainter& p, const Section& s, int y, int width, const Colors& c);
    void paintRow(QPainter& p, const HostRecord& r, std::size_t index, int y, const ColumnFit<ColumnID>& fit,
                  const Colors& c, const RowFonts& fonts);
    int scrollTop() const;
    int listHeight() const;
    // The section whose banner is pinned at the top, and the banner's y in viewport coordinates.
    std::optional<std::pair<std::size_t, int>> pinnedBanner() const;
    std::optional<std::size_t> sectionAt(int contentY) const;
    struct Hit {
        std::optional<std::size_t> banner; // section index
        std::optional<std::size_t> row;    // shown row index
    };
    Hit hitTest(QPoint viewportPos) const;
    int rowTop(std::size_t row, const Section& s) const;
    std::size_t sectionOfRow(std::size_t row) const;
    bool fullyOnScreen(std::size_t row) const;
    // Shown rows [first, last) on screen and a little around it.
    std::pair<std::size_t, std::size_t> rowsNearScreen() const;
    void listPressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void listContextMenu(QPoint pos, QPoint globalPos);
    void keyboardContextMenu();
    QString listToolTip(QPoint pos) const;
    void headerPressed(QPoint pos);
    QString headerToolTip(QPoint pos) const;

    QFont rowFont() const;
    QFont digitFont() const;

    ModelBridge& bridge_;
    AppModel& model_;
    hosttable::Header* header_ = nullptr;
    hosttable::List* list_ = nullptr;
    hosttable::EmptyState* empty_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    TableKeys* keys_ = nullptr;

    std::vector<Section> sections_;
    std::vector<const HostRecord*> rows_;
    int contentHeight_ = 0;
    double fontSize_ = 13;
    int rowH_ = 25;
    int bannerH_ = 26;
    bool tabularDigits_ = true;
    std::optional<Uuid> followed_;
    std::optional<Uuid> lastLead_;
    // Selected state of each shown row (by index) as last painted; emptied when the rows or the
    // scroll position change, which repaint the whole list.
    std::unordered_map<std::size_t, bool> paintedSelected_;
};

} // namespace sl
