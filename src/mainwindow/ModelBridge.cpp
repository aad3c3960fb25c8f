#include "mainwindow/ModelBridge.h"

#include <QMetaObject>

namespace sl {

namespace {
// Fields that can change which rows are visible or their order.
bool affectsRows(ModelField field) {
    switch (field) {
    case ModelField::settings:
    case ModelField::records:
    case ModelField::query:
    case ModelField::groupFilter:
    case ModelField::sortColumn:
    case ModelField::sortAscending:
    case ModelField::collapsedGroups:
        return true;
    default:
        return false;
    }
}
} // namespace

ModelBridge::ModelBridge(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    observer_ = model_.addObserver([this](ModelField field) { onAnnounce(field); });
}

ModelBridge::~ModelBridge() {
    model_.removeObserver(observer_);
}

void ModelBridge::onAnnounce(ModelField field) {
    pending_.fields.set(static_cast<std::size_t>(field));
    if (affectsRows(field)) {
        rowsValid_ = false;
        rows_.clear();
    }
    if (!posted_) {
        posted_ = true;
        QMetaObject::invokeMethod(this, &ModelBridge::refresh, Qt::QueuedConnection);
    }
}

const std::vector<const HostRecord*>& ModelBridge::visibleRows() {
    if (!rowsValid_) {
        rows_ = model_.visibleRows();
        rowsValid_ = true;
    }
    return rows_;
}

void ModelBridge::ensureFresh() {
    if (pending_.any())
        refresh();
}

void ModelBridge::refresh() {
    posted_ = false;
    if (!pending_.any())
        return;
    const Changes changes = pending_;
    pending_ = {};
    emit refreshed(changes);
}

} // namespace sl
