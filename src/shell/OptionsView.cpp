#include "shell/OptionsView.h"

#include "appmodel/CommandTemplate.h"
#include "hostdata/TextFile.h"
#include "uikit/DialogFrame.h"
#include "uikit/FormKit.h"
#include "uikit/Icons.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace sl {

using namespace FormKit;

namespace {

// The stepper of "Failures before an alert" stops at 10000, a tenth of what a stored threshold may
// reach (100000): the arrows and the tip cover the streaks anyone would click up to, while a longer
// threshold can still be typed and is applied as typed up to the stored maximum.
constexpr std::int64_t alertStepperLowest = 1;
constexpr std::int64_t alertStepperHighest = 10000;

} // namespace

OptionsView::OptionsView(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("options");
    DialogFrame::frame(*this);
    setWindowTitle("Ping Options");
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumWidth, minimumHeight);
    setMaximumSize(maximumWidth, maximumHeight);
    resize(idealWidth, idealHeight);
    setSizeGripEnabled(true);

    // The call is queued and not blocking because the worker holds its mutex while it delivers:
    // waiting here for the main thread could deadlock with a submit() made there. With the dialog
    // as the context, Qt drops calls still queued when the dialog is destroyed.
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
        // Blocks the main thread for at most the budget, so a short parse updates the count within
        // the keystroke that caused it. When the time runs out the result is empty here, and the
        // callback above brings it in later.
        if (auto result = worker_->waitFor(ticket, previewBudget))
            session_.finishPreview(ticket, std::move(*result));
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The header creates the count label and the three buttons, which the listeners set below
    // update without a null check.
    outer->addWidget(buildHeader());

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->setDocumentMode(false);
    const QColor ink = palette().color(QPalette::WindowText);
    tabs_->addTab(hostsTab(), Icons::icon(Icons::Symbol::list, ink), "Hosts");
    tabs_->addTab(pingTab(), Icons::icon(Icons::Symbol::timer, ink), "Ping");
    tabs_->addTab(alertsTab(), Icons::icon(Icons::Symbol::bell, ink), "Alerts");
    tabs_->addTab(exportTab(), Icons::icon(Icons::Symbol::share, ink), "Export");
    tabs_->addTab(displayTab(), Icons::icon(Icons::Symbol::eye, ink), "Display");
    tabs_->setCurrentIndex(0);
    auto* tabBox = new QWidget(this);
    auto* tabLayout = new QVBoxLayout(tabBox);
    tabLayout->setContentsMargins(12, 0, 12, 12);
    tabLayout->addWidget(tabs_);
    // The stretch gives the tabs all the extra height; the header keeps its own.
    outer->addWidget(tabBox, 1);

    // Installed after all tabs are built, because syncing reaches into the host editor, the
    // warnings label and the buttons. A changed draft may alter the start button's title even when
    // no preview runs, so the buttons are refreshed here too.
    session_.onDraftChanged = [this] {
        binder_.sync();
        syncButtons();
    };
    session_.onPreviewChanged = [this] { syncPreview(); };

    session_.show(model_.settings());
    binder_.sync();
    // The first preview may still be running when show() returns. This call gives the count, the
    // warnings and the buttons a defined state until it arrives.
    syncPreview();
    hostEditor_->setFocus();
}

OptionsView::~OptionsView() {
    // Stop deliveries before the session and the widgets go.
    worker_.reset();
    // The runner uses worker_, which is now null. Clearing it, and then the listeners, keeps a
    // late change of the draft from reaching the worker or widgets about to be destroyed.
    session_.setPreviewRunner(nullptr);
    session_.onDraftChanged = nullptr;
    session_.onPreviewChanged = nullptr;
}

