/*
 * Draws the grouped host list and turns presses, menu requests, resizes and scrolls into model
 * calls or repaints. A bridge refresh enters at onRefreshed, which sets fonts and heights,
 * rebuilds the layout, follows the lead and then marks the areas to repaint, in that order because
 * each step reads what the one before it set. The header and list views call back here to paint
 * and to report input. Painting also records which rows were drawn selected, and the next
 * selection change is compared with that record to find the rows to repaint.
 */
#include "mainwindow/HostTable.h"

#include "mainwindow/HostRowMenu.h"
#include "mainwindow/HostTableAccessible.h"
#include "mainwindow/HostTableEmpty.h"
#include "mainwindow/TableKeys.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sl {

// ---- construction

HostTable::HostTable(ModelBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge), model_(bridge.model()) {
    setObjectName("hostTable");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The extra pixel holds the separator line under the titles; headerPressed ignores presses on
    // it.
    header_ = new hosttable::Header(*this, headerHeight + 1, this);
    header_->setObjectName("hostTableHeader");
    layout->addWidget(header_);
    stack_ = new QStackedWidget(this);
    list_ = new hosttable::List(*this, this);
    list_->setObjectName("hostList");
    empty_ = new HostTableEmpty(model_, this);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    layout->addWidget(stack_, 1);
    setFocusProxy(list_);

    // Made before applyAppearance, whose syncPage hands it the first page size.
    keys_ = new TableKeys(model_, list_, this);
    HostTableAccessible::install();

    connect(&bridge_, &ModelBridge::refreshed, this, &HostTable::onRefreshed);
    // Needs header_ and list_ to exist, since setting a palette can send a change event straight
    // to changeEvent, which updates both. It also sets the row and banner heights that rebuild
    // lays out with.
    applyAppearance();
    rebuild();
}

HostTable::~HostTable() = default;

// ---- sizes

int HostTable::pageCount(double height, double fontSize) {
    const double rows = std::trunc((height - headerHeight) / rowHeight(fontSize));
    // One row less than fits, so a page move keeps a row in common with the last page, and never
    // less than 1. Room for 10.6 rows is cut to 10 and gives 9; room for 1.5 rows gives 1.
    return static_cast<int>(std::max(rows - 1, 1.0));
}

int HostTable::scrollBarGutter(const QWidget* widget) {
    const QStyle* style = widget ? widget->style() : QApplication::style();
    if (style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, widget))
        return 0;
    return style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget);
}

ColumnFit<ColumnID> HostTable::currentFit() const {
    // Taken from the table's width rather than the viewport's, so the header and the rows share
    // one set of column widths.
    const double w = width() - scrollBarGutter(list_);
    return HostColumns::fit(model_.settings().columns(), model_.settings().fontSize, w, floors_);
}

int HostTable::pageRows() const {
    return pageCount(height(), painter_.fontSize());
}

HostTablePainter::Colors HostTable::colors() const {
    return HostTablePainter::Colors::from(palette(), model_.settings().blackBackground);
}

QWidget* HostTable::listViewport() const {
    return list_->viewport();
}
QWidget* HostTable::header() const {
    return header_;
}
QWidget* HostTable::emptyState() const {
    return empty_;
}
QWidget* HostTable::focusTarget() const {
    return list_;
}

int HostTable::scrollTop() const {
    return list_->verticalScrollBar()->value();
}

int HostTable::listHeight() const {
    return list_->viewport()->height();
}

int HostTable::listWidth() const {
    return list_->viewport()->width();
}

// ---- refresh

