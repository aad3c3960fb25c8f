/*
 * Wires up the table tests: the fake world supplies the ports, the model runs on them, the bridge
 * reports the model's changes, and the host table reads the bridge inside a plain window. Tests
 * fill the list with load(), call show() when they need focus or keys, and call settle() after
 * each change they want to see in the table.
 */
#pragma once

// A host table over a model on fakes, shown in a top-level window of the test's size.

#include "appmodel/AppModel.h"
#include "hostdata/TempFolder.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/ModelBridge.h"
#include "support/FakePorts.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sl::test {

class TableTest : public ::testing::Test {
protected:
    TableTest() : world(temp.path()) {
        model = std::make_unique<AppModel>(world.ports());
        bridge = std::make_unique<ModelBridge>(*model);
        window = std::make_unique<QWidget>();
        window->resize(1100, 720);
        table = new HostTable(*bridge, window.get());
        table->setGeometry(0, 0, 1100, 720);
    }
    // Goes from user to used: the window deletes its child table while the bridge still exists,
    // and the bridge goes before the model it refers to.
    ~TableTest() override {
        window.reset();
        bridge.reset();
        model.reset();
    }

    // Applies a described host list; `up` decides the first round's outcome (none: no round).
    void load(const std::string& list, std::function<bool(const HostRecord&)> up = {}) {
        AppSettings s = model->settings();
        s.hostList = list;
        s.hostListFormat = HostListFormat::described;
        s.resolveAddresses = false;
        model->apply(s, true);
        // An empty std::function converts to false, so load(list) alone leaves the hosts without a
        // result.
        if (up) {
            model->rescan();
            world.queue->runReady();
            world.prober->complete(world.prober->results(up));
            world.queue->runReady();
            model->stop();
        }
        settle();
    }

    // `groups` groups of `per` IPv4 hosts in 10.x.y.z.
    static std::string groupedList(int groups, int per) {
        std::string list;
        for (int g = 0; g < groups; ++g) {
            list += "group: Site " + std::to_string(g + 1) + "\n";
            for (int i = 0; i < per; ++i)
                list += "10." + std::to_string(g) + "." + std::to_string(i / 250) + "." +
                        std::to_string(i % 250 + 1) + " host " + std::to_string(i + 1) + "\n";
        }
        return list;
    }

    void show() {
        window->show();
        window->activateWindow();
        // Sets Qt's active window directly, so focus does not depend on a window manager answering
        // activateWindow().
        QApplication::setActiveWindow(window.get());
        settle();
    }
    // Runs the posted refresh and pending paints.
    void settle() {
        world.queue->runReady();
        QApplication::processEvents();
        // The second pass handles events posted during the first.
        QApplication::processEvents();
    }
    const HostRecord& record(const std::string& host) const {
        for (const auto& r : model->records())
            if (r.target.host == host)
                return r;
        // Throwing makes a misspelt host name fail the test at once.
        throw std::runtime_error("no record " + host);
    }

    // Must stay declared before `world`, whose constructor receives this folder's path; members
    // are built in declaration order.
    TempFolder temp;
    FakeWorld world;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ModelBridge> bridge;
    std::unique_ptr<QWidget> window;
    // Owned by `window` as its child, so it is never deleted here.
    HostTable* table = nullptr;
};

} // namespace sl::test
