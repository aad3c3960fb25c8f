#include "mainwindow/HostTable.h"

#include "hostdata/HostParser.h"
#include "mainwindow/HostTableAccessible.h"
#include "mainwindow/TableKeys.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace sl {

namespace {

// Shows `tip` for a tooltip event on `widget`, or hides the one shown when there is none.
void showToolTip(const QHelpEvent& help, const QString& tip, QWidget* widget) {
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help.globalPos(), tip, widget);
}

// A chevron pointing up, down or right, centred in `box`.
void drawChevron(QPainter& p, const QRectF& box, Qt::ArrowType direction, const QColor& color, double size,
                 double penWidth) {
    const QPointF c = box.center();
    const double h = size / 2;
    const double q = size / 4;
    QPainterPath path;
    switch (direction) {
    case Qt::UpArrow:
        path.moveTo(c.x() - h, c.y() + q);
        path.lineTo(c.x(), c.y() - q);
        path.lineTo(c.x() + h, c.y() + q);
        break;
    case Qt::DownArrow:
        path.moveTo(c.x() - h, c.y() - q);
        path.lineTo(c.x(), c.y() + q);
        path.lineTo(c.x() + h, c.y() - q);
        break;
    default:
        path.moveTo(c.x() - q, c.y() - h);
        path.lineTo(c.x() + q, c.y());
        path.lineTo(c.x() - q, c.y() + h);
        break;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

} // namespace

// ---- colours of one paint

struct HostTable::Colors {
    QColor background;
    QColor primary;
    QColor secondary;
    QColor accent;
    QColor bar;
};

HostTable::Colors HostTable::colors() const {
    const QPalette& pal = palette();
    Colors c;
    c.background = model_.settings().blackBackground ? QColor(Qt::black) : pal.color(QPalette::Base);
    c.primary = pal.color(QPalette::Text);
    c.secondary = pal.color(QPalette::PlaceholderText);
    c.accent = pal.color(QPalette::Highlight);
    c.bar = pal.color(QPalette::Window);
    return c;
}

// The fonts and formats every row of one paint shares.
struct HostTable::RowFonts {
    explicit RowFonts(const HostTable& table)
        : plain(table.rowFont()), digits(table.digitFont()), plainMetrics(plain), digitMetrics(digits),
          format(DisplayFormat::from(table.model_.settings())) {}
    QFont plain;
    QFont digits;
    QFontMetrics plainMetrics;
    QFontMetrics digitMetrics;
    DisplayFormat format;
};

// ---- child widgets

namespace hosttable {

class Header : public QWidget {
public:
    explicit Header(HostTable& table) : QWidget(&table), table_(table) {
        setFixedHeight(HostTable::headerHeight + 1);
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        table_.paintHeader(p, width());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            table_.headerPressed(e->position().toPoint());
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            const auto& help = static_cast<const QHelpEvent&>(*e);
            showToolTip(help, table_.headerToolTip(help.pos()), this);
            return true;
        }
        return QWidget::event(e);
    }

private:
    HostTable& table_;
};

class List : public QAbstractScrollArea {
public:
    explicit List(HostTable& table) : QAbstractScrollArea(&table), table_(table) {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::StrongFocus);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        viewport()->setMouseTracking(true);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        table_.bridge_.ensureFresh();
        QPainter p(viewport());
        table_.paintList(p, e->region());
    }
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        table_.updateScrollRange();
    }
    void mousePressEvent(QMouseEvent* e) override {
        table_.bridge_.ensureFresh();
        table_.listPressed(e->position().toPoint(), e->button(), e->modifiers());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void contextMenuEvent(QContextMenuEvent* e) override {
        table_.bridge_.ensureFresh();
        if (e->reason() == QContextMenuEvent::Keyboard)
            table_.keyboardContextMenu();
        else
            table_.listContextMenu(e->pos(), e->globalPos());
    }
    // Navigation belongs to the model's selection, through the table's keys.
    void keyPressEvent(QKeyEvent* e) override { e->ignore(); }
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            table_.bridge_.ensureFresh();
            const auto& help = static_cast<const QHelpEvent&>(*e);
            showToolTip(help, table_.listToolTip(help.pos()), viewport());
            return true;
        }
        return QAbstractScrollArea::viewportEvent(e);
    }

private:
    HostTable& table_;
};

