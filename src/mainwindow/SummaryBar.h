#pragma once

// The bar above the table: the product button (About), the counts of hosts, up, down and off, the
// "Live" mark while monitoring, the status text and the three scan buttons. It follows the
// records, the running state, the status and the settings; every control calls one model
// operation.
//
// Main thread only. Parts carry object names: "summaryCredit", "countHosts", "countUp",
// "countDown", "countOff", "live", "statusText", "scanControls", "newScan", "rescan", "stop".

#include "mainwindow/ModelBridge.h"
#include "uikit/BarWidgets.h"

class QToolButton;

namespace sl {

class SummaryBar : public TintedBar {
    Q_OBJECT
public:
    explicit SummaryBar(ModelBridge& bridge, QWidget* parent = nullptr);

    // Rescan's tooltip for the current settings.
    static QString rescanToolTip(const AppSettings& settings);
    // The tooltip of the product button and of the status bar's credit: name, version and credit.
    static QString creditToolTip();

private:
    void refresh(const ModelBridge::Changes& changes);

    AppModel& model_;
    CountView* hosts_ = nullptr;
    CountView* up_ = nullptr;
    CountView* down_ = nullptr;
    CountView* off_ = nullptr;
    QWidget* live_ = nullptr;
    FitLabel* statusText_ = nullptr;
    QToolButton* newScan_ = nullptr;
    QToolButton* rescan_ = nullptr;
    QToolButton* stop_ = nullptr;
};

} // namespace sl
