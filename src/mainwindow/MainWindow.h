#pragma once

// The main window ("main"): a QMainWindow over the application model with the window's one
// ModelBridge. Main thread only; the model outlives the window.

#include "appmodel/AppModel.h"
#include "mainwindow/ModelBridge.h"

#include <QMainWindow>

class QLabel;

namespace sl {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int idealWidth = 1100;
    static constexpr int idealHeight = 720;

    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppModel& model() const { return model_; }
    ModelBridge& bridge() { return bridge_; }

private:
    void onRefreshed(const ModelBridge::Changes& changes);

    AppModel& model_;
    ModelBridge bridge_;
    QLabel* summary_ = nullptr;
};

} // namespace sl