// Drawn icons in the secondary colour; the icon theme is often empty.
class EmptyIcon : public QWidget {
public:
    explicit EmptyIcon(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }
    bool filter = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = palette().color(QPalette::PlaceholderText);
        QPen pen(c, 2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const QRectF r(2, 2, 24, 24);
        if (filter) {
            p.drawEllipse(r);
            p.drawLine(QPointF(8, 10), QPointF(20, 10));
            p.drawLine(QPointF(10, 14), QPointF(18, 14));
            p.drawLine(QPointF(12, 18), QPointF(16, 18));
        } else {
            p.setBrush(c);
            p.drawEllipse(QPointF(14, 14), 2.5, 2.5);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(7, 7, 14, 14), 120 * 16, 120 * 16);
            p.drawArc(QRectF(7, 7, 14, 14), -60 * 16, 120 * 16);
            p.drawArc(QRectF(2, 2, 24, 24), 125 * 16, 110 * 16);
            p.drawArc(QRectF(2, 2, 24, 24), -55 * 16, 110 * 16);
        }
    }
};

class EmptyState : public QWidget {
public:
    explicit EmptyState(HostTable& table) : QWidget(&table), table_(table) {
        setObjectName("emptyState");
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(20, 20, 20, 20);
        outer->addStretch(1);
        auto* box = new QVBoxLayout;
        box->setSpacing(8);
        icon_ = new EmptyIcon(this);
        box->addWidget(icon_, 0, Qt::AlignHCenter);
        title_ = new QLabel(this);
        title_->setObjectName("emptyTitle");
        QFont titleFont = Theme::font(Theme::TextStyle::title3);
        titleFont.setWeight(QFont::DemiBold);
        title_->setFont(titleFont);
        title_->setAlignment(Qt::AlignCenter);
        box->addWidget(title_);
        text_ = new QLabel(this);
        text_->setObjectName("emptyText");
        text_->setAlignment(Qt::AlignCenter);
        text_->setWordWrap(true);
        box->addWidget(text_);
        button_ = new QPushButton(QStringLiteral("Ping Options\u2026"), this);
        button_->setObjectName("emptyPingOptions");
        button_->setFocusPolicy(Qt::NoFocus);
        connect(button_, &QPushButton::clicked, this, [this] { table_.model_.setShowOptions(true); });
        box->addWidget(button_, 0, Qt::AlignHCenter);
        outer->addLayout(box);
        outer->addStretch(1);
    }

    void show(bool noRecords) {
        icon_->filter = !noRecords;
        icon_->update();
        title_->setText(noRecords ? QStringLiteral("No hosts yet") : QStringLiteral("No hosts match"));
        text_->setText(
            noRecords
                ? QStringLiteral("Add host names, IP addresses, ranges, or host:port in Ping Options.")
                : QStringLiteral("Clear the filter or choose \u201CAll hosts\u201D from the Show menu."));
        button_->setVisible(noRecords);
        // The text and the button use the table's font size; the button sits 4 below the text
        // beyond the usual spacing.
        text_->setFont(table_.rowFont());
        button_->setFont(table_.rowFont());
        text_->setContentsMargins(0, 0, 0, noRecords ? 4 : 0);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, palette().color(QPalette::Text));
        title_->setPalette(pal);
        pal.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
        text_->setPalette(pal);
    }

protected:
    // The list's background (not the window's), so the two states look alike.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), table_.colors().background);
    }
    void mousePressEvent(QMouseEvent*) override { table_.model_.focusTable(); }

private:
    HostTable& table_;
    EmptyIcon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace hosttable

// ---- construction

HostTable::HostTable(ModelBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge), model_(bridge.model()) {
    setObjectName("hostTable");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new hosttable::Header(*this);
    header_->setObjectName("hostTableHeader");
    layout->addWidget(header_);
    stack_ = new QStackedWidget(this);
    list_ = new hosttable::List(*this);
    list_->setObjectName("hostList");
    empty_ = new hosttable::EmptyState(*this);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    layout->addWidget(stack_, 1);
    setFocusProxy(list_);

    keys_ = new TableKeys(model_, list_, this);
    HostTableAccessible::install();

    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { paintedSelected_.clear(); });
    connect(&bridge_, &ModelBridge::refreshed, this, &HostTable::onRefreshed);
    applyAppearance();
    rebuild();
}

HostTable::~HostTable() = default;

// ---- sizes

int HostTable::rowHeight(double fontSize) {
    return static_cast<int>(std::max(fontSize + 12, 24.0));
}

int HostTable::bannerHeight(double fontSize) {
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    f.setWeight(QFont::DemiBold);
    return std::max(26, QFontMetrics(f).height() + 8);
}

int HostTable::pageCount(double height, double fontSize) {
    const double rows = std::trunc((height - headerHeight) / rowHeight(fontSize));
    return static_cast<int>(std::max(rows - 1, 1.0));
}

int HostTable::scrollBarGutter(const QWidget* widget) {
    const QStyle* style = widget ? widget->style() : QApplication::style();
    if (style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, widget))
        return 0;
    return style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget);
}