void HostTable::onRefreshed(const ModelBridge::Changes& changes) {
    using F = ModelField;
    // Everything that can alter which rows are shown, their order or their size. Settings count
    // too, because applyAppearance changes the heights but leaves laying out the rows to rebuild.
    const bool rowsChanged = changes.has(F::records) || changes.has(F::settings) || changes.has(F::query) ||
                             changes.has(F::groupFilter) || changes.has(F::sortColumn) ||
                             changes.has(F::sortAscending) || changes.has(F::collapsedGroups) ||
                             changes.has(F::rowOrder);
    if (changes.has(F::settings))
        applyAppearance();
    if (rowsChanged)
        rebuild();
    // After a row change the view follows only a lead that differs from the last one, so a new
    // sort or a new round of records does not pull a scrolled list back to the old lead.
    if (changes.has(F::selectionLead) || (rowsChanged && model_.selectionLead() != lastLead_))
        followLead();
    lastLead_ = model_.selectionLead();
    // Only the rows, the sort, the folds and the settings change the header or the whole list; a
    // selection change repaints just the rows it touched (a key move: two rows, not a screenful).
    if (rowsChanged) {
        // The map is keyed by row index, and after a rebuild the same index can mean another host.
        paintedSelected_.clear();
        header_->update();
        list_->viewport()->update();
    } else if (changes.has(F::selection)) {
        updateSelectedRows();
    }
    if (rowsChanged || changes.has(F::selection))
        HostTableAccessible::notifyChanged(this);
}

void HostTable::updateSelectedRows() {
    if (layout_.empty())
        return;
    const auto& selection = model_.selection();
    const auto& rows = layout_.rows();
    const int width = listWidth();
    QRegion dirty;
    layout_.forEachIn(scrollTop(), 0, listHeight(), [&](const HostTableLayout::Item& item) {
        if (!item.row)
            return;
        const auto painted = paintedSelected_.find(*item.row);
        // A row with no entry has no known painted state, so it is repainted as if it had changed.
        if (painted == paintedSelected_.end() ||
            painted->second != (selection.count(rows[*item.row]->id) > 0))
            dirty += QRect(0, item.y, width, layout_.rowHeight());
    });
    if (!dirty.isEmpty())
        list_->viewport()->update(dirty);
}

void HostTable::applyAppearance() {
    const AppSettings& s = model_.settings();
    if (s.blackBackground)
        setPalette(Theme::darkPalette(QApplication::palette()));
    else
        setPalette(QPalette());
    painter_.setFont(font(), s.fontSize);
    // Measured after setFont, since the widths depend on the painter's new fonts.
    floors_ = painter_.textFloors(DisplayFormat::from(s));
    layout_.setHeights(rowHeight(s.fontSize), bannerHeight(s.fontSize));
    syncPage();
}

void HostTable::rebuild() {
    layout_.rebuild(bridge_.displayedRecords(), model_.sortColumn(), model_.collapsedGroups());
    if (layout_.empty()) {
        // The first argument tells a model without any records from one whose records are merely
        // not displayed.
        empty_->showState(model_.records().empty(), painter_.rowFont(), model_.settings().blackBackground);
        stack_->setCurrentWidget(empty_);
    } else {
        stack_->setCurrentWidget(list_);
    }
    updateScrollRange();
}

void HostTable::updateScrollRange() {
    QScrollBar* bar = list_->verticalScrollBar();
    const int h = listHeight();
    // Content 1000 pixels high in a 300 pixel viewport scrolls from 0 to 700; content that fits
    // gives 0. Narrowing the range also pulls the current value back inside it, so a shrunken list
    // is not left scrolled past its end.
    bar->setRange(0, std::max(0, layout_.contentHeight() - h));
    bar->setPageStep(std::max(h, 1));
    bar->setSingleStep(layout_.rowHeight());
}

void HostTable::syncPage() {
    if (keys_)
        keys_->setPageRows(pageRows());
}

void HostTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncPage();
    updateScrollRange();
}

void HostTable::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The widget's font feeds the painter's fonts, the column floors and the heights, so the
        // rows must be laid out again afterwards.
        applyAppearance();
        rebuild();
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        paintedSelected_.clear();
        header_->update();
        list_->viewport()->update();
    }
}

void HostTable::listResized() {
    updateScrollRange();
}

