#include "shell/OptionsView.h"

#include "appmodel/CommandTemplate.h"
#include "hostdata/Columns.h"
#include "hostdata/TextFile.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sl {

namespace {

QColor secondaryColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

// Text in the secondary colour.
void mute(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, secondaryColor(p));
    widget->setPalette(p);
}

QLabel* caption(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(Theme::TextStyle::caption));
    label->setWordWrap(true);
    mute(label);
    return label;
}

QWidget* named(QWidget* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// A control shows the draft's value without reporting it back as an edit.
void checkQuietly(QAbstractButton* box, bool on) {
    if (box->isChecked() != on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
}

void selectQuietly(QComboBox* combo, int index) {
    if (combo->currentIndex() != index) {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
}

void noAutoDefault(QPushButton* button) {
    button->setAutoDefault(false);
    button->setDefault(false);
}

// A group of form rows in a rounded, tinted box with hairlines between the rows.
class FormGroup : public QWidget {
public:
    explicit FormGroup(QWidget* parent = nullptr) : QWidget(parent), layout_(new QVBoxLayout(this)) {
        layout_->setContentsMargins(0, 2, 0, 2);
        layout_->setSpacing(0);
    }

    void addRow(QWidget* row) {
        if (layout_->count() > 0) {
            auto* line = new QWidget(this);
            line->setFixedHeight(1);
            line->setAttribute(Qt::WA_StyledBackground, false);
            line->setAutoFillBackground(true);
            QPalette p = line->palette();
            p.setColor(QPalette::Window, Theme::withAlpha(secondaryColor(p), 0.25));
            line->setPalette(p);
            auto* wrap = new QWidget(this);
            auto* h = new QHBoxLayout(wrap);
            h->setContentsMargins(12, 0, 12, 0);
            h->addWidget(line);
            layout_->addWidget(wrap);
        }
        layout_->addWidget(row);
    }

    // A row with a title on the left and `control` after the group's column of titles.
    void addTitled(const QString& title, QWidget* control, bool stretchControl = false) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 6, 12, 6);
        h->setSpacing(12);
        auto* label = new QLabel(title, row);
        // A number row's title names its text field.
        auto* edit = qobject_cast<QLineEdit*>(control);
        if (!edit)
            edit = control->findChild<QLineEdit*>();
        label->setBuddy(edit ? static_cast<QWidget*>(edit) : control);
        titles_.push_back(label);
        h->addWidget(label);
        h->addWidget(control, stretchControl ? 1 : 0);
        if (!stretchControl)
            h->addStretch(1);
        addRow(row);
    }

    // Gives every title the width of the widest, so the controls line up.
    void alignTitles() {
        int widest = 0;
        for (auto* label : titles_)
            widest = std::max(widest, label->sizeHint().width());
        for (auto* label : titles_)
            label->setFixedWidth(widest);
    }

    // A row holding `content` alone.
    void addPlain(QWidget* content) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 6, 12, 6);
        h->addWidget(content, 1);
        addRow(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = palette();
        QColor fill = p.color(QPalette::Base);
        if (Theme::isDark(p))
            fill = fill.lighter(115);
        painter.setPen(QPen(Theme::withAlpha(secondaryColor(p), 0.3), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QVBoxLayout* layout_;
    std::vector<QLabel*> titles_;
};

// A scrolling page of form groups, section headers and footers.
class FormPage : public QScrollArea {
public:
    explicit FormPage(QWidget* parent = nullptr) : QScrollArea(parent), content_(new QWidget) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        layout_ = new QVBoxLayout(content_);
        layout_->setContentsMargins(8, 10, 8, 12);
        layout_->setSpacing(6);
        setWidget(content_);
        content_->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

    FormGroup* group(const QString& header = {}) {
        if (!header.isEmpty()) {
            if (layout_->count() > 0)
                layout_->addSpacing(10);
            auto* label = new QLabel(header, content_);
            label->setFont(Theme::font(Theme::TextStyle::headline));
            label->setContentsMargins(4, 0, 0, 2);
            layout_->addWidget(label);
        } else if (layout_->count() > 0) {
            layout_->addSpacing(10);
        }
        auto* g = new FormGroup(content_);
        layout_->addWidget(g);
        groups_.push_back(g);
        return g;
    }

    void footer(QLabel* label) {
        label->setContentsMargins(4, 2, 4, 0);
        layout_->addWidget(label);
    }

    void finish() {
        for (auto* g : groups_)
            g->alignTitles();
        layout_->addStretch(1);
    }

    QWidget* content() const { return content_; }

private:
    QWidget* content_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<FormGroup*> groups_;
};

// The host editor's rounded box on the text-background colour.
class EditorFrame : public QWidget {
public:
    explicit EditorFrame(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::withAlpha(secondaryColor(palette()), 0.25), 1));
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// As many columns of toggles as fit with each at least 190 wide.
class ColumnGridWidget : public QWidget {
public:
    static constexpr int minCell = 190;

    ColumnGridWidget(std::vector<QCheckBox*> boxes, QWidget* parent)
        : QWidget(parent), boxes_(std::move(boxes)), grid_(new QGridLayout(this)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setVerticalSpacing(6);
        // The widget asks for one column's width; resizing picks how many fit.
        grid_->setSizeConstraint(QLayout::SetNoConstraint);
        grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (auto* box : boxes_)
            box->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        relayout(1);
    }

    int columnCount() const { return columns_; }

    int heightFor(int columns) const {
        const int rows = (static_cast<int>(boxes_.size()) + columns - 1) / columns;
        const int row = boxes_.empty() ? 0 : boxes_.front()->sizeHint().height();
        return rows * row + std::max(0, rows - 1) * grid_->verticalSpacing();
    }
    QSize minimumSizeHint() const override { return {minCell, heightFor(columns_)}; }
    QSize sizeHint() const override { return {minCell, heightFor(columns_)}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int columns = fit(event->size().width());
        if (columns != columns_)
            relayout(columns);
    }

private:
    int fit(int width) const {
        const int spacing = std::max(0, grid_->horizontalSpacing());
        return std::max(1, (width + spacing) / (minCell + spacing));
    }

    void relayout(int columns) {
        columns_ = columns;
        for (auto* box : boxes_)
            grid_->removeWidget(box);
        for (int c = 0; c < grid_->columnCount(); ++c) {
            grid_->setColumnMinimumWidth(c, 0);
            grid_->setColumnStretch(c, 0);
        }
        for (std::size_t i = 0; i < boxes_.size(); ++i)
            grid_->addWidget(boxes_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns,
                             Qt::AlignLeft);
        for (int c = 0; c < columns; ++c) {
            grid_->setColumnMinimumWidth(c, minCell);
            grid_->setColumnStretch(c, 1);
        }
        updateGeometry();
    }

    std::vector<QCheckBox*> boxes_;
    QGridLayout* grid_;
    int columns_ = 0;
};

// The tab icons, drawn so that they show on every desktop.
QIcon tabIcon(int which, const QPalette& palette) {
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette.color(QPalette::WindowText);
    QPen pen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (which) {
    case 0: // list
        for (int i = 0; i < 3; ++i) {
            const double y = 4 + i * 4;
            p.setBrush(ink);
            p.drawEllipse(QPointF(3, y), 1.1, 1.1);
            p.drawLine(QPointF(6, y), QPointF(14, y));
        }
        break;
    case 1: // timer
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 9), 5.5, 5.5);
        p.drawLine(QPointF(8, 9), QPointF(8, 5.5));
        p.drawLine(QPointF(6.5, 1.5), QPointF(9.5, 1.5));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 3.5));
        break;
    case 2: { // bell
        QPainterPath bell;
        bell.moveTo(3, 12);
        bell.cubicTo(4.5, 10.5, 4, 8, 4.2, 6.5);
        bell.cubicTo(4.6, 3.6, 6.2, 2.6, 8, 2.6);
        bell.cubicTo(9.8, 2.6, 11.4, 3.6, 11.8, 6.5);
        bell.cubicTo(12, 8, 11.5, 10.5, 13, 12);
        bell.closeSubpath();
        p.setBrush(Qt::NoBrush);
        p.drawPath(bell);
        p.drawArc(QRectF(6.5, 12, 3, 2.6), 180 * 16, 180 * 16);
        break;
    }
    case 3: // share: tray with an arrow up
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(5.5, 6.5), QPointF(3, 6.5), QPointF(3, 14.5), QPointF(13, 14.5),
                                  QPointF(13, 6.5), QPointF(10.5, 6.5)}));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 10));
        p.drawPolyline(QPolygonF({QPointF(5.5, 4), QPointF(8, 1.5), QPointF(10.5, 4)}));
        break;
    default: { // eye
        QPainterPath eye;
        eye.moveTo(1.5, 8);
        eye.quadTo(8, 1, 14.5, 8);
        eye.quadTo(8, 15, 1.5, 8);
        p.setBrush(Qt::NoBrush);
        p.drawPath(eye);
        p.setBrush(ink);
        p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
        break;
    }
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

