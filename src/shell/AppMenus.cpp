#include "shell/AppMenus.h"

#include "hostdata/Brand.h"
#include "mainwindow/CommandKeys.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/MainToolbar.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/TableKeys.h"
#include "uikit/QtText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <vector>

namespace sl {

namespace {

// The enabling rules and check marks of the menus, re-read at every refresh.
struct MenuState {
    // Run in the order added. An entry should only read the model and adjust its own item, since a
    // write from here could start another refresh while the list is still being walked.
    std::vector<std::function<void()>> updates;
    void run() const {
        for (const auto& u : updates)
            u();
    }
};

// Returns the action so that the caller can give it a rule or a menu role. The menu owns the
// action and is also the context of the connection, so the closure goes away with the menu.
QAction* add(QMenu* menu, const char* name, const QString& text, std::function<void()> action,
             const QKeySequence& key = {}) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    // An empty key means no shortcut. Qt does not fire the shortcut of a disabled action, so the
    // enabling rules guard the keyboard as well as the mouse; that is why they must be current
    // even while no menu is open.
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    // The wrapper drops the checked flag that triggered carries, so a command can be a plain
    // function without arguments.
    QObject::connect(a, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return a;
}

// Where the standard edit commands go: the focus widget, or, while the menu bar holds the keyboard
// (a menu opened with Alt and its letter), the widget that had it before.
class EditFocus : public QObject {
public:
    explicit EditFocus(QObject* parent) : QObject(parent) {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { note(now); });
        note(QApplication::focusWidget());
    }
    QWidget* widget() const {
        QWidget* w = QApplication::focusWidget();
        return isMenu(w) ? last_.data() : w;
    }

private:
    static bool isMenu(const QWidget* w) {
        return qobject_cast<const QMenuBar*>(w) || qobject_cast<const QMenu*>(w);
    }
    void note(QWidget* w) {
        if (w && !isMenu(w))
            last_ = w;
    }
    QPointer<QWidget> last_;
};

// A standard edit command: sent to the focused text field, or, for the commands the host table
// answers (Copy, Select All), to the table while it holds the keyboard. Enabled only while one of
// them would take it.
void addTextCommand(QMenu* menu, EditFocus* focus, const char* name, const QString& text, const char* slot,
                    TableKeys* table = nullptr, void (TableKeys::*tableCommand)() = nullptr) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    const QPointer<EditFocus> edit(focus);
    const auto target = [edit] { return edit ? edit->widget() : nullptr; };
    const auto isText = [](QWidget* w) {
        return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
    };
    const QPointer<TableKeys> keys(tableCommand ? table : nullptr);
    const auto toTable = [keys](QWidget* w) { return keys && keys->isFocusTarget(w); };
    QObject::connect(a, &QAction::triggered, menu, [=] {
        QWidget* w = target();
        if (isText(w))
            QMetaObject::invokeMethod(w, slot);
        else if (toTable(w))
            (keys->*tableCommand)();
    });
    const auto update = [=] {
        QWidget* w = target();
        a->setEnabled(isText(w) || toTable(w));
    };
    QObject::connect(menu, &QMenu::aboutToShow, a, update);
    QObject::connect(qApp, &QApplication::focusChanged, a, update);
    update();
}

// Moves the check mark only when the model's value differs from it.
void checkQuietly(QAction* a, bool on) {
    if (a->isChecked() != on)
        a->setChecked(on);
}

// A toggle bound to one Bool setting.
void addToggle(QMenu* menu, MenuState& state, AppModel& model, const char* name, const QString& text,
               bool AppSettings::*field) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    a->setCheckable(true);
    // Listens to triggered, not toggled: setChecked emits only toggled, so a check mark moved by a
    // refresh is not written back to the model as if the user had clicked.
    QObject::connect(a, &QAction::triggered, menu, [&model, field](bool on) { model.update(field, on); });
    // Reads the setting through the member pointer at each run, so a change made elsewhere reaches
    // the menu too.
    state.updates.push_back([a, &model, field] { checkQuietly(a, model.settings().*field); });
}

} // namespace

