#pragma once

// The window front end: the application object's life cycle mapped onto the one AppModel (the
// delegate's callbacks), the main window, the tray item, single instance and the quit routes.
//
// Main thread only. The model and the window system outlive the application object.

#include "appmodel/LaunchOptions.h"
#include "hostdata/Settings.h"
#include "platform/StartupNotification.h"
#include "shell/SingleInstance.h"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <vector>

namespace sl {

class AppModel;
class DesktopWindowSystem;
class MainWindow;

// The rules of the delegate, as pure functions of what they read.
namespace AppRules {

// Before launch: the window is never shown when the stored settings have the tray icon, start
// hidden and start immediately on and a host list that is not blank, and a tray exists.
bool startsAsAccessory(const AppSettings& stored, bool trayAvailable);
// Closing the last window quits exactly when there is no tray icon to keep the program reachable.
bool quitsAfterLastWindowClosed(const AppSettings& settings, bool trayAvailable);
// A file opened with the program replaces the host list when the stored one is blank.
bool openedFileReplaces(const AppSettings& stored);

// What a second window start hands over: its launcher's ids, then the load file (made absolute
// against `workingFolder`), else a reopen; `announce` when the command line held words besides
// a load file, which the running instance does not take.
struct Handover {
    std::vector<InstanceMessage> messages;
    bool announce = false;
};
Handover handoverFor(const LaunchOptions& options, const std::filesystem::path& workingFolder,
                     const LaunchActivation& launch = {});

} // namespace AppRules

class SonarLatticeApp : public QObject {
    Q_OBJECT
public:
    SonarLatticeApp(AppModel& model, DesktopWindowSystem& windows, QObject* parent = nullptr);
    ~SonarLatticeApp() override;

    // The delegate's callbacks, in the order they come.
    void willFinishLaunching();
    void didFinishLaunching();
    bool shouldTerminateAfterLastWindowClosed() const;
    void handleReopen();
    void openFiles(const std::vector<std::filesystem::path>& files);
    // Stops monitoring, then ends the event loop: the tray, the signals and the last window come
    // here; the menu's Quit ends the loop directly, and aboutToQuit stops monitoring for it.
    void requestQuit();

    // The last visible window was closed (by the user or the window manager).
    void lastWindowClosed();

    // Ends the event loop; QCoreApplication::quit unless a test replaces it.
    std::function<void()> quit;

    // A message of a second start. Its launcher's ids go with the raise that its request makes,
    // or end with the request.
    void receive(const InstanceMessage& message);

    // The main window, made on first use.
    MainWindow& mainWindow();
    bool hasMainWindow() const { return !window_.isNull(); }

private:
    AppModel& model_;
    DesktopWindowSystem& windows_;
    QPointer<MainWindow> window_;
    bool quitting_ = false;
    LaunchActivation handedLaunch_; // ids of the request being received
};

// Runs the window front end with the whole command line (program path first); returns the exit
// status. The application object takes its own options out first; the rest goes to the model.
int runDesktop(int argc, char** argv);

} // namespace sl