OptionsView::OptionsView(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("options");
    setWindowTitle("Ping Options");
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumWidth, minimumHeight);
    setMaximumSize(maximumWidth, maximumHeight);
    resize(idealWidth, idealHeight);
    setSizeGripEnabled(true);

    worker_ = std::make_unique<PreviewWorker>([this](std::uint64_t ticket, PreviewResult result) {
        // On the worker's thread; the dialog is alive until the worker is gone.
        QMetaObject::invokeMethod(
            this,
            [this, ticket, r = std::move(result)]() mutable { session_.finishPreview(ticket, std::move(r)); },
            Qt::QueuedConnection);
    });
    session_.setPreviewRunner([this](std::uint64_t ticket, PreviewInput input) {
        // While an older, long parse runs, the keystroke does not wait: the count follows later.
        if (!worker_->submit(ticket, std::move(input)))
            return;
        if (auto result = worker_->waitFor(ticket, previewBudget))
            session_.finishPreview(ticket, std::move(*result));
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildHeader());

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->setDocumentMode(false);
    const QPalette pal = palette();
    tabs_->addTab(hostsTab(), tabIcon(0, pal), "Hosts");
    tabs_->addTab(pingTab(), tabIcon(1, pal), "Ping");
    tabs_->addTab(alertsTab(), tabIcon(2, pal), "Alerts");
    tabs_->addTab(exportTab(), tabIcon(3, pal), "Export");
    tabs_->addTab(displayTab(), tabIcon(4, pal), "Display");
    tabs_->setCurrentIndex(0);
    auto* tabBox = new QWidget(this);
    auto* tabLayout = new QVBoxLayout(tabBox);
    tabLayout->setContentsMargins(12, 0, 12, 12);
    tabLayout->addWidget(tabs_);
    outer->addWidget(tabBox, 1);

    session_.onDraftChanged = [this] {
        syncControls();
        syncButtons();
    };
    session_.onPreviewChanged = [this] { syncPreview(); };

    session_.show(model_.settings());
    syncControls();
    syncPreview();
    hostEditor_->setFocus();
}

