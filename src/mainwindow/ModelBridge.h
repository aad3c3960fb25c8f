#pragma once

// The one observer of AppModel for a window. It marks which published fields changed and posts one
// refresh per turn of the event loop; views read the model in `refreshed` (or through ensureFresh()
// from an event handler) and never from the model's observer callback, which runs before the new
// value is stored.
//
// Main thread only. The rows it hands out are the model's cached row views: they point into
// AppModel::records() and stay valid until the next announcement of a field they depend on;
// fresh() says whether they still are.

#include "appmodel/AppModel.h"

#include <QObject>
#include <bitset>
#include <vector>

namespace sl {

class ModelBridge : public QObject {
    Q_OBJECT
public:
    // The fields announced since the previous refresh.
    struct Changes {
        // One bit per ModelField; rowOrder is the last.
        std::bitset<static_cast<std::size_t>(ModelField::rowOrder) + 1> fields;
        bool has(ModelField field) const { return fields.test(static_cast<std::size_t>(field)); }
        bool any() const { return fields.any(); }
        // Every field: what a view reads when it is made.
        static Changes all() {
            Changes changes;
            changes.fields.set();
            return changes;
        }
    };

    explicit ModelBridge(AppModel& model, QObject* parent = nullptr);
    ~ModelBridge() override;

    AppModel& model() const { return model_; }

    // The rows the table shows and the keys move over (AppModel::visibleRows), and the displayed
    // rows with those of folded groups (AppModel::displayedRecords); each computed once per change.
    const std::vector<const HostRecord*>& visibleRows() const { return model_.visibleRows(); }
    const std::vector<const HostRecord*>& displayedRecords() const { return model_.displayedRecords(); }
    // False between an announcement and the refresh that follows it.
    bool fresh() const { return !pending_.any(); }
    // Runs the pending refresh now (for event handlers that may run first, such as a paint inside a
    // modal loop). Never call it from an AppModel observer.
    void ensureFresh();

signals:
    // One per event-loop turn with changes; `changes` lists every field announced since the last.
    void refreshed(const sl::ModelBridge::Changes& changes);

private:
    void onAnnounce(ModelField field);
    void refresh();

    AppModel& model_;
    AppModel::ObserverId observer_ = 0;
    Changes pending_;
    bool posted_ = false;
};

} // namespace sl
