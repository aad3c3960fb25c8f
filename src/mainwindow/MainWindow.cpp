#include "mainwindow/MainWindow.h"

#include "hostdata/Brand.h"

#include "mainwindow/HostTable.h"

#include <QLabel>
#include <QStatusBar>

namespace sl {

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), bridge_(model, this) {
    setObjectName("main");
    setWindowTitle(QString::fromStdString(std::string(Brand::appName)));
    resize(idealWidth, idealHeight);
    summary_ = new QLabel(this);
    summary_->setObjectName("summary");
    summary_->setAlignment(Qt::AlignCenter);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(summary_, 1);
    setCentralWidget(new HostTable(bridge_, this));
    connect(&bridge_, &ModelBridge::refreshed, this, &MainWindow::onRefreshed);
    onRefreshed({});
}

MainWindow::~MainWindow() = default;

void MainWindow::onRefreshed(const ModelBridge::Changes&) {
    summary_->setText(QString::fromStdString(model_.summary() + "\n" + model_.status()));
}

} // namespace sl