void HostTable::listScrolled(int dy) {
    QWidget* viewport = list_->viewport();
    const int height = listHeight();
    if (dy == 0)
        return;
    // After a jump of a full viewport or more, no painted pixel can be reused.
    if (std::abs(dy) >= height || layout_.empty()) {
        paintedSelected_.clear();
        viewport->update();
        return;
    }
    // The rows that stay on screen move as they are; only the band that comes into view is
    // painted, and the pinned banner, which does not move with the rows, where it was and is.
    const int top = scrollTop();
    // The scroll bar already holds the new value here, so top + dy is the old one: scrolling from
    // 100 to 144 gives dy -44, and 144 - 44 is 100.
    const std::optional<HostTableLayout::Pinned> before = layout_.pinnedBanner(top + dy);
    viewport->scroll(0, dy);
    const int width = listWidth();
    // The scroll has carried the old banner's pixels along by dy, so the stale copy lies there and
    // not at before->y.
    if (before)
        viewport->update(QRect(0, before->y + dy, width, layout_.bannerHeight()));
    if (const auto now = layout_.pinnedBanner(top))
        viewport->update(QRect(0, now->y, width, layout_.bannerHeight()));
    // What was painted of the rows now far off screen no longer matters.
    const auto [first, last] = layout_.rowsNearScreen(top, height);
    // Keeps the map small while scrolling. A row dropped here gets a new entry when paintList next
    // draws it.
    std::erase_if(paintedSelected_, [first = first, last = last](const auto& entry) {
        return entry.first < first || entry.first >= last;
    });
}

// ---- geometry

QRect HostTable::rowRect(const Uuid& id) const {
    const auto row = layout_.find(id);
    if (!row)
        return {};
    // A shown row that is scrolled out of view still gets a rectangle, above or below the
    // viewport; only a row that is not shown gives a null one.
    return QRect(0, layout_.rowTop(*row) - scrollTop(), listWidth(), layout_.rowHeight());
}

QRect HostTable::bannerRect(const std::string& key) const {
    const auto& sections = layout_.sections();
    for (std::size_t s = 0; s < sections.size(); ++s)
        if (sections[s].banner && sections[s].key == key)
            return QRect(0, layout_.bannerTop(s, scrollTop()), listWidth(), layout_.bannerHeight());
    return {};
}

// ---- following the lead

void HostTable::followLead() {
    const std::optional<Uuid> lead = model_.selectionLead();
    if (!lead)
        return;
    const std::optional<Uuid> old = followed_;
    // Stored before the early returns, so a lead that needs no scrolling is still the starting
    // point for judging the direction of the next move.
    followed_ = lead;
    // Most moves land near the screen: look there before walking every row.
    const auto [first, last] = layout_.rowsNearScreen(scrollTop(), listHeight());
    const std::optional<std::size_t> at = layout_.find(*lead, first, last);
    if (!at || layout_.fullyOnScreen(*at, scrollTop(), listHeight()))
        return;
    // True when the lead moved up: from position 30 to 12 gives true, from 12 to 30 false. If
    // either position is not found it stays false.
    bool topAnchor = false;
    if (old && layout_.inDisplayOrder()) {
        // The followed row is mostly still on screen; the shown rows compare as the visible ones.
        const std::optional<std::size_t> oldAt = layout_.find(*old, first, last);
        topAnchor = oldAt && *at < *oldAt;
    } else if (old) {
        std::optional<std::size_t> oldPos, newPos;
        const auto& order = bridge_.visibleRows();
        // The shown order cannot be used for the comparison here, so both hosts are looked up in
        // the bridge's order, stopping once both are found.
        for (std::size_t i = 0; i < order.size() && (!oldPos || !newPos); ++i) {
            if (order[i]->id == *old)
                oldPos = i;
            if (order[i]->id == *lead)
                newPos = i;
        }
        topAnchor = oldPos && newPos && *newPos < *oldPos;
    }
    list_->verticalScrollBar()->setValue(layout_.scrollFor(*at, topAnchor, listHeight()));
}

// ---- painting

int HostTable::headerOffset() const {
    // The list's scroll bar moves to the left in a right-to-left layout; the titles stay above
    // their columns.
    return layoutDirection() == Qt::RightToLeft ? scrollBarGutter(list_) : 0;
}