OptionsView::~OptionsView() {
    // Stop deliveries before the session and the widgets go.
    worker_.reset();
    session_.setPreviewRunner(nullptr);
    session_.onDraftChanged = nullptr;
    session_.onPreviewChanged = nullptr;
}

bool OptionsView::waitForPreview(std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (session_.previewPending()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (session_.previewPending())
            QThread::usleep(200);
    }
    return true;
}

QWidget* OptionsView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel("Ping Options", header);
    QFont titleFont = Theme::font(Theme::TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    hostCount_ = caption("0 hosts", header);
    hostCount_->setObjectName("hostCount");
    hostCount_->setWordWrap(false);
    titles->addWidget(title);
    titles->addWidget(hostCount_);
    row->addLayout(titles);
    row->addStretch(1);

    cancel_ = new QPushButton("Cancel", header);
    cancel_->setObjectName("cancel");
    apply_ = new QPushButton("Apply", header);
    apply_->setObjectName("apply");
    primary_ = new QPushButton("Start Pinging", header);
    primary_->setObjectName("primary");
    noAutoDefault(cancel_);
    noAutoDefault(apply_);
    primary_->setAutoDefault(true);
    primary_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(apply_);
    row->addWidget(primary_);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { apply(false); });
    connect(primary_, &QPushButton::clicked, this, [this] { apply(true); });
    return header;
}