ColumnFit<ColumnID> HostTable::currentFit() const {
    const double w = width() - scrollBarGutter(list_);
    return HostColumns::fit(model_.settings().columns(), model_.settings().fontSize, w);
}

int HostTable::pageRows() const {
    return pageCount(height(), fontSize_);
}

QFont HostTable::rowFont() const {
    QFont f = font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize_))));
    return f;
}

QFont HostTable::digitFont() const {
    return tabularDigits_ ? rowFont() : Theme::withMonospacedDigits(rowFont());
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

// ---- refresh

void HostTable::onRefreshed(const ModelBridge::Changes& changes) {
    using F = ModelField;
    const bool rowsChanged = changes.has(F::records) || changes.has(F::settings) || changes.has(F::query) ||
                             changes.has(F::groupFilter) || changes.has(F::sortColumn) ||
                             changes.has(F::sortAscending) || changes.has(F::collapsedGroups);
    if (changes.has(F::settings))
        applyAppearance();
    if (rowsChanged)
        rebuild();
    if (changes.has(F::selectionLead) || (rowsChanged && model_.selectionLead() != lastLead_))
        followLead();
    lastLead_ = model_.selectionLead();
    // Only the rows, the sort, the folds and the settings change the header or the whole list; a
    // selection change repaints just the rows it touched (a key move: two rows, not a screenful).
    if (rowsChanged) {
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
    if (sections_.empty())
        return;
    const auto& selection = model_.selection();
    const int top = scrollTop();
    const int bottom = top + listHeight();
    const int width = list_->viewport()->width();
    QRegion dirty;
    for (std::size_t s = sectionAt(std::max(top, 0)).value_or(0);
         s < sections_.size() && sections_[s].y < bottom; ++s) {
        const Section& sec = sections_[s];
        const int y = sec.y + (sec.banner ? bannerH_ : 0);
        const std::size_t first = y >= top ? 0 : static_cast<std::size_t>((top - y) / rowH_);
        for (std::size_t i = first; i < sec.rowCount; ++i) {
            const int rowY = y + static_cast<int>(i) * rowH_;
            if (rowY >= bottom)
                break;
            const std::size_t index = sec.firstRow + i;
            const auto painted = paintedSelected_.find(index);
            if (painted == paintedSelected_.end() ||
                painted->second != (selection.count(rows_[index]->id) > 0))
                dirty += QRect(0, rowY - top, width, rowH_);
        }
    }
    if (!dirty.isEmpty())
        list_->viewport()->update(dirty);
}

void HostTable::applyAppearance() {
    const AppSettings& s = model_.settings();
    fontSize_ = s.fontSize;
    rowH_ = rowHeight(fontSize_);
    bannerH_ = bannerHeight(fontSize_);
    if (s.blackBackground)
        setPalette(Theme::darkPalette(QApplication::palette()));
    else
        setPalette(QPalette());
    // Digits of equal width in the row font itself when it has them (most UI fonts do).
    const QFontMetricsF fm(rowFont());
    const double zero = fm.horizontalAdvance(QLatin1Char('0'));
    tabularDigits_ = true;
    for (char d = '1'; d <= '9'; ++d)
        if (std::abs(fm.horizontalAdvance(QLatin1Char(d)) - zero) > 0.01)
            tabularDigits_ = false;
    syncPage();
}

void HostTable::rebuild() {
    const std::vector<const HostRecord*>& displayed = bridge_.displayedRecords();
    sections_.clear();
    rows_.clear();
    const ColumnID sortColumn = model_.sortColumn();
    const bool grouping = (sortColumn == ColumnID::order || sortColumn == ColumnID::group) &&
                          std::any_of(displayed.begin(), displayed.end(),
                                      [](const HostRecord* r) { return !r->target.group.empty(); });

    if (!displayed.empty() && !grouping) {
        rows_ = displayed;
        sections_.push_back(
            {std::string(), false, false, static_cast<std::int64_t>(rows_.size()), 0, rows_.size(), 0});
    } else if (grouping) {
        // Sections by first appearance of the raw group value; neighbours mostly share a group, so
        // the map is asked only when the group changes.
        std::unordered_map<std::string_view, std::uint32_t> index;
        std::vector<std::uint32_t> sectionOf(displayed.size());
        std::vector<std::string_view> raw;
        const std::string* previous = nullptr;
        std::uint32_t current = 0;
        for (std::size_t i = 0; i < displayed.size(); ++i) {
            const std::string& group = displayed[i]->target.group;
            if (!previous || group != *previous) {
                const auto [it, added] = index.try_emplace(group, static_cast<std::uint32_t>(raw.size()));
                if (added)
                    raw.push_back(group);
                current = it->second;
                previous = &group;
            }
            sectionOf[i] = current;
        }
        const auto& collapsed = model_.collapsedGroups();
        sections_.resize(raw.size());
        for (std::size_t s = 0; s < raw.size(); ++s) {
            Section& sec = sections_[s];
            sec.key = raw[s].empty() ? std::string("Ungrouped") : std::string(raw[s]);
            sec.banner = true;
            sec.collapsed = collapsed.count(sec.key) > 0;
        }
        for (std::uint32_t s : sectionOf)
            ++sections_[s].total;
        std::size_t shown = 0;
        for (Section& sec : sections_) {
            sec.firstRow = shown;
            sec.rowCount = sec.collapsed ? 0 : static_cast<std::size_t>(sec.total);
            shown += sec.rowCount;
        }
        rows_.resize(shown);
        std::vector<std::size_t> fill(sections_.size());
        for (std::size_t s = 0; s < sections_.size(); ++s)
            fill[s] = sections_[s].firstRow;
        for (std::size_t i = 0; i < displayed.size(); ++i) {
            const Section& sec = sections_[sectionOf[i]];
            if (!sec.collapsed)
                rows_[fill[sectionOf[i]]++] = displayed[i];
        }
    }

    int y = 0;
    for (Section& sec : sections_) {
        sec.y = y;
        y += (sec.banner ? bannerH_ : 0) + static_cast<int>(sec.rowCount) * rowH_;
    }
    contentHeight_ = y;

    if (sections_.empty()) {
        empty_->show(model_.records().empty());
        stack_->setCurrentWidget(empty_);
    } else {
        stack_->setCurrentWidget(list_);
    }
    updateScrollRange();
}

void HostTable::updateScrollRange() {
    QScrollBar* bar = list_->verticalScrollBar();
    const int h = listHeight();
    bar->setRange(0, std::max(0, contentHeight_ - h));
    bar->setPageStep(std::max(h, 1));
    bar->setSingleStep(rowH_);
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
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        header_->update();
        list_->viewport()->update();
    }
}

int HostTable::scrollTop() const {
    return list_->verticalScrollBar()->value();
}

int HostTable::listHeight() const {
    return list_->viewport()->height();
}

// ---- geometry

int HostTable::rowTop(std::size_t row, const Section& s) const {
    return s.y + (s.banner ? bannerH_ : 0) + static_cast<int>(row - s.firstRow) * rowH_;
}

std::optional<std::size_t> HostTable::sectionAt(int contentY) const {
    if (sections_.empty() || contentY < 0 || contentY >= contentHeight_)
        return std::nullopt;
    const auto it = std::upper_bound(sections_.begin(), sections_.end(), contentY,
                                     [](int y, const Section& s) { return y < s.y; });
    return static_cast<std::size_t>(std::distance(sections_.begin(), it) - 1);
}

std::size_t HostTable::sectionOfRow(std::size_t row) const {
    const auto it = std::upper_bound(sections_.begin(), sections_.end(), row,
                                     [](std::size_t r, const Section& s) { return r < s.firstRow; });
    // Collapsed sections share firstRow with the next one; step back to the one holding the row.
    auto s = static_cast<std::size_t>(std::distance(sections_.begin(), it) - 1);
    while (s > 0 && sections_[s].rowCount == 0)
        --s;
    return s;
}

std::optional<std::pair<std::size_t, int>> HostTable::pinnedBanner() const {
    const int top = scrollTop();
    const auto s = sectionAt(top);
    if (!s || !sections_[*s].banner || sections_[*s].y == top)
        return std::nullopt;
    int y = 0;
    if (*s + 1 < sections_.size())
        y = std::min(0, sections_[*s + 1].y - top - bannerH_);
    return std::make_pair(*s, y);
}

HostTable::Hit HostTable::hitTest(QPoint pos) const {
    Hit hit;
    if (const auto pinned = pinnedBanner();
        pinned && pos.y() >= pinned->second && pos.y() < pinned->second + bannerH_) {
        hit.banner = pinned->first;
        return hit;
    }
    const int y = pos.y() + scrollTop();
    const auto s = sectionAt(y);
    if (!s)
        return hit;
    const Section& sec = sections_[*s];
    int inner = y - sec.y;
    if (sec.banner) {
        if (inner < bannerH_) {
            hit.banner = *s;
            return hit;
        }
        inner -= bannerH_;
    }
    const auto r = static_cast<std::size_t>(inner / rowH_);
    if (r < sec.rowCount)
        hit.row = sec.firstRow + r;
    return hit;
}

QRect HostTable::rowRect(const Uuid& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]->id != id)
            continue;
        const Section& s = sections_[sectionOfRow(i)];
        return QRect(0, rowTop(i, s) - scrollTop(), list_->viewport()->width(), rowH_);
    }
    return {};
}