void installAppMenus(MainWindow& window) {
    AppModel& model = window.model();
    QMenuBar* bar = window.menuBar();
    bar->clear();
    auto state = std::make_shared<MenuState>();
    const auto hasRecords = [&model] { return !model.records().empty(); };
    const auto hasSelection = [&model] { return !model.selection().empty(); };
    const auto enableWhen = [state](QObject* item, std::function<bool()> rule) {
        if (auto* a = qobject_cast<QAction*>(item))
            state->updates.push_back([a, rule] { a->setEnabled(rule()); });
        else if (auto* m = qobject_cast<QMenu*>(item))
            state->updates.push_back([m, rule] { m->menuAction()->setEnabled(rule()); });
    };

    // File
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName("menuFile");
    add(
        file, "loadAddresses", QStringLiteral("Load Addresses\u2026"), [&model] { model.loadHostFile(); },
        CommandKeys::loadAddresses());
    QMenu* exportMenu = file->addMenu(QStringLiteral("Export"));
    exportMenu->setObjectName("menuExport");
    for (ExportFormat format : allCases<ExportFormat>()) {
        QAction* a = add(exportMenu, "", qs(title(format)), [&model, format] { model.exportReport(format); });
        a->setObjectName(QStringLiteral("export_") + qs(rawValue(format)));
    }
    enableWhen(exportMenu, hasRecords);
    file->addSeparator();
    add(
        file, "quit", QStringLiteral("Quit"), [] { QCoreApplication::quit(); }, CommandKeys::quit())
        ->setMenuRole(QAction::QuitRole);

    // Edit
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName("menuEdit");
    auto* focus = new EditFocus(bar);
    TableKeys* tableKeys = window.content().table()->keys();
    addTextCommand(edit, focus, "cut", QStringLiteral("Cut"), "cut");
    addTextCommand(edit, focus, "copyText", QStringLiteral("Copy"), "copy", tableKeys, &TableKeys::copy);
    addTextCommand(edit, focus, "paste", QStringLiteral("Paste"), "paste");
    addTextCommand(edit, focus, "selectAllText", QStringLiteral("Select All"), "selectAll", tableKeys,
                   &TableKeys::selectAll);
    edit->addSeparator();
    enableWhen(
        add(edit, "copyRows", QStringLiteral("Copy Rows"), [&model] { model.copySelectionOrVisible(); }),
        hasRecords);
    enableWhen(
        add(edit, "copyHostNames", QStringLiteral("Copy Host Names"), [&model] { model.copyHostNames(); }),
        hasRecords);
    enableWhen(
        add(edit, "copyAddresses", QStringLiteral("Copy IP Addresses"), [&model] { model.copyAddresses(); }),
        hasRecords);
    edit->addSeparator();
    enableWhen(
        add(edit, "selectAllHosts", QStringLiteral("Select All Hosts"), [&model] { model.selectAll(); }),
        hasRecords);
    enableWhen(add(edit, "deselect", QStringLiteral("Deselect"), [&model] { model.clearSelection(); }),
               hasSelection);
    edit->addSeparator();
    add(
        edit, "pingOptions", QStringLiteral("Ping Options\u2026"),
        [&model] {
            model.showMainWindow();
            model.setShowOptions(true);
        },
        CommandKeys::options())
        ->setMenuRole(QAction::PreferencesRole);

    // Monitor
    QMenu* monitor = bar->addMenu(QStringLiteral("&Monitor"));
    monitor->setObjectName("menuMonitor");
    enableWhen(
        add(
            monitor, "rescan", QStringLiteral("Rescan"), [&model] { model.rescan(); }, CommandKeys::rescan()),
        [&model] { return !model.running() && !model.records().empty(); });
    enableWhen(add(
                   monitor, "newScan", QStringLiteral("New Scan"), [&model] { model.newScan(); },
                   CommandKeys::newScan()),
               hasRecords);
    enableWhen(add(
                   monitor, "stop", QStringLiteral("Stop"), [&model] { model.stop(); }, CommandKeys::stop()),
               [&model] { return model.running(); });
    enableWhen(add(
                   monitor, "resetCounters", QStringLiteral("Reset Counters"),
                   [&model] { model.resetCounters(); }, CommandKeys::resetCounters()),
               hasRecords);
    monitor->addSeparator();
    enableWhen(add(monitor, "enableSelected", QStringLiteral("Enable Selected"),
                   [&model] { model.setEnabled(true, model.selection()); }),
               hasSelection);
    enableWhen(add(monitor, "disableSelected", QStringLiteral("Disable Selected"),
                   [&model] { model.setEnabled(false, model.selection()); }),
               hasSelection);

    // View
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName("menuView");
    QAction* toolbarToggle = window.toolbar().toggleViewAction();
    toolbarToggle->setText(QStringLiteral("Show Toolbar"));
    toolbarToggle->setObjectName("showToolbar");
    view->addAction(toolbarToggle);
    view->addAction(window.fullScreenAction());
    view->addSeparator();
    QMenu* display = view->addMenu(QStringLiteral("Display"));
    display->setObjectName("menuDisplay");
    auto* modes = new QActionGroup(display);
    for (DisplayMode mode : allCases<DisplayMode>()) {
        QAction* a = display->addAction(qs(title(mode)));
        a->setObjectName(QStringLiteral("display_") + qs(rawValue(mode)));
        a->setCheckable(true);
        modes->addAction(a);
        QObject::connect(a, &QAction::triggered, display,
                         [&model, m = mode] { model.update(&AppSettings::displayMode, m); });
        state->updates.push_back(
            [a, &model, m = mode] { checkQuietly(a, model.settings().displayMode == m); });
    }
    addToggle(view, *state, model, "showHistoryPane", QStringLiteral("Show History Pane"),
              &AppSettings::showLowerPane);
    addToggle(view, *state, model, "alwaysOnTop", QStringLiteral("Always on Top"), &AppSettings::alwaysOnTop);
    addToggle(view, *state, model, "menuBarIcon", QStringLiteral("Menu Bar Icon"), &AppSettings::menuBarIcon);
    addToggle(view, *state, model, "sortOnEveryUpdate", QStringLiteral("Sort on Every Update"),
              &AppSettings::sortOnEveryUpdate);
    addToggle(view, *state, model, "highResolutionTimes", QStringLiteral("High Resolution Times"),
              &AppSettings::highResolutionTime);
    addToggle(view, *state, model, "alternateRows", QStringLiteral("Alternate Rows"),
              &AppSettings::alternateRows);
    addToggle(view, *state, model, "blackBackground", QStringLiteral("Black Background"),
              &AppSettings::blackBackground);
    addToggle(view, *state, model, "hideDisabledHosts", QStringLiteral("Hide Disabled Hosts"),
              &AppSettings::hideDisabled);
    addToggle(view, *state, model, "beepOnFailedPings", QStringLiteral("Beep on Failed Pings"),
              &AppSettings::beepOnFailed);
    view->addSeparator();

    // Help
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName("menuHelp");
    add(help, "help", qs(Brand::appName) + QStringLiteral(" Help"), [&model] {
        model.showMainWindow();
        model.setShowHelp(true);
    });
    help->addSeparator();
    // Links go out through the workspace port, as the model's own do.
    const auto open = [&model](std::string_view url) {
        return [&model, url = std::string(url)] {
            if (const auto& workspace = model.ports().workspace)
                workspace->openURL(url);
        };
    };
    add(help, "visitWebsite", QStringLiteral("Visit ") + qs(Brand::website), open(Brand::websiteURL));
    add(help, "email", QStringLiteral("Email ") + qs(Brand::email), open(Brand::mailtoURL));
    help->addSeparator();
    add(help, "about", QStringLiteral("About ") + qs(Brand::appName), [&model] {
        model.showAbout();
    })->setMenuRole(QAction::AboutRole);

    QObject::connect(&window.bridge(), &ModelBridge::refreshed, bar, [state] { state->run(); });
    state->run();
}

} // namespace sl
