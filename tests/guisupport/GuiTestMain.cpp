// main() of the widget tests: one QApplication on the offscreen platform (unless the caller chose
// another), then every test of the executable.

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("SonarLatticeTests");
    return RUN_ALL_TESTS();
}