void OptionsView::apply(bool start) {
    session_.apply(model_, start);
    accept();
}

void OptionsView::refreshFromModel() {
    syncButtons();
}

void OptionsView::syncButtons() {
    primary_->setText(QString::fromStdString(session_.startButtonTitle(model_.running())));
    primary_->setEnabled(session_.primaryEnabled());
    apply_->setEnabled(session_.applyEnabled(!model_.records().empty()));
}

void OptionsView::syncPreview() {
    const auto n = session_.previewCount();
    hostCount_->setText(QString::number(n) + (n == 1 ? " host" : " hosts"));
    const auto& list = session_.warnings();
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& w : list)
        lines << QString::fromStdString(w);
    warnings_->setText(lines.join('\n'));
    warnings_->setVisible(!list.empty());
    syncButtons();
}

void OptionsView::syncControls() {
    for (const auto& sync : syncers_)
        sync();
}

// --- the shared rows

QString OptionsView::rangeTip(std::int64_t lo, std::int64_t hi) {
    return QString::number(lo) + QChar(0x2013) + QString::number(hi);
}

QString OptionsView::numericOnly(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (QChar::isNumber(code))
                out.append(text.mid(i, 2));
            ++i;
        } else if (c.isNumber()) {
            out.append(c);
        }
    }
    return out;
}

std::optional<std::int64_t> OptionsView::decimalValue(const QString& digits) {
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int d = c.unicode() - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

QWidget* OptionsView::number(std::int64_t AppSettings::*field, std::int64_t lo, std::int64_t hi,
                             const QString& unit) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);

    auto* edit = new QLineEdit(row);
    edit->setFixedWidth(80);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setToolTip(rangeTip(lo, hi));

    auto* arrows = new QWidget(row);
    auto* v = new QVBoxLayout(arrows);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* up = new QToolButton(arrows);
    auto* down = new QToolButton(arrows);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setObjectName("stepUp");
    down->setObjectName("stepDown");
    for (auto* b : {up, down}) {
        b->setFixedSize(18, 12);
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        v->addWidget(b);
    }

    h->addWidget(edit);
    h->addWidget(arrows);
    if (!unit.isEmpty()) {
        auto* u = new QLabel(unit, row);
        mute(u);
        h->addWidget(u);
    }

    connect(edit, &QLineEdit::textEdited, this, [this, edit, field](const QString& typed) {
        const QString kept = numericOnly(typed);
        if (kept != typed) {
            const int cursor = edit->cursorPosition() - static_cast<int>(typed.size() - kept.size());
            edit->setText(kept);
            edit->setCursorPosition(std::max(0, cursor));
        }
        if (const auto value = decimalValue(kept))
            session_.set(field, *value);
    });
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, field] {
        const QString shown = QString::number(session_.draft().*field);
        if (edit->text() != shown)
            edit->setText(shown);
    });
    const auto step = [this, field, lo, hi](std::int64_t by) {
        const std::int64_t current = std::clamp(session_.draft().*field, lo, hi);
        session_.set(field, std::clamp(current + by, lo, hi));
    };
    connect(up, &QToolButton::clicked, this, [step] { step(1); });
    connect(down, &QToolButton::clicked, this, [step] { step(-1); });

    syncers_.push_back([this, edit, field] {
        const std::int64_t value = session_.draft().*field;
        const auto shown = decimalValue(edit->text());
        if (shown == value)
            return;
        if (!shown && edit->hasFocus())
            return; // the user is between digits
        edit->setText(QString::number(value));
    });
    return row;
}

QWidget* OptionsView::toggle(bool AppSettings::*field, const QString& title) {
    auto* box = new QCheckBox(title);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { session_.set(field, on); });
    syncers_.push_back([this, box, field] { checkQuietly(box, session_.draft().*field); });
    return box;
}

