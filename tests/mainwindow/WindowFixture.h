#pragma once

// A main window on a model built on fakes, with helpers to let the bridge refresh and to find the
// window's parts by object name.

#include "appmodel/ModelFixture.h"
#include "mainwindow/MainWindow.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace sl::test {

class WindowTest : public ModelTest {
protected:
    ~WindowTest() override {
        window.reset();
        QCoreApplication::processEvents();
    }

    // Builds the model when the test has not yet, and a shown window of `size`.
    MainWindow& open(QSize size = {MainWindow::idealWidth, MainWindow::idealHeight}) {
        if (!model)
            make();
        window = std::make_unique<MainWindow>(*model);
        window->resize(size);
        window->show();
        settle();
        return *window;
    }

    // Runs the model's queue and the Qt events until both are quiet.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            world.queue->runReady();
            QCoreApplication::processEvents();
        }
    }

    // Starts monitoring and completes the first round; `up` decides each host.
    void scanOnce(const std::function<bool(const HostRecord&)>& up) {
        model->rescan();
        world.queue->runReady();
        finishRound(up);
        settle();
    }

    template <typename T = QWidget> T* part(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            ADD_FAILURE() << "no part named " << name;
        return found;
    }
    bool shown(const char* name) const {
        QWidget* w = part(name);
        return w && w->isVisibleTo(window.get());
    }

    std::unique_ptr<MainWindow> window;
};

} // namespace sl::test
