#pragma once

// A model on fakes with its own support folder, and helpers to drive rounds.

#include "appmodel/AppModel.h"
#include "hostdata/TempFolder.h"
#include "support/FakePorts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sl::test {

class ModelTest : public ::testing::Test {
protected:
    ModelTest() : world(temp.path()) {}

    AppModel& make() {
        model = std::make_unique<AppModel>(world.ports());
        return *model;
    }

    // The current settings with another host list (described syntax when it has groups).
    AppSettings hosts(const std::string& list) const {
        AppSettings s = model->settings();
        s.hostList = list;
        return s;
    }

    // Loads the list (keeping statistics) without starting.
    void load(const std::string& list) { model->apply(hosts(list), true); }

    const HostRecord& record(const std::string& host) const {
        for (const auto& r : model->records())
            if (r.target.host == host)
                return r;
        throw std::runtime_error("no record " + host);
    }

    // Completes the open round with `up` deciding each host, then runs the queue.
    void finishRound(const std::function<bool(const HostRecord&)>& up) {
        world.prober->complete(world.prober->results(up));
        world.queue->runReady();
    }
    void finishRoundAllUp() {
        finishRound([](const HostRecord&) { return true; });
    }

    static std::vector<std::string> hostsOf(const std::vector<const HostRecord*>& rows) {
        std::vector<std::string> out;
        for (const auto* r : rows)
            out.push_back(r->target.host);
        return out;
    }

    TempFolder temp;
    FakeWorld world;
    std::unique_ptr<AppModel> model;
};

} // namespace sl::test
