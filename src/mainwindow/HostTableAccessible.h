#pragma once

// Assistive-technology view of the painted host table: a table with column headers, rows and
// cells, as a platform table reads. Main thread only.

class QObject;

namespace sl {

class HostTable;

namespace HostTableAccessible {
// Registers the interface factory once per process.
void install();
// Tells assistive technology that the rows or the selection changed.
void notifyChanged(HostTable* table);
} // namespace HostTableAccessible

} // namespace sl
