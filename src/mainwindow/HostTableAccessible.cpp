/*
 * Presents the painted host table to assistive technology as a grid of cells that have no widgets
 * of their own. The installed factory gives Qt a TableInterface for the widget, which creates a
 * CellInterface per position on demand, registers it with QAccessible and caches its id. Both
 * kinds read columns, shown rows and selection from the widget at each query, so a cell holds just
 * a position and a pointer to its table. After a change of rows, notifyChanged has to run: Qt
 * hands its event to modelChange, which throws the cached cells away.
 */
#include "mainwindow/HostTableAccessible.h"

#include "mainwindow/HostTable.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>

namespace sl::HostTableAccessible {

namespace {

class TableInterface;

// One cell, or a column header cell (row -1). Built on demand and dropped when the rows change.
class CellInterface : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellInterface(TableInterface* table, int row, int column) : table_(table), row_(row), column_(column) {}

    bool isValid() const override;
    // Cells have no QObject behind them, which is why validity, window and parent are answered
    // through the table.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this)
                                                    : nullptr;
    }

    int columnExtent() const override { return 1; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    int columnIndex() const override { return column_; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int rowIndex() const override { return row_; }
    bool isSelected() const override;
    QAccessibleInterface* table() const override;

private:
    // Not owned. The table deletes its cells in drop, which its destructor also runs, so a cell
    // does not outlive this pointer.
    TableInterface* table_;
    int row_;
    int column_;
};

class TableInterface : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableInterface(HostTable* t) : QAccessibleWidget(t, QAccessible::Table), table_(t) {}
    ~TableInterface() override { drop(); }

    HostTable* hostTable() const { return table_; }
    std::vector<ColumnID> columns() const {
        std::vector<ColumnID> out;
        for (const auto& c : table_->currentFit().columns)
            out.push_back(c.id);
        return out;
    }

    // Row -1 asks for a column header. The range is checked before the map is touched, so a bad
    // position leaves no empty entry behind. The const_cast is needed because a const query
    // creates the cell, which keeps a non-const pointer back to the table.
    QAccessibleInterface* cell(int row, int column) const {
        if (column < 0 || column >= columnCount() || row < -1 || row >= rowCount())
            return nullptr;
        auto& id = cells_[{row, column}];
        // A new map entry starts with id 0, which stands for "not registered yet". Registering
        // hands ownership of the cell to QAccessible.
        if (!id)
            id = QAccessible::registerAccessibleInterface(
                new CellInterface(const_cast<TableInterface*>(this), row, column));
        return QAccessible::accessibleInterface(id);
    }
    // Deletes the registered cells, so interface pointers given out earlier must not be used
    // afterwards. Clearing the ids makes cell register new ones at the next request.
    void drop() {
        for (const auto& [key, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    // Children: the header cells, then the cells row by row.
    int childCount() const override { return (rowCount() + 1) * columnCount(); }
    // Inverse of indexOfChild. With 5 columns, index 7 gives row 7 / 5 - 1 = 0 and column 7 % 5 =
    // 2, while indexes 0 to 4 give row -1, the headers. The test for zero columns guards the
    // division; an index past the end is rejected by cell.
    QAccessibleInterface* child(int index) const override {
        const int n = columnCount();
        if (n == 0 || index < 0)
            return nullptr;
        return cell(index / n - 1, index % n);
    }
    // Computed from the position the cell stores, without a search: row 0, column 2 of 5 gives (0
    // + 1) * 5 + 2 = 7.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || child->role() == QAccessible::Table)
            return -1;
        auto* cellIface = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cellIface)
            return -1;
        return (cellIface->rowIndex() + 1) * columnCount() + cellIface->columnIndex();
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QStringLiteral("Hosts") : QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return cell(row, column); }
    int columnCount() const override { return static_cast<int>(table_->currentFit().columns.size()); }
    int rowCount() const override { return static_cast<int>(table_->shownRows().size()); }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QString columnDescription(int column) const override {
        const auto cols = columns();
        if (column < 0 || column >= static_cast<int>(cols.size()))
            return {};
        return QString::fromUtf8(std::string(title(cols[static_cast<std::size_t>(column)])).c_str());
    }
    QString rowDescription(int) const override { return {}; }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        for (int r : selectedRows())
            for (int c = 0; c < columnCount(); ++c)
                out << cell(r, c);
        return out;
    }
    QList<int> selectedColumns() const override { return {}; }
    // Indexes into shownRows, in ascending order. The walk stops once as many rows are found as
    // the selection has ids; a selected host that is not shown, as in a collapsed section, gets no
    // index, and the walk then runs to the end.
    QList<int> selectedRows() const override {
        QList<int> out;
        const auto& sel = table_->model().selection();
        const auto& rows = table_->shownRows();
        for (std::size_t i = 0; i < rows.size() && out.size() < static_cast<qsizetype>(sel.size()); ++i)
            if (sel.count(rows[i]->id))
                out << static_cast<int>(i);
        return out;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        const auto& rows = table_->shownRows();
        return row >= 0 && row < static_cast<int>(rows.size()) &&
               table_->model().selection().count(rows[static_cast<std::size_t>(row)]->id) > 0;
    }
    // The model selects by host id, so the index is translated through the rows shown at this
    // moment. False means the index was out of range and nothing was selected.
    bool selectRow(int row) override {
        const auto& rows = table_->shownRows();
        if (row < 0 || row >= static_cast<int>(rows.size()))
            return false;
        table_->model().select(rows[static_cast<std::size_t>(row)]->id, false, false);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Cells are keyed by position, so after a change the same key may mean another host. The
    // event's details are ignored and the whole cache goes, whatever the kind of change.
    void modelChange(QAccessibleTableModelChangeEvent*) override { drop(); }

private:
    // Turns null when the widget is destroyed, which is what CellInterface::isValid tests.
    QPointer<HostTable> table_;
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

bool CellInterface::isValid() const {
    return table_ && table_->hostTable();
}
QWindow* CellInterface::window() const {
    return table_->window();
}
QAccessibleInterface* CellInterface::parent() const {
    return table_;
}
QAccessibleInterface* CellInterface::table() const {
    return table_;
}
QList<QAccessibleInterface*> CellInterface::columnHeaderCells() const {
    return {table_->cell(-1, column_)};
}
// Answers just the Name: the column title for a header, otherwise the host's text in the display
// format of the current settings, so a format change shows at the next query.
QString CellInterface::text(QAccessible::Text t) const {
    if (t != QAccessible::Name)
        return {};
    const HostTable* host = table_->hostTable();
    const auto cols = table_->columns();
    // The column list is read anew while the cell keeps its old position, so the position may lie
    // past the end; the row is checked the same way below.
    if (column_ >= static_cast<int>(cols.size()))
        return {};
    const ColumnID col = cols[static_cast<std::size_t>(column_)];
    if (row_ < 0)
        return QString::fromStdString(std::string(title(col)));
    const auto& rows = host->shownRows();
    if (row_ >= static_cast<int>(rows.size()))
        return {};
    return QString::fromStdString(
        rows[static_cast<std::size_t>(row_)]->text(col, DisplayFormat::from(host->model().settings())));
}
// Screen rectangle of the cell. Each width is cut to whole pixels before it is added, so widths of
// 100.7 and 50.6 put the third column at x = 150. A column past the fit gets width 0, a row past
// the end an empty rectangle.
QRect CellInterface::rect() const {
    const HostTable* host = table_->hostTable();
    const auto fit = host->currentFit();
    int x = 0;
    for (int i = 0; i < column_ && i < static_cast<int>(fit.columns.size()); ++i)
        x += static_cast<int>(fit.columns[static_cast<std::size_t>(i)].width);
    const int w = column_ < static_cast<int>(fit.columns.size())
                      ? static_cast<int>(fit.columns[static_cast<std::size_t>(column_)].width)
                      : 0;
    // The header widget also spans a scroll bar gutter on the left, so its cells are moved by
    // headerOffset; x in the list viewport needs no such shift.
    if (row_ < 0)
        return QRect(host->header()->mapToGlobal(QPoint(host->headerOffset() + x, 0)),
                     QSize(w, HostTable::headerHeight));
    const auto& rows = host->shownRows();
    if (row_ >= static_cast<int>(rows.size()))
        return {};
    const QRect r = host->rowRect(rows[static_cast<std::size_t>(row_)]->id);
    // Only the top and height come from rowRect, which is in viewport coordinates and therefore
    // mapped through the viewport.
    return QRect(host->listViewport()->mapToGlobal(QPoint(x, r.top())), QSize(w, r.height()));
}
QAccessible::State CellInterface::state() const {
    QAccessible::State s;
    s.selectable = row_ >= 0;
    s.selected = isSelected();
    return s;
}
bool CellInterface::isSelected() const {
    return row_ >= 0 && table_->isRowSelected(row_);
}

// Qt passes the class name from the meta-object, which includes the namespace. Returning null lets
// Qt go on to other factories or a base class; a returned interface belongs to Qt.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("sl::HostTable"))
        if (auto* table = qobject_cast<HostTable*>(object))
            return new TableInterface(table);
    return nullptr;
}

} // namespace

void install() {
    // The initialiser of a local static runs at the first call, so later calls do not add the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void notifyChanged(HostTable* table) {
    if (!QAccessible::isActive())
        return;
    // Selection changes are also sent as a full reset. The event can live on the stack because
    // updateAccessibility handles it before returning.
    QAccessibleTableModelChangeEvent event(table, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

} // namespace sl::HostTableAccessible