QRect HostTable::bannerRect(const std::string& key) const {
    const auto pinned = pinnedBanner();
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        if (!sections_[s].banner || sections_[s].key != key)
            continue;
        const int y = pinned && pinned->first == s ? pinned->second : sections_[s].y - scrollTop();
        return QRect(0, y, list_->viewport()->width(), bannerH_);
    }
    return {};
}

bool HostTable::fullyOnScreen(std::size_t row) const {
    const Section& s = sections_[sectionOfRow(row)];
    const int top = rowTop(row, s) - scrollTop();
    int visibleTop = 0;
    if (const auto pinned = pinnedBanner())
        visibleTop = pinned->second + bannerH_;
    else if (s.banner && s.y - scrollTop() <= 0)
        visibleTop = bannerH_;
    return top >= visibleTop && top + rowH_ <= listHeight();
}

// ---- following the lead

std::pair<std::size_t, std::size_t> HostTable::rowsNearScreen() const {
    const int margin = 2 * rowH_;
    const int y = std::max(scrollTop() - margin, 0);
    const auto s = sectionAt(y);
    if (!s)
        return {0, 0};
    const Section& sec = sections_[*s];
    const int inner = std::max(y - sec.y - (sec.banner ? bannerH_ : 0), 0);
    const std::size_t first = std::min(sec.firstRow + static_cast<std::size_t>(inner / rowH_), rows_.size());
    const auto span = static_cast<std::size_t>((listHeight() + 2 * margin) / rowH_ + 2);
    return {first, std::min(first + span, rows_.size())};
}

