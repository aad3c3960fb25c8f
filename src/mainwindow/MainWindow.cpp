#include "mainwindow/MainWindow.h"

#include "hostdata/Brand.h"
#include "hostdata/TextFile.h"
#include "mainwindow/CommandKeys.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/MainToolbar.h"
#include "mainwindow/WindowChrome.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QLayout>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace sl {

namespace {

// The accent frame drawn over the window while a file drag hovers it; takes no clicks.
class DropFrame : public QWidget {
public:
    explicit DropFrame(QWidget* parent) : QWidget(parent) {
        setObjectName("dropFrame");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path, so half of its 3 pixels fall outside: 9.5 - 1.5 = 8, the
        // inset wanted.
        QPen pen(palette().color(QPalette::Highlight), 3);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Inset 8 from the edges, the line stroked inside that border.
        p.drawRoundedRect(QRectF(rect()).adjusted(9.5, 9.5, -9.5, -9.5), 12, 12);
    }
};

} // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), bridge_(model) {
    setObjectName("main");
    setWindowTitle(WindowChrome::shownTitle(model_.effectiveTitle()));
    setMinimumSize(minimumWidth, minimumHeight);
    // Qt holds back the resize event of a window not yet shown, so resizeEvent does not run before
    // dropFrame_ and fullScreen_ are made.
    resize(idealWidth, idealHeight);
    setAcceptDrops(true);
    setUnifiedTitleAndToolBarOnMac(false);

    toolbar_ = new MainToolbar(bridge_, this);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    content_ = new ContentView(bridge_, this);
    setCentralWidget(content_);
    chrome_ = new WindowChrome(this);
    dropFrame_ = new DropFrame(this);

    fullScreen_ = new QAction(QStringLiteral("Full Screen"), this);
    fullScreen_->setObjectName("fullScreen");
    fullScreen_->setCheckable(true);
    fullScreen_->setShortcut(CommandKeys::fullScreen());
    addAction(fullScreen_);
    // This also runs when onRefreshed or resizeEvent corrects the check mark. The window is then
    // already in the wanted state, and the first test stops a second switch.
    connect(fullScreen_, &QAction::toggled, this, [this](bool on) {
        if (on == isFullScreen())
            return;
        if (on) {
            // Noted before the switch, because leaving full screen must choose between
            // showMaximized and showNormal.
            maximizedBeforeFullScreen_ = isMaximized();
            showFullScreen();
        } else if (maximizedBeforeFullScreen_) {
            showMaximized();
        } else {
            showNormal();
        }
    });

    // Two reads may overlap, so a small file dropped second can be imported before a large first
    // one.
    drops_.setMaxThreadCount(2);
    connect(&bridge_, &ModelBridge::refreshed, this, &MainWindow::onRefreshed);
    // Last in the constructor, since it uses the chrome, the action and the layout.
    onRefreshed(ModelBridge::Changes::all());
}

MainWindow::~MainWindow() {
    // The workers capture `this`, so none may still run when the window goes. Imports still queued
    // by then are dropped by Qt together with their receiver.
    drops_.waitForDone();
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest)
        updateMinimumSize();
    return handled;
}

void MainWindow::updateMinimumSize() {
    // The explicit minimum keeps the layout from raising it by itself, so the bars, the table's
    // and the pane's minimums are added here; the content's own layout clips nothing then. The
    // bars are taken as they wrap at the smallest width, so the minimum holds at every width.
    const QSize parts = layout()->totalMinimumSize();
    QSize wanted = parts.expandedTo(QSize(minimumWidth, minimumHeight));
    wanted.setHeight(std::max(wanted.height(), parts.height() + content_->wrappedBarsHeight(wanted.width())));
    if (minimumSize() != wanted)
        setMinimumSize(wanted);
}

void MainWindow::onRefreshed(const ModelBridge::Changes& changes) {
    updateMinimumSize();
    // The title and the level come from the settings alone.
    if (changes.has(ModelField::settings))
        chrome_->schedule(WindowChrome::shownTitle(model_.effectiveTitle()), model_.settings().alwaysOnTop);
    if (fullScreen_->isChecked() != isFullScreen())
        fullScreen_->setChecked(isFullScreen());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    chrome_->apply();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    dropFrame_->setGeometry(rect());
    // Catches a switch made by the window system, without waiting for the next model refresh.
    if (fullScreen_->isChecked() != isFullScreen())
        fullScreen_->setChecked(isFullScreen());
}

// ---- drop target

std::vector<QUrl> MainWindow::fileUrls(const QList<QUrl>& urls) {
    std::vector<QUrl> out;
    // isLocalFile looks at the scheme alone, so a folder or a missing file passes here; the worker
    // in handleDrop tests what it really is.
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            out.push_back(url);
    return out;
}

bool MainWindow::handleDrop(const QList<QUrl>& urls) {
    const std::vector<QUrl> files = fileUrls(urls);
    if (files.empty())
        return false;
    for (const QUrl& url : files) {
        const QString path = url.toLocalFile();
        drops_.start([this, path] {
            // Read here, so a large file or a slow mount never holds up the window. Only plain
            // files are read: a pipe or a device would never end (or never start).
            const std::filesystem::path file(path.toStdString());
            std::error_code error;
            std::optional<std::string> text;
            if (std::filesystem::is_regular_file(file, error))
                text = TextFile::tryRead(file);
            // The import must run on the main thread. It is called even when nothing was read,
            // with `text` then empty.
            QMetaObject::invokeMethod(
                this, [this, file, text = std::move(text)] { model_.importHostText(file, text, false); },
                Qt::QueuedConnection);
        });
    }
    return true;
}

void MainWindow::waitForDrops() {
    // Only the reads are finished after this; their imports still need a turn of the event loop.
    drops_.waitForDone();
}

void MainWindow::setTargeted(bool targeted) {
    if (targeted_ == targeted)
        return;
    targeted_ = targeted;
    dropFrame_->setGeometry(rect());
    dropFrame_->setVisible(targeted);
    if (targeted)
        dropFrame_->raise();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !fileUrls(event->mimeData()->urls()).empty()) {
        event->acceptProposedAction();
        setTargeted(true);
    } else {
        event->ignore();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && !fileUrls(event->mimeData()->urls()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the frame has to be hidden here as well.
    setTargeted(false);
    if (event->mimeData()->hasUrls() && handleDrop(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace sl
