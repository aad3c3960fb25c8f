#include "mainwindow/HistoryPane.h"

#include "appmodel/HostCopy.h"
#include "hostdata/ColumnLayout.h"
#include "hostdata/Columns.h"
#include "uikit/BarWidgets.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sl {

namespace {

struct Fitted {
    HistoryColumn id;
    int width;
    bool trailing;
    QString title;
};

// Cells keep 6 pixels clear on either side.
constexpr int cellPadding = 6;

// The font of the lines: the table's size less one, at least 11 pixels.
QFont lineFont(const AppSettings& settings) {
    // A table size of 13 gives 12 pixels; 11 would give 10 and is held at 11.
    QFont font = QApplication::font();
    font.setPixelSize(std::max(static_cast<int>(std::lround(settings.fontSize - 1)), 11));
    return font;
}

// The width a single send time ("yyyy-MM-dd HH:mm:ss") takes in `font`, with the widest digit.
double sentOnTextWidth(const QFont& font) {
    // Digits may differ in width in a proportional font. With the widest one in each digit's
    // place, the sample has room for a time whichever digits it holds.
    const QFontMetricsF metrics(font);
    QChar widest = QLatin1Char('0');
    for (char c = '1'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(c);
    QString sample = QStringLiteral("0000-00-00 00:00:00");
    sample.replace(QLatin1Char('0'), widest);
    return metrics.horizontalAdvance(sample);
}

// The seven history columns fitted into the list's width (the always-shown scroll bar is outside
// the viewport, so the gutter is already taken off). Sent On asks for at least a whole send time
// in the lines' font.
std::vector<Fitted> fitColumns(double width, const AppSettings& settings) {
    auto specs = HistoryColumns::requests();
    // Padding lies on both sides of the cell, so it counts twice: a text of 120.3 pixels asks for
    // 121 + 12 = 133. A larger minWidth is left alone.
    const double sentOn = std::ceil(sentOnTextWidth(lineFont(settings))) + 2 * cellPadding;
    for (auto& spec : specs)
        if (spec.id == HistoryColumn::sentOn)
            spec.minWidth = std::max(spec.minWidth, sentOn);
    std::vector<Fitted> out;
    for (const auto& column : ColumnLayout::fit(std::move(specs), width).columns) {
        out.push_back({column.id, static_cast<int>(column.width),
                       alignment(column.id) == CellAlignment::trailing, qs(title(column.id))});
    }
    return out;
}

QString cellText(const HostRecord& record, std::size_t index, HistoryColumn column,
                 const AppSettings& settings) {
    return qs(HostCopy::historyCell(record.history[index], column, DisplayFormat::from(settings)));
}

} // namespace

// ---- HistoryPane

HistoryPane::HistoryPane(ModelBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge), model_(bridge.model()) {
    setObjectName("historyPane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleBar = new TintedBar(this);
    titleBar_ = titleBar;
    titleBar->setObjectName("historyTitleBar");
    auto* row = new QHBoxLayout(titleBar);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    title_ = new ElidedLabel(titleBar);
    title_->setObjectName("historyTitle");
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);
    row->addSpacing(4);
    count_ = new QLabel(titleBar);
    count_->setObjectName("historyCount");
    count_->setFont(Theme::font(Theme::TextStyle::caption));
    row->addWidget(count_);
    copy_ = new QToolButton(titleBar);
    copy_->setObjectName("historyCopy");
    copy_->setText(QStringLiteral("Copy"));
    copy_->setAutoRaise(true);
    copy_->setToolTip(QStringLiteral("Copy this history"));
    row->addWidget(copy_);
    column->addWidget(titleBar);
    column->addWidget(new Divider(this));

    stack_ = new QStackedWidget(this);
    empty_ = new QLabel(stack_);
    empty_->setObjectName("historyEmpty");
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(12, 12, 12, 12);
    list_ = new HistoryList(bridge_, stack_);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);

    setAutoFillBackground(true);

    // The record is looked up again on the click, after ensureFresh, rather than kept from the
    // last reload, as the selection may have changed since.
    connect(copy_, &QToolButton::clicked, this, [this] {
        bridge_.ensureFresh();
        if (const HostRecord* record = shownRecord(model_))
            model_.copyHistory(*record);
    });
    connect(&bridge_, &ModelBridge::refreshed, this, &HistoryPane::refresh);
    reload();
}

HistoryPane::~HistoryPane() = default;

const HostRecord* HistoryPane::shownRecord(const AppModel& model) {
    // The anchor is tried only when there is no lead. A key outside the selection is passed over,
    // and then a single selected host still counts. With A and B selected and the lead on C the
    // result is null; with A alone selected it is A's record.
    const auto& key = model.selectionLead() ? model.selectionLead() : model.selectionAnchor();
    if (key && model.selection().count(*key))
        return model.record(*key);
    if (model.selection().size() == 1)
        return model.record(*model.selection().begin());
    return nullptr;
}