void HostTable::followLead() {
    const std::optional<Uuid> lead = model_.selectionLead();
    if (!lead)
        return;
    const std::optional<Uuid> old = followed_;
    followed_ = lead;
    // Most moves land near the screen: look there before walking every row.
    std::optional<std::size_t> at;
    const auto [first, last] = rowsNearScreen();
    for (std::size_t i = first; i < last && !at; ++i)
        if (rows_[i]->id == *lead)
            at = i;
    for (std::size_t i = 0; i < rows_.size() && !at; ++i)
        if (rows_[i]->id == *lead)
            at = i;
    if (!at || fullyOnScreen(*at))
        return;
    bool topAnchor = false;
    if (old) {
        std::optional<std::size_t> oldPos, newPos;
        const auto& order = bridge_.visibleRows();
        for (std::size_t i = 0; i < order.size() && (!oldPos || !newPos); ++i) {
            if (order[i]->id == *old)
                oldPos = i;
            if (order[i]->id == *lead)
                newPos = i;
        }
        topAnchor = oldPos && newPos && *newPos < *oldPos;
    }
    const Section& s = sections_[sectionOfRow(*at)];
    const int y = rowTop(*at, s);
    // A pinned banner covers the top of the list: the row goes just below it.
    const int value = topAnchor ? y - (s.banner ? bannerH_ : 0) : y + rowH_ - listHeight();
    list_->verticalScrollBar()->setValue(value);
}

// ---- painting

void HostTable::paintHeader(QPainter& p, int width) {
    const Colors c = colors();
    p.fillRect(QRect(0, 0, width, headerHeight + 1), c.bar);
    p.fillRect(QRect(0, headerHeight, width, 1), Theme::withAlpha(c.primary, 0.14));
    QFont f = font();
    f.setPixelSize(static_cast<int>(std::lround(std::max(fontSize_ - 1, 11.0))));
    f.setWeight(QFont::Medium);
    p.setFont(f);
    const QFontMetrics fm(f);
    const ColumnFit<ColumnID> fit = currentFit();
    const ColumnID sortColumn = model_.sortColumn();
    const bool ascending = model_.sortAscending();
    int x = 0;
    for (const auto& col : fit.columns) {
        const int w = static_cast<int>(col.width);
        const QRect inner(x + 6, 0, std::max(w - 12, 0), headerHeight);
        const bool sorted = col.id == sortColumn;
        const int arrowSpace = sorted ? 3 + 8 : 0;
        const int room = std::max(inner.width() - arrowSpace, 0);
        const QString shown = fm.elidedText(headerLabel(col.id, col.width, room, fm), Qt::ElideRight, room);
        const int textW = fm.horizontalAdvance(shown);
        const bool trailing = hostColumnStyle(col.id).alignment == CellAlignment::trailing;
        const int start = trailing ? inner.right() + 1 - textW - arrowSpace : inner.left();
        p.setPen(c.secondary);
        p.drawText(QRect(start, 0, textW, headerHeight), Qt::AlignVCenter | Qt::AlignLeft, shown);
        if (sorted)
            drawChevron(p, QRectF(start + textW + 3, 0, 8, headerHeight),
                        ascending ? Qt::UpArrow : Qt::DownArrow, c.secondary, 8, 1.8);
        x += w;
    }
    if (!fit.hidden.empty()) {
        QFont bf = Theme::font(Theme::TextStyle::caption);
        bf.setWeight(QFont::DemiBold);
        const QFontMetrics bm(bf);
        const QString text = QStringLiteral("+%1").arg(fit.hidden.size());
        const int capsuleW = std::min(bm.horizontalAdvance(text) + 10, 34);
        const int capsuleH = bm.height() + 4;
        const QRectF capsule(x + (34 - capsuleW) / 2.0, (headerHeight - capsuleH) / 2.0, capsuleW, capsuleH);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(c.secondary, 0.18));
        p.drawRoundedRect(capsule, capsuleH / 2.0, capsuleH / 2.0);
        p.setFont(bf);
        p.setPen(c.secondary);
        p.drawText(capsule, Qt::AlignCenter, text);
        p.restore();
    }
}

