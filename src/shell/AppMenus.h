#pragma once

// The application's menu bar on the main window: File, Edit, Monitor, View and Help. Every item
// calls one model operation or writes one setting; enabling and check marks follow the model at
// each refresh of the window's bridge. The menus hold the application's keyboard shortcuts.
// Main thread only.

namespace sl {

class MainWindow;

// Builds the menu bar of `window` over its model. Menus and actions carry object names
// ("menuFile", "rescan", "newScan", ...) for tests.
void installAppMenus(MainWindow& window);

} // namespace sl
