/*
 * Gathers the model's field announcements into one pending set and hands it to the views in a
 * single queued signal.
 */
#include "mainwindow/ModelBridge.h"

#include <QMetaObject>

namespace sl {

ModelBridge::ModelBridge(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    observer_ = model_.addObserver([this](ModelField field) { onAnnounce(field); });
}

ModelBridge::~ModelBridge() {
    model_.removeObserver(observer_);
}

void ModelBridge::onAnnounce(ModelField field) {
    pending_.fields.set(static_cast<std::size_t>(field));
    if (!posted_) {
        posted_ = true;
        QMetaObject::invokeMethod(this, &ModelBridge::refresh, Qt::QueuedConnection);
    }
}

void ModelBridge::ensureFresh() {
    if (pending_.any())
        refresh();
}

void ModelBridge::refresh() {
    // After an early ensureFresh() the queued call still arrives, and finds nothing pending.
    posted_ = false;
    if (!pending_.any())
        return;
    const Changes changes = pending_;
    pending_ = {};
    emit refreshed(changes);
}

} // namespace sl