QString HostTable::headerLabel(ColumnID column, double width, int room, const QFontMetrics& metrics) {
    if (width < 90)
        return qs(shortTitle(column));
    // A wider font than the one the widths were made for can cut the full title at 90 px and up;
    // the short title then says more.
    const QString full = qs(title(column));
    return metrics.horizontalAdvance(full) <= room ? full : qs(shortTitle(column));
}

void HostTable::paintBanner(QPainter& p, const Section& s, int y, int width, const Colors& c) {
    const QRect r(0, y, width, bannerH_);
    // A solid tint over the list background stands for the translucent material.
    p.fillRect(r, c.background);
    p.fillRect(r, Theme::withAlpha(c.bar, 0.92));
    p.fillRect(QRect(0, y + bannerH_ - 1, width, 1), Theme::withAlpha(c.primary, 0.08));
    int x = 10;
    drawChevron(p, QRectF(x, y, 12, bannerH_), s.collapsed ? Qt::RightArrow : Qt::DownArrow, c.secondary, 8,
                1.8);
    x += 12 + 8;
    QFont f = rowFont();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(c.primary);
    const QFontMetrics fm(f);
    const QString key = fm.elidedText(qs(s.key), Qt::ElideRight, std::max(width - x - 60, 20));
    p.drawText(QRect(x, y, fm.horizontalAdvance(key), bannerH_), Qt::AlignVCenter | Qt::AlignLeft, key);
    x += fm.horizontalAdvance(key) + 8;
    QFont nf = rowFont();
    p.setFont(nf);
    p.setPen(c.secondary);
    p.drawText(QRect(x, y, std::max(width - x - 10, 0), bannerH_), Qt::AlignVCenter | Qt::AlignLeft,
               QString::number(s.total));
}

void HostTable::paintRow(QPainter& p, const HostRecord& r, std::size_t index, int y,
                         const ColumnFit<ColumnID>& fit, const Colors& c, const RowFonts& fonts) {
    const int width = list_->viewport()->width();
    const QRect rect(0, y, width, rowH_);
    const AppSettings& settings = model_.settings();
    const bool selected = model_.selection().count(r.id) > 0;
    paintedSelected_[index] = selected;
    const bool up = r.enabled && r.lastStatus == ProbeStatus::up;
    const bool down = r.enabled && r.lastStatus == ProbeStatus::down;

    p.setOpacity(r.enabled ? 1.0 : 0.45);
    if (selected)
        p.fillRect(rect, Theme::withAlpha(c.accent, 0.28));
    else if (up)
        p.fillRect(rect, Theme::withAlpha(Theme::green(), 0.07));
    else if (down)
        p.fillRect(rect, Theme::withAlpha(Theme::red(), 0.14));
    else if (stripe(index) && settings.alternateRows)
        p.fillRect(rect, Theme::withAlpha(c.primary, 0.04));
    if (selected)
        p.fillRect(QRect(0, y, 3, rowH_), c.accent);

    const QFont& plain = fonts.plain;
    const QFont& digits = fonts.digits;
    p.setPen(c.primary);
    p.setFont(plain);
    bool digitsSet = false;
    int x = 0;
    for (const auto& col : fit.columns) {
        const int w = static_cast<int>(col.width);
        QRect inner(x + 6, y, std::max(w - 12, 0), rowH_);
        x += w;
        const HostColumnStyle& style = hostColumnStyle(col.id);
        if (col.id == ColumnID::status) {
            const QColor dot = up ? Theme::green() : down ? Theme::red() : c.secondary;
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            p.drawEllipse(QRectF(inner.left(), y + (rowH_ - 8) / 2.0, 8, 8));
            p.restore();
            inner.setLeft(inner.left() + 8 + 5);
        }
        const QString text = QString::fromStdString(r.text(col.id, fonts.format));
        if (text.isEmpty() || inner.width() <= 0)
            continue;
        const QFontMetrics& fm = style.monospacedDigits ? fonts.digitMetrics : fonts.plainMetrics;
        if (style.monospacedDigits != digitsSet) {
            p.setFont(style.monospacedDigits ? digits : plain);
            digitsSet = style.monospacedDigits;
        }
        // Measured once and cut only when it does not fit; drawn at its baseline, which spares the
        // layout pass of a drawText into a rectangle (a screenful of cells at every repaint).
        QString shown = text;
        int advance = fm.horizontalAdvance(text);
        if (advance > inner.width()) {
            shown =
                fm.elidedText(text, style.truncation == Truncation::middle ? Qt::ElideMiddle : Qt::ElideRight,
                              inner.width());
            advance = fm.horizontalAdvance(shown);
        }
        const int left =
            style.alignment == CellAlignment::trailing ? inner.right() + 1 - advance : inner.left();
        p.drawText(QPoint(left, y + (rowH_ - fm.height()) / 2 + fm.ascent()), shown);
    }
    p.setOpacity(1.0);
    p.fillRect(QRect(0, y + rowH_ - 1, width, 1), Theme::withAlpha(c.primary, 0.06));
}