bool OptionsView::waitForPreview(std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // Late results arrive as queued calls on this thread, so the loop has to run the event queue;
    // merely sleeping would not let them in. Other events run as well, and if one of them starts a
    // newer preview, the wait extends to that one within the same timeout.
    while (session_.previewPending()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // A pause of 200 microseconds keeps the loop from spinning at full load while the parse
        // goes on.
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
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // then take the Enter key. Enter is reserved for the primary button, which is made the default
    // below; inside the host editor it still starts a new line.
    noAutoDefault(cancel_);
    noAutoDefault(apply_);
    primary_->setAutoDefault(true);
    primary_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(apply_);
    row->addWidget(primary_);
    // Cancel needs no undo: the edits live in the session's draft and go away with the dialog.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { apply(false); });
    connect(primary_, &QPushButton::clicked, this, [this] { apply(true); });
    return header;
}

void OptionsView::apply(bool start) {
    // Comes before accept(), so whoever listens for the dialog's acceptance runs after the
    // settings were handed to the model.
    session_.apply(model_, start);
    accept();
}

void OptionsView::refreshFromModel() {
    // Just the buttons depend on the model's current state, namely whether it is running and
    // whether it has records. The draft is not reloaded, which would overwrite what the user has
    // typed.
    syncButtons();
}

void OptionsView::syncButtons() {
    primary_->setText(QString::fromStdString(session_.startButtonTitle(model_.running())));
    primary_->setEnabled(session_.primaryEnabled());
    // Apply has the wider condition: with the list emptied while the model still has records, the
    // count is 0 and the primary button is disabled, yet the empty list can be applied. While a
    // preview is pending, both buttons go by the previous count.
    apply_->setEnabled(session_.applyEnabled(!model_.records().empty()));
}

void OptionsView::syncPreview() {
    const auto n = session_.previewCount();
    // The singular is for exactly 1; zero reads "0 hosts".
    hostCount_->setText(QString::number(n) + (n == 1 ? " host" : " hosts"));
    const auto& list = session_.warnings();
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& w : list)
        lines << QString::fromStdString(w);
    warnings_->setText(lines.join('\n'));
    // Hidden when there is nothing to say, so the empty label takes no room from the editor.
    warnings_->setVisible(!list.empty());
    // The count decides which buttons are enabled, so they follow each preview as well as each
    // change of the draft.
    syncButtons();
}

// --- Hosts

