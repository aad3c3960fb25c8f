#include "mainwindow/MainWindow.h"

#include "hostdata/Brand.h"

#include <QLabel>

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
    setCentralWidget(summary_);
    connect(&bridge_, &ModelBridge::refreshed, this, &MainWindow::onRefreshed);
    onRefreshed({});
}

MainWindow::~MainWindow() = default;

void MainWindow::onRefreshed(const ModelBridge::Changes&) {
    summary_->setText(QString::fromStdString(model_.summary() + "\n" + model_.status()));
}

} // namespace sl
