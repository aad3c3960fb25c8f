#include "mainwindow/ContentView.h"

#include "mainwindow/WindowFixture.h"

#include <gtest/gtest.h>

namespace sl::test {
namespace {

class ContentViewTest : public WindowTest {};

TEST_F(ContentViewTest, Screenshot) {
    make();
    load("127.0.0.1 one\n127.0.0.2 two\n127.0.0.3 three");
    open();
    scanOnce([](const HostRecord& r) { return r.target.host != "127.0.0.2"; });
    window->grab().save(QStringLiteral(SL_BINARY_DIR "/mainwindow-offscreen.png"));
}

} // namespace
} // namespace sl::test