QWidget* OptionsView::hostsTab() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(10);

    auto* top = new QHBoxLayout;
    auto* formatLabel = new QLabel("Format", page);
    QWidget* format = binder_.picker(&AppSettings::hostListFormat);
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
    binder_.add([this] {
        const std::string& value = session_.draft().hostList;
        if (value == editorText_)
            return;
        finishFill();
        const bool appended =
            !editorText_.empty() && value.size() > editorText_.size() && value.starts_with(editorText_);
        if (!appended && value.size() > fillChunk) {
            // A long list replaces the text a slice at a time.
            editorText_ = value;
            startFill();
            return;
        }
        const QSignalBlocker block(hostEditor_);
        if (appended || editorText_.empty()) {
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

    QLineEdit* title = binder_.textField(&AppSettings::windowTitle, "Window title");
    title->setObjectName("windowTitle");
    v->addWidget(title);

    QWidget* immediately = binder_.toggle(&AppSettings::startImmediately,
                                          "Start pinging immediately the next time SonarLattice opens");
    immediately->setObjectName("startImmediately");
    QWidget* icon = binder_.toggle(&AppSettings::menuBarIcon, "Put an icon in the menu bar");
    icon->setObjectName("menuBarIcon");
    QWidget* hidden = binder_.toggle(&AppSettings::startHidden, "Start hidden");
    hidden->setObjectName("startHidden");
    binder_.add([this, hidden] { hidden->setEnabled(session_.draft().menuBarIcon); });
    v->addWidget(immediately);
    v->addWidget(icon);
    v->addWidget(hidden);
    return page;
}

void OptionsView::startFill() {
    filling_ = true;
    fillAt_ = 0;
    {
        const QSignalBlocker block(hostEditor_);
        hostEditor_->setPlainText(QString());
    }
    // Like setPlainText: the text as loaded is no step to undo.
    hostEditor_->document()->setUndoRedoEnabled(false);
    hostEditor_->setReadOnly(true);
    fillSome(fillBudget);
    // The first slice went in at the editor's cursor; it starts at the top, as after setPlainText.
    hostEditor_->moveCursor(QTextCursor::Start);
    if (filling_)
        QTimer::singleShot(0, this, &OptionsView::fillMore);
}

void OptionsView::fillMore() {
    if (!filling_)
        return;
    fillSome(fillBudget);
    if (filling_)
        QTimer::singleShot(0, this, &OptionsView::fillMore);
}

void OptionsView::fillSome(std::chrono::milliseconds budget) {
    // The slices come from editorText_, which holds the whole list while it goes in.
    const std::string& text = editorText_;
    QElapsedTimer timer;
    timer.start();
    const QSignalBlocker block(hostEditor_);
    QTextCursor cursor(hostEditor_->document());
    cursor.movePosition(QTextCursor::End);
    while (fillAt_ < text.size() && timer.elapsed() < budget.count()) {
        // Whole lines at a time, so no line (and no UTF-8 sequence) is split between two inserts.
        std::size_t end = std::min(text.size(), fillAt_ + static_cast<std::size_t>(fillChunk));
        if (end < text.size()) {
            const std::size_t newline = text.find('\n', end);
            end = newline == std::string::npos ? text.size() : newline + 1;
        }
        cursor.insertText(QString::fromUtf8(text.data() + fillAt_, static_cast<qsizetype>(end - fillAt_)));
        fillAt_ = end;
    }
    if (fillAt_ >= text.size()) {
        filling_ = false;
        fillAt_ = 0;
        hostEditor_->document()->setUndoRedoEnabled(true);
        hostEditor_->setReadOnly(false);
    }
}

void OptionsView::finishFill() {
    if (filling_)
        fillSome(std::chrono::milliseconds::max());
}

void OptionsView::loadFile() {
    const auto& panels = model_.ports().panels;
    // There may be no file panel at all; the button then does nothing.
    if (!panels)
        return;
    const auto file = panels->chooseFileToOpen({"Load", ""});
    // A cancelled panel gives no path or an empty one. These exits, and the one for a file that
    // cannot be read, leave the draft untouched.
    if (!file || file->empty())
        return;
    const auto text = TextFile::tryRead(*file);
    if (!text)
        return;
    // Loaded text is added to the list and does not replace it. The session's listener then puts
    // it into the editor through the syncer of the Hosts tab.
    session_.appendLoadedText(*text);
}

// --- Ping

QWidget* OptionsView::pingTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    g->addPlain(named(binder_.toggle(&AppSettings::pingEvery, "Repeat"), "pingEvery"));
    g->addPlain(named(
        binder_.toggle(&AppSettings::clearResultsOnStart, "Clear existing results once when a scan starts"),
        "clearResultsOnStart"));
    g->addPlain(
        caption("Succeeded, failed, and history go back to zero before the first round. Later rounds in "
                "the same scan keep the new counts. New Scan always clears once."));
    // The bounds of this and the other number rows limit the stepper, not the typing. A typed
    // value outside them stays in the draft until Apply or the primary button normalises it, after
    // which the row shows the normalised number.
    g->addTitled("Interval", named(binder_.number(&AppSettings::intervalSeconds, 1, 86400, "seconds"),
                                   "intervalSeconds"));
    g->addTitled("Timeout", named(binder_.number(&AppSettings::timeoutMs, 100, 120000, "ms"), "timeoutMs"));
    g->addTitled("Packet size",
                 named(binder_.number(&AppSettings::payloadSize, 0, 65507, "bytes"), "payloadSize"));
    g->addTitled("Tries per round",
                 named(binder_.number(&AppSettings::attempts, 1, 10, "a host fails only if every try fails"),
                       "attempts"));
    g->addTitled("Concurrent pings",
                 named(binder_.number(&AppSettings::maxConcurrent, 1, 4096, ""), "maxConcurrent"));
    // The range begins at 0 because 0 is a meaningful choice here, as the text beside the field
    // says, and the stepper has to reach it.
    g->addTitled("Time to live",
                 named(binder_.number(&AppSettings::ttl, 0, 255, "0 uses the system default"), "ttl"));
    g->addPlain(
        named(binder_.toggle(&AppSettings::dontFragment, "Don't fragment IPv4 packets"), "dontFragment"));
    QLineEdit* source = binder_.textField(&AppSettings::sourceAddress);
    source->setObjectName("sourceAddress");
    g->addTitled("Source address", source, true);
    g->addPlain(
        named(binder_.toggle(&AppSettings::allowIPv6, "Prefer IPv6 when a name has both"), "allowIPv6"));
    g->addPlain(
        named(binder_.toggle(&AppSettings::findLocalNames, "Find local names with mDNS, LLMNR, and NetBIOS"),
              "findLocalNames"));
    g->addPlain(named(binder_.toggle(&AppSettings::resolveAddresses, "Resolve IP addresses to host names"),
                      "resolveAddresses"));
    g->addPlain(named(binder_.toggle(&AppSettings::resolveEveryPing, "Resolve names again on every ping"),
                      "resolveEveryPing"));
    // This box, the next one and the expansion limit are parse options, like the format on the
    // Hosts tab: changing one of them previews the list again, so the count in the header can
    // change while this tab is open.
    g->addPlain(
        named(binder_.toggle(&AppSettings::skipFirstInCIDR, "Skip the network address in a CIDR range"),
              "skipFirstInCIDR"));
    g->addPlain(
        named(binder_.toggle(&AppSettings::skipLastInCIDR, "Skip the broadcast address in a CIDR range"),
              "skipLastInCIDR"));
    g->addTitled(
        "Expansion limit",
        named(binder_.number(&AppSettings::expansionLimit, 1, 1048576, "addresses"), "expansionLimit"));
    page->finish();
    return page;
}

// --- Alerts

QWidget* OptionsView::alertsTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    QWidget* failed = binder_.toggle(&AppSettings::beepOnFailed, "Beep on failed pings");
    failed->setObjectName("beepOnFailed");
    QWidget* recovers = binder_.toggle(&AppSettings::beepOnSuccessAfterFailure, "Beep when a host recovers");
    recovers->setObjectName("beepOnSuccessAfterFailure");
    g->addPlain(failed);
    g->addPlain(recovers);
    g->addTitled("Sound", binder_.soundPicker());
    auto* play = new QPushButton("Play Sound");
    play->setObjectName("playSound");
    noAutoDefault(play);
    connect(play, &QPushButton::clicked, this, [this] {
        // Plays the sound chosen in the draft, so a choice can be heard before it is applied. The
        // port is looked up at each click, and without one the click does nothing.
        if (const auto& sound = model_.ports().sound)
            sound->play(session_.draft().soundName);
    });
    {
        // The holder's stretch takes up the rest of the row, so the button keeps its natural
        // width.
        auto* holder = new QWidget;
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(play);
        h->addStretch(1);
        g->addPlain(holder);
    }
    // A typed 50000 stays in the draft, but one step down from it first clamps to 10000 and gives
    // 9999.
    QWidget* threshold =
        binder_.number(&AppSettings::alertAfterConsecutive, alertStepperLowest, alertStepperHighest, "");
    threshold->setObjectName("alertAfterConsecutive");
    g->addTitled("Failures before an alert", threshold);
    // Both commands are plain text on this tab: they are stored in the draft as typed,
    // placeholders included, and not run from here.
    QLineEdit* failure = binder_.textField(&AppSettings::failureCommand);
    failure->setObjectName("failureCommand");
    g->addTitled("Command after a failure streak", failure, true);
    QLineEdit* success = binder_.textField(&AppSettings::successCommand);
    success->setObjectName("successCommand");
    g->addTitled("Command when the host recovers", success, true);
    g->addPlain(caption("Values are inserted as quoted arguments. Example: spd-say Host %HostName% is down"));
    QStringList names;
    // The names come from the command template's own table, so a token added there appears here
    // without a change to this tab. The descriptions are not shown.
    for (const auto& [token, description] : CommandTemplate::tokens())
        names << QString::fromStdString(token);
    auto* tokens = secondaryLabel(names.join("  "));
    tokens->setObjectName("placeholders");
    tokens->setWordWrap(true);
    tokens->setTextFormat(Qt::PlainText);
    tokens->setFont(Theme::monospaced(Theme::pixelSize(Theme::TextStyle::caption)));
    // Selectable by mouse and keyboard, so a placeholder can be copied into one of the command
    // fields.
    tokens->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    g->addPlain(tokens);
    page->finish();
    return page;
}