QLineEdit* OptionsView::textField(std::string AppSettings::*field, const QString& placeholder) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(200);
    connect(edit, &QLineEdit::textEdited, this,
            [this, field](const QString& text) { session_.set(field, text.toStdString()); });
    syncers_.push_back([this, edit, field] {
        const QString value = QString::fromStdString(session_.draft().*field);
        if (edit->text() != value)
            edit->setText(value);
    });
    return edit;
}

template <typename E> QWidget* OptionsView::picker(E AppSettings::*field) {
    auto* combo = new QComboBox;
    combo->setMinimumWidth(170);
    for (E value : allCases<E>())
        combo->addItem(qs(title(value)), static_cast<int>(value));
    connect(combo, &QComboBox::activated, this, [this, combo, field](int index) {
        session_.set(field, static_cast<E>(combo->itemData(index).toInt()));
    });
    syncers_.push_back([this, combo, field] {
        selectQuietly(combo, combo->findData(static_cast<int>(session_.draft().*field)));
    });
    return combo;
}

// --- Hosts

QWidget* OptionsView::hostsTab() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(10);

    auto* top = new QHBoxLayout;
    auto* formatLabel = new QLabel("Format", page);
    QWidget* format = picker(&AppSettings::hostListFormat);
    format->setObjectName("hostListFormat");
    format->setMaximumWidth(260);
    formatLabel->setBuddy(format);
    auto* example = new QPushButton("Insert Example", page);
    example->setObjectName("insertExample");
    auto* load = new QPushButton(QString::fromUtf8("Load File\u2026"), page);
    load->setObjectName("loadFile");
    noAutoDefault(example);
    noAutoDefault(load);
    top->addWidget(formatLabel);
    top->addWidget(format, 1);
    top->addStretch(1);
    top->addWidget(example);
    top->addWidget(load);
    v->addLayout(top);
    connect(example, &QPushButton::clicked, this, [this] { session_.insertExample(); });
    connect(load, &QPushButton::clicked, this, [this] { loadFile(); });

    auto* help = caption("One host per line, or several separated by spaces or commas. "
                         "Use an IP address, an FQDN, or a simple name such as printer. "
                         "A secure web address with a path such as https://example.com/status and "
                         "printer/ are accepted. "
                         "Use address:port for a TCP check. "
                         "In IP and description mode, put the description after the address. "
                         "Lines starting with # are ignored. "
                         "Start a section with Group: Name.",
                         page);
    help->setObjectName("hostsCaption");
    v->addWidget(help);

    auto* frame = new EditorFrame(page);
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(6, 6, 6, 6);
    hostEditor_ = new QPlainTextEdit(frame);
    hostEditor_->setObjectName("hostList");
    hostEditor_->setFrameShape(QFrame::NoFrame);
    hostEditor_->setFont(Theme::monospaced(Theme::pixelSize(Theme::TextStyle::body)));
    hostEditor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    hostEditor_->setTabChangesFocus(false);
    hostEditor_->viewport()->setAutoFillBackground(false);
    hostEditor_->setAutoFillBackground(false);
    hostEditor_->setStyleSheet("QPlainTextEdit { background: transparent; }");
    fl->addWidget(hostEditor_);
    v->addWidget(frame, 1);
    connect(hostEditor_, &QPlainTextEdit::textChanged, this, [this] {
        std::string text = hostEditor_->toPlainText().toStdString();
        if (text == editorText_)
            return;
        editorText_ = std::move(text);
        session_.set(&AppSettings::hostList, editorText_);
    });
    syncers_.push_back([this] {
        const std::string& value = session_.draft().hostList;
        if (value == editorText_)
            return;
        const QSignalBlocker block(hostEditor_);
        if (value.size() > editorText_.size() && value.starts_with(editorText_)) {
            // Appended text (example, loaded file) goes in as one edit, so Undo takes it back.
            QTextCursor cursor(hostEditor_->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromStdString(value.substr(editorText_.size())));
        } else {
            hostEditor_->setPlainText(QString::fromStdString(value));
        }
        editorText_ = value;
    });

    warnings_ = new QLabel(page);
    warnings_->setObjectName("warnings");
    warnings_->setFont(Theme::font(Theme::TextStyle::caption));
    warnings_->setWordWrap(true);
    warnings_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    warnings_->setTextFormat(Qt::PlainText);
    {
        QPalette p = warnings_->palette();
        p.setColor(QPalette::WindowText, Theme::orange());
        warnings_->setPalette(p);
    }
    // At most four lines; the rest is cut off. Measured the way the label lays its text out: four
    // times the rounded line spacing falls short of the fourth line's descenders.
    warnings_->setMaximumHeight(QFontMetrics(warnings_->font())
                                    .boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, "X\nX\nX\nX")
                                    .height());
    warnings_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    warnings_->hide();
    v->addWidget(warnings_);

    QLineEdit* title = textField(&AppSettings::windowTitle, "Window title");
    title->setObjectName("windowTitle");
    v->addWidget(title);

    QWidget* immediately =
        toggle(&AppSettings::startImmediately, "Start pinging immediately the next time SonarLattice opens");
    immediately->setObjectName("startImmediately");
    QWidget* icon = toggle(&AppSettings::menuBarIcon, "Put an icon in the menu bar");
    icon->setObjectName("menuBarIcon");
    QWidget* hidden = toggle(&AppSettings::startHidden, "Start hidden");
    hidden->setObjectName("startHidden");
    syncers_.push_back([this, hidden] { hidden->setEnabled(session_.draft().menuBarIcon); });
    v->addWidget(immediately);
    v->addWidget(icon);
    v->addWidget(hidden);
    return page;
}

