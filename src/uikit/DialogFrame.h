#pragma once

// The frame of the program's dialogs: a Qt::Dialog of the window it is parented to (so the window
// manager sees it as transient for that window and keeps it above it), asking for a title bar with
// a close button only, never for minimise or maximise buttons.
//
// Some window managers draw those buttons on dialogs whatever the hints say, and minimising a
// dialog there takes its owner window with it; with no task bar nothing brings either back. A
// framed dialog that gets minimised therefore comes straight back, with its owner. (So while one
// is open, minimising the owner does not stick either: the two come back together.)
//
// Main thread only. The guard is a child of the dialog and goes with it.

class QDialog;

namespace sl::DialogFrame {

// Sets the flags and installs the guard; call in the dialog's constructor, after its parent is set.
void frame(QDialog& dialog);

} // namespace sl::DialogFrame