// --- Export

QWidget* OptionsView::exportTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    // A picker lists the cases of its enum in their own order and stores the chosen case, so a new
    // case shows up here by itself.
    g->addTitled("History", named(binder_.picker(&AppSettings::lowerPaneMode), "lowerPaneMode"));
    g->addTitled("Remember",
                 named(binder_.number(&AppSettings::historyLimit, 10, 200000, "ping lines"), "historyLimit"));
    // The fields for the automatic export stay enabled while this box is off, so they can be
    // filled in first; no syncer links them to it, unlike "Start hidden" on the Hosts tab.
    g->addPlain(named(binder_.toggle(&AppSettings::autoExportEnabled, "Auto export"), "autoExportEnabled"));
    g->addTitled("Export every", named(binder_.number(&AppSettings::autoExportSeconds, 1, 86400, "seconds"),
                                       "autoExportSeconds"));
    g->addTitled("Auto export format",
                 named(binder_.picker(&AppSettings::autoExportFormat), "autoExportFormat"));
    // The draft keeps the path as typed, with {date} and {time} unexpanded.
    g->addTitled("Auto export path", named(binder_.textField(&AppSettings::autoExportPath), "autoExportPath"),
                 true);
    g->addPlain(caption(
        "Use {date} and {time} in the path for a new file. Example: ~/Desktop/ping-{date}-{time}.csv"));
    g->addTitled("Log", named(binder_.picker(&AppSettings::logMode), "logMode"));
    g->addTitled("Log path", named(binder_.textField(&AppSettings::logPath), "logPath"), true);
    g->addPlain(named(binder_.toggle(&AppSettings::includeExportHeader, "Include a header row"),
                      "includeExportHeader"));
    page->finish();
    return page;
}