QString HistoryPane::title(const HostRecord* record) {
    return record ? qs(HostCopy::titledHostName(*record)) : QStringLiteral("History");
}

QString HistoryPane::lineCount(std::size_t lines) {
    return QString::number(lines) + (lines == 1 ? QStringLiteral(" line") : QStringLiteral(" lines"));
}

QString HistoryPane::titleText() const {
    return title_->text();
}

QString HistoryPane::countText() const {
    return count_->isVisibleTo(this) ? count_->text() : QString();
}

QString HistoryPane::emptyText() const {
    return stack_->currentWidget() == empty_ ? empty_->text() : QString();
}

void HistoryPane::refresh(const ModelBridge::Changes& changes) {
    const bool relevant = changes.has(ModelField::records) || changes.has(ModelField::selection) ||
                          changes.has(ModelField::selectionLead) ||
                          changes.has(ModelField::selectionAnchor) || changes.has(ModelField::settings);
    if (relevant)
        reload();
}

void HistoryPane::reload() {
    const AppSettings& settings = model_.settings();
    const HostRecord* record = shownRecord(model_);
    shownId_ = record ? std::optional<Uuid>(record->id) : std::nullopt;

    if (black_ != settings.blackBackground)
        applyAppearance(settings.blackBackground);

    title_->setText(title(record));
    count_->setVisible(record != nullptr);
    copy_->setVisible(record != nullptr);
    if (!record) {
        // Either text appears only without a record to show; a selected host still shows its
        // recorded lines when the mode is off.
        empty_->setText(settings.lowerPaneMode == LowerPaneMode::off
                            ? QStringLiteral("History is turned off in Options \u2192 Export.")
                            : QStringLiteral("Select a host to see its ping history."));
        stack_->setCurrentWidget(empty_);
        // Drops the list's pointer to a record that may be gone. It also clears the newest line
        // the list remembers, so the next host with lines starts at the bottom when auto-scroll is
        // on.
        list_->show(nullptr, false);
        return;
    }
    count_->setText(lineCount(record->history.size()));
    copy_->setEnabled(!record->history.empty());
    stack_->setCurrentWidget(list_);
    list_->show(record, settings.autoScrollLowerPane);
}

// On black the pane takes the dark appearance, as the table does, so its texts stay readable.
void HistoryPane::applyAppearance(bool black) {
    black_ = black;
    QPalette pal = black ? Theme::darkPalette(QApplication::palette()) : QApplication::palette();
    pal.setColor(QPalette::Window, Theme::contentBackground(pal, black));
    // The tint and the label colours are computed from palette(), so the new palette has to be set
    // before them.
    setPalette(pal);
    titleBar_->setTint(Theme::barBackground(palette()));
    for (QLabel* label : {count_, empty_}) {
        Theme::setTextColor(*label, Theme::secondary(palette()));
    }
}

// ---- HistoryList

class HistoryHeader : public QWidget {
public:
    // The header is a child of the list and not of its viewport, so scrolling leaves it in place.
    // The list does the painting because it knows the viewport width and the settings the columns
    // are fitted to.
    explicit HistoryHeader(HistoryList* list) : QWidget(list), list_(list) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        list_->paintHeader(p, width());
    }

private:
    HistoryList* list_;
};

HistoryList::HistoryList(ModelBridge& bridge, QWidget* parent)
    : QAbstractScrollArea(parent), bridge_(bridge) {
    setObjectName("historyList");
    setAccessibleName(QStringLiteral("History lines"));
    verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll history"));
    setFrameShape(QFrame::NoFrame);
    // With the scroll bar always there, the viewport keeps its width as lines arrive and the
    // columns do not jump.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, headerHeight + 1, 0, 0);
    viewport()->setAutoFillBackground(false);
    header_ = new HistoryHeader(this);
    verticalScrollBar()->setSingleStep(lineHeight);
}

void HistoryList::show(const HostRecord* record, bool follow) {
    record_ = record;
    const std::optional<HistoryLineId> newest = record && !record->history.empty()
                                                    ? std::optional<HistoryLineId>(record->history.back().id)
                                                    : std::nullopt;
    updateRange();
    if (follow && newest && newest != newest_)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    newest_ = newest;
    viewport()->update();
    header_->update();
}

bool HistoryList::atBottom() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void HistoryList::updateRange() {
    const long long lines = record_ ? static_cast<long long>(record_->history.size()) : 0;
    const long long content = lines * lineHeight;
    const long long range = std::max<long long>(0, content - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<long long>(range, INT32_MAX)));
    verticalScrollBar()->setPageStep(std::max(lineHeight, viewport()->height()));
}

void HistoryList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    header_->setGeometry(0, 0, width(), headerHeight + 1);
    // Read before updateRange: a lower viewport raises the maximum, and the old value would no
    // longer count as the bottom. A list too short to scroll has 0 for both and counts as at the
    // bottom.
    const bool bottom = atBottom();
    updateRange();
    if (bottom && bridge_.model().settings().autoScrollLowerPane)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void HistoryList::scrollContentsBy(int, int) {
    viewport()->update();
}

