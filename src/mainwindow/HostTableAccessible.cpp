#include "mainwindow/HostTableAccessible.h"

#include "mainwindow/HostTable.h"

namespace sl::HostTableAccessible {

void install() {}

void notifyChanged(HostTable*) {}

} // namespace sl::HostTableAccessible