// --- Display

QWidget* OptionsView::displayTab() {
    auto* page = new FormPage;
    FormGroup* g = page->group();
    g->addPlain(named(binder_.toggle(&AppSettings::showLowerPane, "Show the history pane"), "showLowerPane"));
    g->addPlain(named(binder_.toggle(&AppSettings::autoScrollLowerPane, "Scroll history to the latest ping"),
                      "autoScrollLowerPane"));
    g->addPlain(named(binder_.toggle(&AppSettings::sortOnEveryUpdate, "Sort again after every round"),
                      "sortOnEveryUpdate"));
    g->addPlain(named(binder_.toggle(&AppSettings::alwaysOnTop, "Always on top"), "alwaysOnTop"));
    g->addPlain(named(binder_.toggle(&AppSettings::highResolutionTime, "High resolution ping times"),
                      "highResolutionTime"));
    g->addPlain(named(binder_.toggle(&AppSettings::useGMT, "Show times in GMT"), "useGMT"));
    g->addPlain(named(binder_.toggle(&AppSettings::alternateRows, "Alternate row shading"), "alternateRows"));
    g->addPlain(named(binder_.toggle(&AppSettings::blackBackground, "Black background"), "blackBackground"));
    g->addPlain(named(binder_.toggle(&AppSettings::hideDisabled, "Hide disabled hosts"), "hideDisabled"));
    g->addTitled("Display", named(binder_.picker(&AppSettings::displayMode), "displayMode"));
    // Needs no object name from here: the slider and the label inside the row carry their own.
    g->addTitled("Font size", binder_.fontSizeRow());

    FormGroup* columns = page->group("Columns");
    // These boxes edit the session's list of visible columns, not separate fields, yet they follow
    // the draft through sync() like the other controls.
    columns->addPlain(binder_.columnGrid());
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
    // Goes straight to the model and not through the draft, so it takes effect without Apply and
    // Cancel does not take it back.
    connect(edit, &QPushButton::clicked, this, [this] { model_.revealCustomMenu(); });
    const auto& folder = model_.ports().supportDirectory;
    // Calling an empty std::function throws, hence the test. Without a folder the path shown is
    // the bare file name. It is worked out once, when the tab is built.
    const std::filesystem::path file = (folder ? folder() : std::filesystem::path()) / "CustomMenu.ini";
    auto* path = caption(QString::fromStdString(file.string()), row);
    path->setObjectName("customMenuPath");
    path->setWordWrap(true);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    h->addWidget(edit);
    h->addSpacing(8);
    // The path takes the remaining width and wraps there, so a long one makes the row taller
    // instead of squeezing the button.
    h->addWidget(path, 1);
    menu->addPlain(row);
    page->finish();
    return page;
}

} // namespace sl
