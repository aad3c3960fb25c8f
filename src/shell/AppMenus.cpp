#include "shell/AppMenus.h"

#include "mainwindow/MainWindow.h"

namespace sl {

void installAppMenus(MainWindow& window) {
    (void)window;
}

} // namespace sl
