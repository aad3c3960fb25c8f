#pragma once

// The main window ("main"): the toolbar, the content view (bars, table, history pane), the file
// drop target and the window chrome, over the application model and the window's one
// ModelBridge. The menu bar is added by the shell (installAppMenus).
//
// Main thread only; the model outlives the window. Dropped files are read off the main thread
// and each is handed back to it for the import, in the order their reads finish.

#include "appmodel/AppModel.h"
#include "mainwindow/ModelBridge.h"

#include <QMainWindow>
#include <QThreadPool>
#include <QUrl>

#include <vector>

class QAction;

namespace sl {

class ContentView;
class MainToolbar;
class WindowChrome;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int idealWidth = 1100;
    static constexpr int idealHeight = 720;
    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 380;

    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppModel& model() const { return model_; }
    ModelBridge& bridge() { return bridge_; }
    ContentView& content() const { return *content_; }
    MainToolbar& toolbar() const { return *toolbar_; }
    WindowChrome& chrome() const { return *chrome_; }
    // F11: full screen on and off (checkable; the View menu shows it too).
    QAction* fullScreenAction() const { return fullScreen_; }

    // The local files among dropped URLs, in the order given.
    static std::vector<QUrl> fileUrls(const QList<QUrl>& urls);
    // Imports each local file (appended to the host list); returns false when none is one.
    // Returns at once: the files are read on a worker thread.
    bool handleDrop(const QList<QUrl>& urls);
    // True while a file drag hovers the window.
    bool dropTargeted() const { return targeted_; }
    // Waits for the workers of earlier drops (for tests and shutdown).
    void waitForDrops();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onRefreshed(const ModelBridge::Changes& changes);
    void setTargeted(bool targeted);
    // At least 560 × 380, and more while the shown bars, the table and the pane need it.
    void updateMinimumSize();

    AppModel& model_;
    // A member, so no parent: its lifetime is the member's, and the views never use it while
    // they are destroyed.
    ModelBridge bridge_;
    MainToolbar* toolbar_ = nullptr;
    ContentView* content_ = nullptr;
    WindowChrome* chrome_ = nullptr;
    QWidget* dropFrame_ = nullptr;
    QAction* fullScreen_ = nullptr;
    bool targeted_ = false;
    bool maximizedBeforeFullScreen_ = false;
    QThreadPool drops_;
};

} // namespace sl
