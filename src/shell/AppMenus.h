#pragma once

// The application's menu bar on the main window. Main thread only.

namespace sl {

class MainWindow;

// Builds the menu bar of `window` over its model.
void installAppMenus(MainWindow& window);

} // namespace sl