void HostTable::paintHeader(QPainter& p, int width) {
    const int offset = headerOffset();
    const HostTablePainter::Colors c = colors();
    // The painter draws from x 0, so the strip over the scroll bar is filled here with the same
    // bar and separator line, and the origin then moves past it.
    if (offset > 0) {
        p.fillRect(QRect(0, 0, offset, headerHeight + 1), c.bar);
        p.fillRect(QRect(0, headerHeight, offset, 1), Theme::withAlpha(c.primary, 0.14));
        p.translate(offset, 0);
    }
    painter_.paintHeader(p, width - offset, currentFit(), model_.sortColumn(), model_.sortAscending(), c);
}

void HostTable::paintList(QPainter& p, const QRegion& region) {
    // Must come before any use of layout_, whose row pointers may be out of date until the bridge
    // is fresh.
    bridge_.ensureFresh();
    const HostTablePainter::Colors c = colors();
    const int width = listWidth();
    const QRect band = region.boundingRect();
    const int top = scrollTop();
    // Banners and rows paint their own background: only the part below them is filled.
    const int end = std::max(layout_.contentHeight() - top, band.top());
    if (end <= band.bottom())
        p.fillRect(QRect(band.left(), end, band.width(), band.bottom() + 1 - end), c.background);
    if (layout_.empty())
        return;
    const ColumnFit<ColumnID> fit = currentFit();
    const AppSettings& settings = model_.settings();
    const DisplayFormat format = DisplayFormat::from(settings);
    const auto& selection = model_.selection();
    const auto& rows = layout_.rows();
    // Only the banners and rows inside the band being repainted.
    layout_.forEachIn(top, band.top(), band.bottom() + 1, [&](const HostTableLayout::Item& item) {
        if (!item.row) {
            painter_.paintBanner(p, layout_.sections()[item.section], item.y, width, layout_.bannerHeight(),
                                 c);
            return;
        }
        // A band of several rects (two rows far apart) skips the rows between them.
        if (!region.intersects(QRect(0, item.y, width, layout_.rowHeight())))
            return;
        const HostRecord& r = *rows[*item.row];
        HostTablePainter::RowState state;
        state.selected = selection.count(r.id) > 0;
        // The index runs on through all sections, so the stripes do not restart under a banner.
        state.stripe = stripe(*item.row) && settings.alternateRows;
        paintedSelected_[*item.row] = state.selected;
        painter_.paintRow(p, r, item.y, width, layout_.rowHeight(), fit, format, state, c);
    });
    // Drawn last, so that it covers the rows that have scrolled beneath it.
    if (const auto pinned = layout_.pinnedBanner(top))
        painter_.paintBanner(p, layout_.sections()[pinned->section], pinned->y, width, layout_.bannerHeight(),
                             c);
}

// ---- mouse

void HostTable::listPressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    bridge_.ensureFresh();
    if (button != Qt::LeftButton)
        return;
    const HostTableLayout::Hit hit = layout_.hitTest(pos.y(), scrollTop());
    if (hit.banner) {
        model_.toggleCollapsed(layout_.sections()[*hit.banner].key);
    } else if (hit.row) {
        // Control and Shift are passed on as they are; the model decides what they do to the
        // selection. The rows change colour only when the resulting refresh arrives.
        model_.select(layout_.rows()[*hit.row]->id, modifiers.testFlag(Qt::ControlModifier),
                      modifiers.testFlag(Qt::ShiftModifier));
    }
}

