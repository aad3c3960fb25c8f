#include "shell/SonarLatticeApp.h"

#include "appmodel/AppModel.h"
#include "hostdata/Brand.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextUtil.h"
#include "mainwindow/MainWindow.h"
#include "platform/DesktopPorts.h"
#include "platform/DesktopWindowSystem.h"
#include "platform/MemoryPolicy.h"
#include "platform/TrayStatusItem.h"
#include "shell/AppMenus.h"
#include "shell/ShellDialogs.h"
#include "uikit/ProductIcon.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sl {

// ---- rules

namespace AppRules {

bool startsAsAccessory(const AppSettings& stored, bool trayAvailable) {
    return trayAvailable && stored.menuBarIcon && stored.startHidden && stored.startImmediately &&
           !TextUtil::trimmed(stored.hostList).empty();
}

bool quitsAfterLastWindowClosed(const AppSettings& settings, bool trayAvailable) {
    return !(settings.menuBarIcon && trayAvailable);
}

bool openedFileReplaces(const AppSettings& stored) {
    return TextUtil::trimmed(stored.hostList).empty();
}

Handover handoverFor(const LaunchOptions& options, const std::filesystem::path& workingFolder,
                     const LaunchActivation& launch) {
    Handover handover;
    if (!launch.startupId.empty())
        handover.messages.push_back({InstanceMessage::Kind::startupId, {}, launch.startupId});
    if (!launch.activationToken.empty())
        handover.messages.push_back({InstanceMessage::Kind::activationToken, {}, launch.activationToken});
    std::string file = options.loadFile ? PathTokens::expand(*options.loadFile) : std::string();
    if (!file.empty()) {
        std::filesystem::path path(file);
        if (path.is_relative())
            path = workingFolder / path;
        handover.messages.push_back({InstanceMessage::Kind::openFile, path.lexically_normal().string()});
    } else {
        handover.messages.push_back({InstanceMessage::Kind::reopen, {}});
    }
    LaunchOptions rest = options;
    if (!file.empty())
        rest.loadFile.reset();
    handover.announce = !(rest == LaunchOptions{});
    return handover;
}

} // namespace AppRules

// ---- application

SonarLatticeApp::SonarLatticeApp(AppModel& model, DesktopWindowSystem& windows, QObject* parent)
    : QObject(parent), model_(model), windows_(windows) {
    quit = [] { QCoreApplication::quit(); };
    windows_.mainWindow = [this]() -> QWidget* { return window_.data(); };
    model_.setOpenMainWindow([this] {
        mainWindow();
        windows_.raiseMainWindow();
    });
    // The program decides itself when the last window closing ends it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &SonarLatticeApp::lastWindowClosed);
    // Whatever ends the event loop (a session ending included), monitoring stops first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { model_.stop(); });
}

SonarLatticeApp::~SonarLatticeApp() {
    windows_.mainWindow = nullptr;
    model_.setOpenMainWindow(nullptr);
    delete window_.data();
}

MainWindow& SonarLatticeApp::mainWindow() {
    if (!window_) {
        // The window takes the application's icon, set once at start.
        window_ = new MainWindow(model_);
        installAppMenus(*window_);
        installShellDialogs(*window_);
    }
    return *window_;
}

void SonarLatticeApp::willFinishLaunching() {
    // Only the stored settings count here; a host list on the command line does not.
    if (AppRules::startsAsAccessory(model_.settings(), windows_.hasTray()))
        windows_.setActivationPolicy(ActivationPolicy::accessory);
    mainWindow();
}

void SonarLatticeApp::didFinishLaunching() {
    model_.launch();
    // Behind the jobs launch() posted (hiding the window for a hidden start), so a window that
    // is to be hidden is never shown.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (windows_.activationPolicy() == ActivationPolicy::regular && !mainWindow().isVisible())
                windows_.raiseMainWindow();
        },
        Qt::QueuedConnection);
}

bool SonarLatticeApp::shouldTerminateAfterLastWindowClosed() const {
    return AppRules::quitsAfterLastWindowClosed(model_.settings(), windows_.hasTray());
}

void SonarLatticeApp::lastWindowClosed() {
    if (shouldTerminateAfterLastWindowClosed())
        requestQuit();
}

void SonarLatticeApp::handleReopen() {
    // A minimized window is not a visible one: it comes back too.
    if (!window_ || !window_->isVisible() || window_->isMinimized())
        model_.showMainWindow();
    else
        windows_.activate();
}

void SonarLatticeApp::openFiles(const std::vector<std::filesystem::path>& files) {
    if (files.empty())
        return;
    model_.importHostFile(files.front(), AppRules::openedFileReplaces(model_.settings()));
}

void SonarLatticeApp::requestQuit() {
    if (quitting_)
        return;
    quitting_ = true;
    model_.stop();
    quit();
    quitting_ = false;
}