void OptionsView::loadFile() {
    const auto& panels = model_.ports().panels;
    if (!panels)
        return;
    const auto file = panels->chooseFileToOpen({"Load", ""});
    if (!file || file->empty())
        return;
    const auto text = TextFile::tryRead(*file);
    if (!text)
        return;
    session_.appendLoadedText(*text);
}

// --- Ping

QWidget* OptionsView::pingTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    g->addPlain(named(toggle(&AppSettings::pingEvery, "Repeat"), "pingEvery"));
    g->addPlain(
        named(toggle(&AppSettings::clearResultsOnStart, "Clear existing results once when a scan starts"),
              "clearResultsOnStart"));
    g->addPlain(
        caption("Succeeded, failed, and history go back to zero before the first round. Later rounds in "
                "the same scan keep the new counts. New Scan always clears once."));
    g->addTitled("Interval",
                 named(number(&AppSettings::intervalSeconds, 1, 86400, "seconds"), "intervalSeconds"));
    g->addTitled("Timeout", named(number(&AppSettings::timeoutMs, 100, 120000, "ms"), "timeoutMs"));
    g->addTitled("Packet size", named(number(&AppSettings::payloadSize, 0, 65507, "bytes"), "payloadSize"));
    g->addTitled(
        "Tries per round",
        named(number(&AppSettings::attempts, 1, 10, "a host fails only if every try fails"), "attempts"));
    g->addTitled("Concurrent pings",
                 named(number(&AppSettings::maxConcurrent, 1, 4096, ""), "maxConcurrent"));
    g->addTitled("Time to live",
                 named(number(&AppSettings::ttl, 0, 255, "0 uses the system default"), "ttl"));
    g->addPlain(named(toggle(&AppSettings::dontFragment, "Don't fragment IPv4 packets"), "dontFragment"));
    QLineEdit* source = textField(&AppSettings::sourceAddress);
    source->setObjectName("sourceAddress");
    g->addTitled("Source address", source, true);
    g->addPlain(named(toggle(&AppSettings::allowIPv6, "Prefer IPv6 when a name has both"), "allowIPv6"));
    g->addPlain(named(toggle(&AppSettings::findLocalNames, "Find local names with mDNS, LLMNR, and NetBIOS"),
                      "findLocalNames"));
    g->addPlain(named(toggle(&AppSettings::resolveAddresses, "Resolve IP addresses to host names"),
                      "resolveAddresses"));
    g->addPlain(named(toggle(&AppSettings::resolveEveryPing, "Resolve names again on every ping"),
                      "resolveEveryPing"));
    g->addPlain(named(toggle(&AppSettings::skipFirstInCIDR, "Skip the network address in a CIDR range"),
                      "skipFirstInCIDR"));
    g->addPlain(named(toggle(&AppSettings::skipLastInCIDR, "Skip the broadcast address in a CIDR range"),
                      "skipLastInCIDR"));
    g->addTitled("Expansion limit",
                 named(number(&AppSettings::expansionLimit, 1, 1048576, "addresses"), "expansionLimit"));
    page->finish();
    return page;
}