QString HostTable::listToolTip(QPoint pos) {
    bridge_.ensureFresh();
    const HostTableLayout::Hit hit = layout_.hitTest(pos.y(), scrollTop());
    if (hit.banner) {
        const Section& s = layout_.sections()[*hit.banner];
        // Names what a press would do, so a collapsed section offers to show its rows.
        return (s.collapsed ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + qs(s.key);
    }
    if (!hit.row)
        return {};
    const HostRecord& r = *layout_.rows()[*hit.row];
    QString host = qs(r.target.host);
    if (r.target.port)
        host += QLatin1Char(':') + QString::number(*r.target.port);
    QStringList lines{host};
    if (!r.target.description.empty())
        lines << qs(r.target.description);
    // An error kept from an earlier failure is left out once the host is no longer down.
    if (r.lastStatus == ProbeStatus::down && r.lastError)
        lines << qs(*r.lastError);
    return lines.join(QLatin1Char('\n'));
}

void HostTable::headerPressed(QPoint pos) {
    if (pos.y() >= headerHeight)
        return;
    int x = headerOffset();
    for (const auto& col : currentFit().columns) {
        // x is the right edge of the column, with each width cut to whole pixels. Widths 120.7 and
        // 80.2 without an offset give edges 120 and 200, so a press at x 120 belongs to the second
        // column.
        x += static_cast<int>(col.width);
        if (pos.x() < x) {
            model_.sort(col.id);
            return;
        }
    }
}

QString HostTable::headerToolTip(QPoint pos) const {
    const ColumnFit<ColumnID> fit = currentFit();
    int x = headerOffset();
    for (const auto& col : fit.columns) {
        x += static_cast<int>(col.width);
        if (pos.x() < x)
            return QStringLiteral("Sort by ") + qs(title(col.id));
    }
    // The badge zone starts where the last fitted column ends and exists only while columns are
    // hidden.
    if (!fit.hidden.empty() && pos.x() < x + static_cast<int>(HostColumns::badgeWidth)) {
        QStringList titles;
        for (ColumnID id : fit.hidden)
            titles << qs(title(id));
        return QStringLiteral("Hidden to fit the window: ") + titles.join(QStringLiteral(", ")) +
               QStringLiteral(". Widen the window, or turn columns off in Options \u2192 Display.");
    }
    return {};
}

// ---- context menu

std::unique_ptr<QMenu> HostTable::contextMenu(const Uuid& rowId) {
    bridge_.ensureFresh();
    const auto& rows = layout_.rows();
    // Searched by id and after the refresh, because a pointer taken earlier might belong to a
    // replaced record.
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const HostRecord* r) { return r->id == rowId; });
    if (it == rows.end())
        return nullptr;
    return hostRowMenu(model_, **it);
}

// The menu key acts on the lead row (or, when that is not a shown selected row, the first shown
// selected one), opened under that row.
void HostTable::keyboardContextMenu() {
    const auto& selection = model_.selection();
    std::optional<Uuid> id = model_.selectionLead();
    QRect rect;
    if (id && selection.count(*id))
        rect = rowRect(*id);
    // Null when the lead is unset, not selected or not shown; a lead that is only scrolled away
    // keeps its rectangle and is still used.
    if (rect.isNull()) {
        id.reset();
        for (const HostRecord* r : layout_.rows())
            if (selection.count(r->id)) {
                id = r->id;
                break;
            }
        if (!id)
            return;
        rect = rowRect(*id);
    }
    rect = rect.intersected(list_->viewport()->rect());
    // A partly visible row opens the menu at the bottom of its visible part, and a row wholly off
    // screen opens it in the middle of the list.
    const QPoint at = rect.isEmpty() ? list_->viewport()->rect().center() : rect.bottomLeft() + QPoint(24, 0);
    // exec returns only when the menu closes, so the menu stays owned here for as long as it is
    // open.
    if (auto menu = contextMenu(*id))
        menu->exec(list_->viewport()->mapToGlobal(at));
}

void HostTable::listContextMenu(QPoint pos, QPoint globalPos, bool keyboard) {
    bridge_.ensureFresh();
    if (keyboard) {
        keyboardContextMenu();
        return;
    }
    const HostTableLayout::Hit hit = layout_.hitTest(pos.y(), scrollTop());
    if (!hit.row)
        return;
    // Copied, not referenced: contextMenu refreshes the bridge again, which may replace the record
    // the id came from.
    const Uuid id = layout_.rows()[*hit.row]->id;
    if (auto menu = contextMenu(id))
        menu->exec(globalPos);
}

} // namespace sl