void HostTable::paintList(QPainter& p, const QRegion& region) {
    const Colors c = colors();
    const int width = list_->viewport()->width();
    p.fillRect(region.boundingRect(), c.background);
    if (sections_.empty())
        return;
    const int top = scrollTop();
    const int bottom = top + listHeight();
    const ColumnFit<ColumnID> fit = currentFit();
    const RowFonts fonts(*this);
    auto s = sectionAt(std::max(top, 0)).value_or(0);
    for (; s < sections_.size() && sections_[s].y < bottom; ++s) {
        const Section& sec = sections_[s];
        int y = sec.y;
        if (sec.banner) {
            if (y + bannerH_ > top)
                paintBanner(p, sec, y - top, width, c);
            y += bannerH_;
        }
        // Only the rows inside the visible part.
        const std::size_t first = y >= top ? 0 : static_cast<std::size_t>((top - y) / rowH_);
        for (std::size_t i = first; i < sec.rowCount; ++i) {
            const int rowY = y + static_cast<int>(i) * rowH_;
            if (rowY >= bottom)
                break;
            // Rows outside the region being repainted cost their texts for nothing.
            if (region.intersects(QRect(0, rowY - top, width, rowH_)))
                paintRow(p, *rows_[sec.firstRow + i], sec.firstRow + i, rowY - top, fit, c, fonts);
        }
    }
    if (const auto pinned = pinnedBanner())
        paintBanner(p, sections_[pinned->first], pinned->second, width, c);
}

// ---- mouse

void HostTable::listPressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    if (button != Qt::LeftButton)
        return;
    const Hit hit = hitTest(pos);
    if (hit.banner) {
        model_.toggleCollapsed(sections_[*hit.banner].key);
    } else if (hit.row) {
        model_.select(rows_[*hit.row]->id, modifiers.testFlag(Qt::ControlModifier),
                      modifiers.testFlag(Qt::ShiftModifier));
    }
}