// --- Alerts

QWidget* OptionsView::soundPicker() {
    auto* combo = new QComboBox;
    combo->setObjectName("soundName");
    combo->setMinimumWidth(170);
    for (const auto& name : SoundCatalog::names())
        combo->addItem(QString::fromStdString(name));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        session_.set(&AppSettings::soundName, combo->itemText(index).toStdString());
    });
    syncers_.push_back([this, combo] {
        selectQuietly(combo,
                      combo->findText(QString::fromStdString(session_.draft().soundName), Qt::MatchExactly));
    });
    return combo;
}

QWidget* OptionsView::alertsTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    QWidget* failed = toggle(&AppSettings::beepOnFailed, "Beep on failed pings");
    failed->setObjectName("beepOnFailed");
    QWidget* recovers = toggle(&AppSettings::beepOnSuccessAfterFailure, "Beep when a host recovers");
    recovers->setObjectName("beepOnSuccessAfterFailure");
    g->addPlain(failed);
    g->addPlain(recovers);
    g->addTitled("Sound", soundPicker());
    auto* play = new QPushButton("Play Sound");
    play->setObjectName("playSound");
    noAutoDefault(play);
    connect(play, &QPushButton::clicked, this, [this] {
        if (const auto& sound = model_.ports().sound)
            sound->play(session_.draft().soundName);
    });
    {
        auto* holder = new QWidget;
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(play);
        h->addStretch(1);
        g->addPlain(holder);
    }
    QWidget* threshold = number(&AppSettings::alertAfterConsecutive, 1, 10000, "");
    threshold->setObjectName("alertAfterConsecutive");
    g->addTitled("Failures before an alert", threshold);
    QLineEdit* failure = textField(&AppSettings::failureCommand);
    failure->setObjectName("failureCommand");
    g->addTitled("Command after a failure streak", failure, true);
    QLineEdit* success = textField(&AppSettings::successCommand);
    success->setObjectName("successCommand");
    g->addTitled("Command when the host recovers", success, true);
    g->addPlain(caption("Values are inserted as quoted arguments. Example: spd-say Host %HostName% is down"));
    QStringList names;
    for (const auto& [token, description] : CommandTemplate::tokens())
        names << QString::fromStdString(token);
    auto* tokens = new QLabel(names.join("  "));
    tokens->setObjectName("placeholders");
    tokens->setWordWrap(true);
    tokens->setTextFormat(Qt::PlainText);
    tokens->setFont(Theme::monospaced(Theme::pixelSize(Theme::TextStyle::caption)));
    tokens->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mute(tokens);
    g->addPlain(tokens);
    page->finish();
    return page;
}

// --- Export

QWidget* OptionsView::exportTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    g->addTitled("History", named(picker(&AppSettings::lowerPaneMode), "lowerPaneMode"));
    g->addTitled("Remember",
                 named(number(&AppSettings::historyLimit, 10, 200000, "ping lines"), "historyLimit"));
    g->addPlain(named(toggle(&AppSettings::autoExportEnabled, "Auto export"), "autoExportEnabled"));
    g->addTitled("Export every",
                 named(number(&AppSettings::autoExportSeconds, 1, 86400, "seconds"), "autoExportSeconds"));
    g->addTitled("Auto export format", named(picker(&AppSettings::autoExportFormat), "autoExportFormat"));
    g->addTitled("Auto export path", named(textField(&AppSettings::autoExportPath), "autoExportPath"), true);
    g->addPlain(caption(
        "Use {date} and {time} in the path for a new file. Example: ~/Desktop/ping-{date}-{time}.csv"));
    g->addTitled("Log", named(picker(&AppSettings::logMode), "logMode"));
    g->addTitled("Log path", named(textField(&AppSettings::logPath), "logPath"), true);
    g->addPlain(
        named(toggle(&AppSettings::includeExportHeader, "Include a header row"), "includeExportHeader"));
    page->finish();
    return page;
}