void SonarLatticeApp::receive(const InstanceMessage& message) {
    switch (message.kind) {
    case InstanceMessage::Kind::startupId:
        handedLaunch_.startupId = message.text;
        return;
    case InstanceMessage::Kind::activationToken:
        handedLaunch_.activationToken = message.text;
        return;
    case InstanceMessage::Kind::openFile:
    case InstanceMessage::Kind::reopen:
        break;
    }
    windows_.setLaunchActivation(std::exchange(handedLaunch_, {}));
    if (message.kind == InstanceMessage::Kind::openFile)
        openFiles({message.path});
    else
        handleReopen();
    // An opened file raises nothing: the launcher's notification still ends.
    windows_.endLaunchActivation();
}

// ---- the program

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT become a read on a pipe that the event loop watches.
void watchTerminationSignals(const std::function<void()>& onSignal, QObject* owner) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal] {
        char buffer[32];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        onSignal();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QtMessageHandler previousHandler = nullptr;
// What Qt says while the application object is made: held back, since when the display cannot be
// reached its warnings would come before the program's own line.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

// Qt ends the process when it cannot reach the display; say so plainly, in one line, and end
// with status 1.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, context.category ? context.category : "", text});
        return;
    }
    // The platform's own warning names the display ("could not connect to display :9"); Qt's
    // closing text only offers a reinstall.
    QString reason = text.section(QLatin1Char('\n'), 0, 0);
    for (const HeldMessage& held : heldMessages) {
        if (held.category.starts_with("qt.qpa") && held.type != QtDebugMsg && held.type != QtInfoMsg) {
            reason = held.text.section(QLatin1Char('\n'), 0, 0);
            break;
        }
    }
    std::fprintf(stderr,
                 "sonarlattice: cannot open a window: no usable display (%s); for a round without a "
                 "window ask for a report, see --help\n",
                 qPrintable(reason));
    std::fflush(stderr);
    std::_Exit(1);
}

// Once the application object stands, what was held back goes where it would have gone.
void releaseHeldMessages() {
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& held : heldMessages)
        qt_message_output(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category.c_str()),
                          held.text);
    heldMessages.clear();
}

bool displayNamed() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int runDesktop(int argc, char** argv) {
    if (!displayNamed()) {
        std::cerr << "sonarlattice: cannot open a window: no display (DISPLAY is not set); for a round "
                     "without a window ask for a report, see --help\n";
        return 1;
    }
    MemoryPolicy::apply();
    // Before the application object: Qt's X11 platform takes DESKTOP_STARTUP_ID away.
    const LaunchActivation launch = LaunchActivation::fromEnvironment();
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    // Qt takes the options it knows (-style, -session, -platform ...) out of argv; only the rest is
    // the program's command line.
    QApplication app(argc, argv);
    releaseHeldMessages();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    LaunchOptions options = LaunchOptions::parse(words);
    LaunchBridge::setOptions(options);
    QApplication::setApplicationName(QString::fromStdString(std::string(Brand::appName)));
    QApplication::setApplicationVersion(QString::fromStdString(std::string(Brand::version)));
    QGuiApplication::setDesktopFileName(QStringLiteral("sonarlattice"));
    QApplication::setWindowIcon(ProductIcon::applicationIcon());

    SingleInstance instance(SingleInstance::defaultSocketPath());
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    const AppRules::Handover handover = AppRules::handoverFor(options, here, launch);
    switch (instance.claim(handover.messages)) {
    case SingleInstance::Outcome::handedOver:
        // This process shows no window: its notification ends here, also when the running
        // instance is one that does not take the id.
        StartupNotification::endNotification(launch.startupId);
        if (handover.announce) {
            if (handover.messages.back().kind == InstanceMessage::Kind::openFile) // after the ids
                std::cerr << "sonarlattice: SonarLattice is already running; the load file was handed to "
                             "its window (the rest of this command line was not applied)\n";
            else
                std::cerr << "sonarlattice: SonarLattice is already running; its window was brought back "
                             "(this command line was not applied)\n";
        }
        return 0;
    case SingleInstance::Outcome::failed:
        std::cerr << "sonarlattice: cannot listen for a second start; going on without it\n";
        break;
    case SingleInstance::Outcome::primary:
        break;
    }

    DesktopPorts desktop = DesktopPorts::make();
    AppModel::installPorts(desktop.ports);
    AppModel& model = AppModel::shared();
    desktop.tray->onAction = [&model](StatusAction action) { model.statusItem().perform(action); };

    SonarLatticeApp shell(model, *desktop.windows);
    model.statusItem().setQuitHandler([&shell] { shell.requestQuit(); });
    instance.onMessage = [&shell](const InstanceMessage& message) { shell.receive(message); };
    watchTerminationSignals([&shell] { shell.requestQuit(); }, &shell);

    shell.willFinishLaunching();
    shell.didFinishLaunching();
    return app.exec();
}

} // namespace sl
