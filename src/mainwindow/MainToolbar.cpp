/*
 * Builds a toolbar whose buttons, menus and filter field act on the model, and keeps them in step
 * with it. User input goes straight to the model through the connected lambdas; changes come back
 * through the bridge's refreshed signal, which rebuilds or re-marks the Show menu where needed and
 * then runs updateState. Since the filter field both writes the query and is written from it, each
 * direction compares first, which ends the circle. The constructor calls both update steps once
 * itself, so the bar is right before the first signal.
 */
#include "mainwindow/MainToolbar.h"

#include "hostdata/Brand.h"
#include "mainwindow/CommandKeys.h"
#include "uikit/Icons.h"
#include "uikit/QtText.h"

#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace sl {

namespace {

// Creates a text-beside-icon button and appends it to the bar at once, so the order of the calls
// is the order on screen. The icon is drawn in the button text colour the palette has at this
// moment.
QToolButton* item(QToolBar* bar, const char* name, const QString& text, Icons::Symbol symbol) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIcon(Icons::icon(symbol, bar->palette().color(QPalette::ButtonText), 16));
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
}

} // namespace

MainToolbar::MainToolbar(ModelBridge& bridge, QWidget* parent)
    : QToolBar(QStringLiteral("Toolbar"), parent), bridge_(bridge), model_(bridge.model()) {
    setObjectName("mainToolbar");
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));

    about_ = new QToolButton(this);
    about_->setObjectName("about");
    about_->setAutoRaise(true);
    about_->setIconSize(QSize(20, 20));
    about_->setIcon(Icons::productIcon());
    about_->setToolTip(qs(Brand::productLine));
    about_->setAccessibleName(qs(Brand::appName));
    connect(about_, &QToolButton::clicked, this, [this] { model_.showAbout(); });
    addWidget(about_);

    // Takes all spare width, which pushes the items added after it to the far end.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    show_ = item(this, "show", QStringLiteral("Show"), Icons::Symbol::filter);
    show_->setToolTip(QStringLiteral("Choose which hosts to show"));
    show_->setPopupMode(QToolButton::InstantPopup);
    showMenu_ = new QMenu(show_);
    showMenu_->setObjectName("showMenu");
    show_->setMenu(showMenu_);

    options_ = item(this, "options", QStringLiteral("Options"), Icons::Symbol::options);
    options_->setToolTip(QStringLiteral("Ping options") + CommandKeys::inParentheses(CommandKeys::options()));
    connect(options_, &QToolButton::clicked, this, [this] { model_.setShowOptions(true); });

    export_ = item(this, "export", QStringLiteral("Export"), Icons::Symbol::share);
    export_->setToolTip(QStringLiteral("Export the selected rows, or every visible row"));
    export_->setPopupMode(QToolButton::InstantPopup);
    exportMenu_ = new QMenu(export_);
    exportMenu_->setObjectName("exportMenu");
    for (ExportFormat format : allCases<ExportFormat>()) {
        const auto t = title(format);
        QAction* a = exportMenu_->addAction(qs(t));
        // The format is captured by value because the loop variable is gone when the action fires.
        connect(a, &QAction::triggered, this, [this, format] { model_.exportReport(format); });
    }
    export_->setMenu(exportMenu_);

    copy_ = item(this, "copy", QStringLiteral("Copy"), Icons::Symbol::copy);
    copy_->setToolTip(QStringLiteral("Copy the selected rows, or every visible row") +
                      CommandKeys::inParentheses(CommandKeys::copyRows()));
    connect(copy_, &QToolButton::clicked, this, [this] { model_.copySelectionOrVisible(); });

    filter_ = new QLineEdit(this);
    filter_->setObjectName("filterField");
    filter_->setPlaceholderText(QStringLiteral("Filter hosts"));
    filter_->setAccessibleName(QStringLiteral("Filter hosts"));
    filter_->setClearButtonEnabled(true);
    // The clear button is an internal child of the line edit, created by setClearButtonEnabled, so
    // this search finds it only after that call.
    for (QToolButton* clear : filter_->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("Clear filter"));
    filter_->setFixedWidth(220);
    // File drags go through to the window's drop target instead of being typed in as text.
    filter_->setAcceptDrops(false);
    // Also fires when updateState sets the text. If the model's query becomes "db", setText("db")
    // lands here, the texts match, and nothing is written back.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string query = utf8(text);
        if (query != model_.query())
            model_.setQuery(query);
    });
    addWidget(filter_);

    // The toolbar's own button for the items that do not fit.
    if (auto* more = findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(QStringLiteral("More toolbar items"));

    connect(&bridge_, &ModelBridge::refreshed, this, &MainToolbar::refresh);
    rebuildShowMenu();
    updateState();
}