// --- Display

QWidget* OptionsView::fontSizeRow() {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName("fontSizeSlider");
    slider->setRange(10, 22);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setMinimumWidth(120);
    auto* value = new QLabel(row);
    value->setObjectName("fontSizeValue");
    value->setFixedWidth(28);
    value->setFont(Theme::withMonospacedDigits(QApplication::font()));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(slider);
    h->addWidget(value);
    connect(slider, &QSlider::valueChanged, this,
            [this](int v) { session_.set(&AppSettings::fontSize, static_cast<double>(v)); });
    syncers_.push_back([this, slider, value] {
        const double size = session_.draft().fontSize;
        const auto whole = static_cast<long long>(std::trunc(size));
        const int position = static_cast<int>(std::clamp<long long>(whole, 10, 22));
        if (slider->value() != position) {
            const QSignalBlocker block(slider);
            slider->setValue(position);
        }
        value->setText(QString::number(whole));
    });
    return row;
}

QWidget* OptionsView::columnGrid() {
    std::vector<QCheckBox*> boxes;
    for (ColumnID c : allCases<ColumnID>()) {
        auto* box = new QCheckBox(qs(title(c)));
        box->setObjectName(QString("column_") + qs(rawValue(c)));
        connect(box, &QCheckBox::toggled, this, [this, c](bool on) { session_.setColumn(c, on); });
        syncers_.push_back([this, box, c] { checkQuietly(box, session_.column(c)); });
        boxes.push_back(box);
    }
    auto* grid = new ColumnGridWidget(std::move(boxes), nullptr);
    grid->setObjectName("columns");
    return grid;
}

QWidget* OptionsView::displayTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    g->addPlain(named(toggle(&AppSettings::showLowerPane, "Show the history pane"), "showLowerPane"));
    g->addPlain(named(toggle(&AppSettings::autoScrollLowerPane, "Scroll history to the latest ping"),
                      "autoScrollLowerPane"));
    g->addPlain(
        named(toggle(&AppSettings::sortOnEveryUpdate, "Sort again after every round"), "sortOnEveryUpdate"));
    g->addPlain(named(toggle(&AppSettings::alwaysOnTop, "Always on top"), "alwaysOnTop"));
    g->addPlain(
        named(toggle(&AppSettings::highResolutionTime, "High resolution ping times"), "highResolutionTime"));
    g->addPlain(named(toggle(&AppSettings::useGMT, "Show times in GMT"), "useGMT"));
    g->addPlain(named(toggle(&AppSettings::alternateRows, "Alternate row shading"), "alternateRows"));
    g->addPlain(named(toggle(&AppSettings::blackBackground, "Black background"), "blackBackground"));
    g->addPlain(named(toggle(&AppSettings::hideDisabled, "Hide disabled hosts"), "hideDisabled"));
    g->addTitled("Display", named(picker(&AppSettings::displayMode), "displayMode"));
    g->addTitled("Font size", fontSizeRow());

    FormGroup* columns = page->group("Columns");
    columns->addPlain(columnGrid());
    page->footer(
        caption("Columns that don't fit the window are hidden automatically, starting with the least "
                "important. Exports always include every checked column."));

    FormGroup* menu = page->group("Custom menu");
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QPushButton(QString::fromUtf8("Edit Custom Menu\u2026"), row);
    edit->setObjectName("editCustomMenu");
    noAutoDefault(edit);
    connect(edit, &QPushButton::clicked, this, [this] { model_.revealCustomMenu(); });
    const auto& folder = model_.ports().supportDirectory;
    const std::filesystem::path file = (folder ? folder() : std::filesystem::path()) / "CustomMenu.ini";
    auto* path = caption(QString::fromStdString(file.string()), row);
    path->setObjectName("customMenuPath");
    path->setWordWrap(true);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    h->addWidget(edit);
    h->addSpacing(8);
    h->addWidget(path, 1);
    menu->addPlain(row);
    page->finish();
    return page;
}

} // namespace sl