std::vector<std::pair<QString, int>> HistoryList::fittedColumns() const {
    std::vector<std::pair<QString, int>> out;
    for (const auto& f : fitColumns(viewport()->width(), bridge_.model().settings()))
        out.emplace_back(f.title, f.width);
    return out;
}

QStringList HistoryList::lineTexts(std::size_t index) const {
    QStringList out;
    // No record or an index past the end gives an empty list. Otherwise the texts are whole,
    // without the eliding that painting applies.
    if (!record_ || index >= record_->history.size())
        return out;
    for (const auto& f : fitColumns(viewport()->width(), bridge_.model().settings()))
        out << cellText(*record_, index, f.id, bridge_.model().settings());
    return out;
}

QFont HistoryList::cellFont(HistoryColumn column) const {
    const QFont font = lineFont(bridge_.model().settings());
    // The fixed font stands in for equal-width digits in the number columns; the send times read
    // as text in the proportional one, and their column asks for room for a whole one.
    const bool numeric =
        column == HistoryColumn::ping || column == HistoryColumn::count || column == HistoryColumn::ttl;
    return numeric ? Theme::withMonospacedDigits(font) : font;
}

void HistoryList::paintHeader(QPainter& p, int width) {
    // The band spans the whole width, over the scroll bar too, while the columns are fitted to the
    // viewport as the lines are.
    p.fillRect(QRect(0, 0, width, headerHeight), Theme::barBackground(palette()));
    p.fillRect(QRect(0, headerHeight, width, 1), Theme::divider(palette()));
    QFont font = Theme::font(Theme::TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Theme::secondary(palette()));
    int x = 0;
    for (const auto& f : fitColumns(viewport()->width(), bridge_.model().settings())) {
        // A column of 10 pixels leaves a cell of -2, hence the floor of 0 for eliding.
        const QRect cell(x + cellPadding, 0, f.width - 2 * cellPadding, headerHeight);
        const Qt::Alignment align = (f.trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p.drawText(cell, align,
                   p.fontMetrics().elidedText(f.title, Qt::ElideRight, std::max(0, cell.width())));
        x += f.width;
    }
}

void HistoryList::paintEvent(QPaintEvent*) {
    // A refresh set off here can replace record_ through HistoryPane::reload, so it comes before
    // record_ is read.
    bridge_.ensureFresh();
    QPainter p(viewport());
    const AppSettings& settings = bridge_.model().settings();
    p.fillRect(viewport()->rect(), Theme::contentBackground(palette(), settings.blackBackground));
    lastPainted_ = 0;
    if (!record_ || record_->history.empty())
        return;

    // Built once per paint and indexed by the column's enum value, so those values have to run
    // from 0 without gaps.
    std::vector<QFont> fonts(allCases<HistoryColumn>().size());
    for (HistoryColumn column : allCases<HistoryColumn>())
        fonts[static_cast<std::size_t>(column)] = cellFont(column);
    const auto fit = fitColumns(viewport()->width(), settings);
    const std::size_t lines = record_->history.size();
    const int offset = verticalScrollBar()->value();
    // Painting starts at the line cut by the upper edge and ends at the first one below the
    // viewport. With lines of 20 pixels and an offset of 50, first is 2 and its y is 40 - 50 =
    // -10.
    const std::size_t first = static_cast<std::size_t>(offset / lineHeight);
    const QColor text = palette().color(QPalette::Text);
    const QColor failedTint = Theme::withAlpha(Theme::red(), 0.08);
    for (std::size_t i = first; i < lines; ++i) {
        // The product can exceed an int far down a long history; only the difference is small
        // enough to narrow.
        const int y = static_cast<int>(static_cast<long long>(i) * lineHeight - offset);
        if (y >= viewport()->height())
            break;
        ++lastPainted_;
        const HistoryEntry& line = record_->history[i];
        if (!line.success)
            p.fillRect(QRect(0, y, viewport()->width(), lineHeight), failedTint);
        int x = 0;
        for (const auto& f : fit) {
            p.setFont(fonts[static_cast<std::size_t>(f.id)]);
            QColor color = text;
            if (f.id == HistoryColumn::status)
                color = line.success ? Theme::green() : Theme::red();
            p.setPen(color);
            // Same arithmetic as in paintHeader: change one alone and titles and values no longer
            // line up.
            const QRect cell(x + cellPadding, y, f.width - 2 * cellPadding, lineHeight);
            const QString value = cellText(*record_, i, f.id, settings);
            const Qt::Alignment align = (f.trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
            p.drawText(cell, align,
                       p.fontMetrics().elidedText(value, Qt::ElideRight, std::max(0, cell.width())));
            x += f.width;
        }
    }
}

} // namespace sl
