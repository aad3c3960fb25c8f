#include "mainwindow/HostTable.h"

#include "mainwindow/ModelBridge.h"

namespace sl {

HostTable::HostTable(ModelBridge& bridge, QWidget* parent) : QWidget(parent), bridge_(bridge) {}

HostTable::~HostTable() = default;

} // namespace sl
