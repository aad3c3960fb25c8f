#pragma once

// The host table of the main window: header, group sections and rows painted from the bridge's
// visible rows. Main thread only.

#include <QWidget>

namespace sl {

class ModelBridge;

class HostTable : public QWidget {
    Q_OBJECT
public:
    explicit HostTable(ModelBridge& bridge, QWidget* parent = nullptr);
    ~HostTable() override;

private:
    ModelBridge& bridge_;
};

} // namespace sl
