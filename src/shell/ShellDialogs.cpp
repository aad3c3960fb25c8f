#include "shell/ShellDialogs.h"

#include "mainwindow/MainWindow.h"

namespace sl {

void installShellDialogs(MainWindow& window) {
    (void)window;
}

} // namespace sl
