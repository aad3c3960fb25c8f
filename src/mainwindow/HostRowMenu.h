#pragma once

// The context menu of a host row: the copy commands, selection, enable or disable, ping in a
// terminal and the custom menu. Its commands act on the selection when the row is part of a
// selection of several rows, else on the row alone; each command looks its rows up again when
// chosen, since a round may replace the records while the menu is open.
//
// Main thread only; the model outlives the menu.

#include "appmodel/AppModel.h"

#include <QMenu>

#include <memory>

namespace sl {

std::unique_ptr<QMenu> hostRowMenu(AppModel& model, const HostRecord& row);

} // namespace sl
