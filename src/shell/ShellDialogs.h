#pragma once

// The options and help dialogs, presented over the main window while the model asks for them.
// Main thread only.

namespace sl {

class MainWindow;

// Watches the model behind `window` and shows or closes the dialogs as it asks.
void installShellDialogs(MainWindow& window);

} // namespace sl
