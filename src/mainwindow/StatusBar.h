#pragma once

// The bar under the table: the summary line, right after it the last error of the one selected
// host while that host is down (in red), and the credit at the right end: the whole credit line
// when it fits beside the summary and the error, else the author alone. It follows the records,
// the selection and the round time.
//
// Main thread only. Parts carry object names: "summaryText", "selectionError", "statusCredit".

#include "mainwindow/ModelBridge.h"
#include "uikit/BarWidgets.h"

class QHBoxLayout;
class QToolButton;

namespace sl {

class SummaryLine;

class StatusBar : public TintedBar {
    Q_OBJECT
public:
    explicit StatusBar(ModelBridge& bridge, QWidget* parent = nullptr);

    // The one selected record, or none when the selection does not hold exactly one id.
    static const HostRecord* singleSelection(const AppModel& model);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh(const ModelBridge::Changes& changes);
    void updateCredit();

    AppModel& model_;
    QHBoxLayout* row_ = nullptr;
    SummaryLine* line_ = nullptr;
    ElidedLabel* summary_ = nullptr;
    ElidedLabel* error_ = nullptr;
    QToolButton* credit_ = nullptr;
    int creditLineWidth_ = 0;
};

} // namespace sl
