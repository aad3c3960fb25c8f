#include "TableFixture.h"

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cstdlib>

namespace sl::test {
namespace {

// Writes the table to $SL_SNAPSHOT_DIR/NAME.png when that is set (to look at it).
void snapshot(QWidget* w, const char* name) {
    if (const char* dir = std::getenv("SL_SNAPSHOT_DIR"))
        w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

TEST_F(TableTest, Snapshot) {
    load(groupedList(4, 60), [](const HostRecord& r) { return r.target.order % 7 != 0; });
    model->select(model->visibleRows()[3]->id, false, false);
    model->select(model->visibleRows()[5]->id, false, true);
    show();
    snapshot(window.get(), "grouped");
}

} // namespace
} // namespace sl::test