QString HostTable::listToolTip(QPoint pos) const {
    const Hit hit = hitTest(pos);
    if (hit.banner) {
        const Section& s = sections_[*hit.banner];
        return (s.collapsed ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + qs(s.key);
    }
    if (!hit.row)
        return {};
    const HostRecord& r = *rows_[*hit.row];
    QString host = qs(r.target.host);
    if (r.target.port)
        host += QLatin1Char(':') + QString::number(*r.target.port);
    QStringList lines{host};
    if (!r.target.description.empty())
        lines << qs(r.target.description);
    if (r.lastStatus == ProbeStatus::down && r.lastError)
        lines << qs(*r.lastError);
    return lines.join(QLatin1Char('\n'));
}

void HostTable::headerPressed(QPoint pos) {
    if (pos.y() >= headerHeight)
        return;
    int x = 0;
    for (const auto& col : currentFit().columns) {
        x += static_cast<int>(col.width);
        if (pos.x() < x) {
            model_.sort(col.id);
            return;
        }
    }
}

QString HostTable::headerToolTip(QPoint pos) const {
    const ColumnFit<ColumnID> fit = currentFit();
    int x = 0;
    for (const auto& col : fit.columns) {
        x += static_cast<int>(col.width);
        if (pos.x() < x)
            return QStringLiteral("Sort by ") + qs(title(col.id));
    }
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
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [&](const HostRecord* r) { return r->id == rowId; });
    if (it == rows_.end())
        return nullptr;
    const auto& selection = model_.selection();
    std::vector<const HostRecord*> targets;
    if (selection.count(rowId) && selection.size() > 1)
        targets = model_.records(selection);
    else
        targets = {*it};
    const std::size_t n = targets.size();
    // The menu runs its own event loop, in which a round may replace the records: actions keep
    // ids and look the rows up again when chosen.
    std::unordered_set<Uuid> ids;
    for (const HostRecord* r : targets)
        ids.insert(r->id);
    const bool anyDisabled =
        std::any_of(targets.begin(), targets.end(), [](const HostRecord* r) { return !r->enabled; });
    AppModel& model = model_;
    const auto rows = [&model, ids] { return model.records(ids); };

    auto menu = std::make_unique<QMenu>();
    menu->setObjectName("hostRowMenu");
    // Separators of the custom menu show as written, also next to each other or at the end.
    menu->setSeparatorsCollapsible(false);
    const auto plural = [n](const char* one, const char* many) {
        return n < 2 ? QString::fromUtf8(one)
                     : QStringLiteral("Copy %1 %2").arg(n).arg(QString::fromUtf8(many));
    };
    menu->addAction(plural("Copy Host Name", "Host Names"), [&model, rows] {
        std::vector<std::string> lines;
        for (const HostRecord* r : rows()) {
            const bool useReverse =
                HostParser::isIPLiteral(r->target.host) && r->reverseName && !r->reverseName->empty();
            lines.push_back(useReverse ? *r->reverseName : r->target.host);
        }
        model.copyLines(lines, "host name", "host names");
    });
    menu->addAction(plural("Copy IP Address", "IP Addresses"), [&model, rows] {
        std::vector<std::string> lines;
        for (const HostRecord* r : rows())
            lines.push_back(r->resolvedAddress && !r->resolvedAddress->empty() ? *r->resolvedAddress
                                                                               : r->target.host);
        model.copyLines(lines, "address", "addresses");
    });
    menu->addAction(plural("Copy Row", "Rows"), [&model, rows] { model.copyRows(rows()); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Select All"), [&model] { model.selectAll(); });
    QAction* deselect = menu->addAction(QStringLiteral("Deselect"), [&model] { model.clearSelection(); });
    deselect->setEnabled(!selection.empty());
    menu->addSeparator();
    menu->addAction(anyDisabled ? QStringLiteral("Enable") : QStringLiteral("Disable"),
                    [&model, ids, anyDisabled] { model.setEnabled(anyDisabled, ids); });
    menu->addAction(QStringLiteral("Ping in Terminal"), [&model, rows] { model.pingInTerminal(rows()); });
    const auto& custom = model_.customMenu();
    if (!custom.empty()) {
        menu->addSeparator();
        for (const CustomMenuItem& item : custom) {
            if (item.isSeparator) {
                menu->addSeparator();
                continue;
            }
            QString text = qs(item.title);
            text.replace(QLatin1Char('&'), QStringLiteral("&&")); // shown as written, no mnemonic
            QAction* action = menu->addAction(text, [&model, rows, item] { model.runCustom(item, rows()); });
            action->setIconVisibleInMenu(false);
        }
    }
    return menu;
}

// The menu key acts on the lead row (or, when that is not a shown selected row, the first shown
// selected one), opened under that row.
void HostTable::keyboardContextMenu() {
    const auto& selection = model_.selection();
    std::optional<Uuid> id = model_.selectionLead();
    QRect rect;
    if (id && selection.count(*id))
        rect = rowRect(*id);
    if (rect.isNull()) {
        id.reset();
        for (const HostRecord* r : rows_)
            if (selection.count(r->id)) {
                id = r->id;
                break;
            }
        if (!id)
            return;
        rect = rowRect(*id);
    }
    rect = rect.intersected(list_->viewport()->rect());
    const QPoint at = rect.isEmpty() ? list_->viewport()->rect().center() : rect.bottomLeft() + QPoint(24, 0);
    if (auto menu = contextMenu(*id))
        menu->exec(list_->viewport()->mapToGlobal(at));
}

void HostTable::listContextMenu(QPoint pos, QPoint globalPos) {
    const Hit hit = hitTest(pos);
    if (!hit.row)
        return;
    const Uuid id = rows_[*hit.row]->id;
    if (auto menu = contextMenu(id))
        menu->exec(globalPos);
}

} // namespace sl