MainToolbar::~MainToolbar() = default;

// Tells whether the Show menu narrows the list, by display mode or by group. The text in the
// filter field does not count. "All" is the model's value for no group restriction, the same one
// the "All groups" entry sets.
bool MainToolbar::filterActive(const AppModel& model) {
    return model.settings().displayMode != DisplayMode::all || model.groupFilter() != "All";
}

void MainToolbar::refresh(const ModelBridge::Changes& changes) {
    // Group names change only with the host list, which arrives through the settings; a round
    // (records only) leaves the menu alone.
    if (changes.has(ModelField::settings) || changes.has(ModelField::groupFilter))
        rebuildShowMenu();
    updateState();
}

// Brings the menu in line with the model in one of two ways: with unchanged group names it keeps
// the actions and moves their check marks, otherwise it clears the menu and builds it anew.
void MainToolbar::rebuildShowMenu() {
    const std::vector<std::string> groups = model_.groupNames();
    const DisplayMode mode = model_.settings().displayMode;
    const std::string& group = model_.groupFilter();
    // An empty group list is a valid built state, so menuBuilt_ is needed to tell it from a menu
    // that was never filled.
    if (menuBuilt_ && groups == shownGroups_) {
        // Only the marks change.
        for (QAction* a : showMenu_->actions()) {
            // Section headings are actions too, but not checkable ones.
            if (!a->isCheckable())
                continue;
            // A mode entry carries only "displayMode" and a group entry only "group"; the property
            // an action lacks reads as an invalid QVariant, so each entry is compared with its own
            // kind of value.
            const QVariant mv = a->property("displayMode");
            // setChecked does not emit triggered, so moving a mark here never writes to the model.
            if (mv.isValid())
                a->setChecked(static_cast<DisplayMode>(mv.toInt()) == mode);
            const QVariant gv = a->property("group");
            if (gv.isValid())
                a->setChecked(utf8(gv.toString()) == group);
        }
        return;
    }
    shownGroups_ = groups;
    menuBuilt_ = true;
    showMenu_->clear();
    showMenu_->addSection(QStringLiteral("Show"));
    // An exclusive group of its own for the modes, and another for the groups below, lets one
    // entry of each section be checked at the same time.
    auto* modes = new QActionGroup(showMenu_);
    for (DisplayMode m : allCases<DisplayMode>()) {
        QAction* a = showMenu_->addAction(qs(title(m)));
        a->setCheckable(true);
        a->setChecked(m == mode);
        a->setProperty("displayMode", static_cast<int>(m));
        modes->addAction(a);
        connect(a, &QAction::triggered, this, [this, m] { model_.update(&AppSettings::displayMode, m); });
    }
    // Without groups the menu ends after the modes, with no "All groups" entry.
    if (groups.empty())
        return;
    showMenu_->addSection(QStringLiteral("Group"));
    auto* picks = new QActionGroup(showMenu_);
    // Each pair holds the text shown and the value sent to the model; they differ only for the
    // first entry.
    std::vector<std::pair<QString, std::string>> choices{{QStringLiteral("All groups"), "All"}};
    for (const auto& g : groups)
        choices.emplace_back(qs(g), g);
    for (const auto& [text, value] : choices) {
        QAction* a = showMenu_->addAction(text);
        a->setCheckable(true);
        a->setChecked(value == group);
        a->setProperty("group", qs(value));
        picks->addAction(a);
        connect(a, &QAction::triggered, this, [this, value] {
            // Picking the entry that is already checked still emits triggered, so the repeat is
            // dropped here.
            if (model_.groupFilter() != value)
                model_.setGroupFilter(value);
        });
    }
}

void MainToolbar::updateState() {
    const bool filled = filterActive(model_);
    // The icon is drawn again only when the filter state flips, not at every refresh.
    if (filled != filled_ || show_->icon().isNull()) {
        filled_ = filled;
        show_->setIcon(Icons::icon(filled ? Icons::Symbol::filterFilled : Icons::Symbol::filter,
                                   palette().color(QPalette::ButtonText), 16));
    }
    const bool any = !model_.records().empty();
    export_->setEnabled(any);
    copy_->setEnabled(any);
    const QString query = qs(model_.query());
    // setText moves the cursor to the end, so it is skipped when the texts agree. Typing in the
    // middle of the field therefore keeps its place when the model reports back the same query.
    if (filter_->text() != query)
        filter_->setText(query);
}

} // namespace sl
