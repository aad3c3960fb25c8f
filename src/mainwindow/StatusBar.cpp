#include "mainwindow/StatusBar.h"

#include "hostdata/Brand.h"
#include "mainwindow/SummaryBar.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace sl {

// The summary and, right after it, the error. The error is shown whole while the line has room
// for it; the summary takes what is left and is cut at its end.
class SummaryLine : public QWidget {
public:
    static constexpr int gap = 10;

    SummaryLine(ElidedLabel* summary, ElidedLabel* error, QWidget* parent)
        : QWidget(parent), summary_(summary), error_(error) {
        summary_->setParent(this);
        error_->setParent(this);
        // Room comes from the row: what the credit leaves.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // The width the summary and the error ask for together.
    int wanted() const {
        int width = summary_->sizeHint().width();
        if (error_->isVisibleTo(this))
            width += gap + error_->sizeHint().width();
        return width;
    }

    void place() {
        const int h = height();
        const int error = error_->isVisibleTo(this) ? std::min(error_->sizeHint().width(), width()) : 0;
        const int summary =
            std::clamp(width() - (error > 0 ? error + gap : 0), 0, summary_->sizeHint().width());
        summary_->setGeometry(0, 0, summary, h);
        error_->setGeometry(summary > 0 ? summary + gap : 0, 0, error, h);
    }

    QSize sizeHint() const override { return {0, summary_->sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, summary_->minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    ElidedLabel* summary_;
    ElidedLabel* error_;
};

StatusBar::StatusBar(ModelBridge& bridge, QWidget* parent) : TintedBar(parent), model_(bridge.model()) {
    setObjectName("statusBar");
    setTint(Theme::barBackground(palette()));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(12, 5, 12, 5);
    row_->setSpacing(18);
    row_->setSizeConstraint(QLayout::SetNoConstraint);
    const QFont caption = Theme::font(Theme::TextStyle::caption);
    summary_ = new ElidedLabel(this);
    summary_->setObjectName("summaryText");
    summary_->setFont(caption);
    error_ = new ElidedLabel(this);
    error_->setObjectName("selectionError");
    error_->setFont(caption);
    error_->setTextColor(Theme::red());
    line_ = new SummaryLine(summary_, error_, this);
    row_->addWidget(line_, 1);

    credit_ = new QToolButton(this);
    credit_->setObjectName("statusCredit");
    credit_->setAutoRaise(true);
    credit_->setFont(caption);
    credit_->setToolTip(SummaryBar::creditToolTip());
    Theme::setTextColor(*credit_, Theme::secondary(palette()));
    connect(credit_, &QToolButton::clicked, this, [this] { model_.showAbout(); });
    // The window may be as narrow as the author alone needs; the full line comes back when it fits.
    credit_->setText(qs(Brand::creditLine));
    creditLineWidth_ = credit_->sizeHint().width();
    credit_->setText(qs(Brand::author));
    credit_->setMinimumWidth(credit_->sizeHint().width());
    row_->addWidget(credit_);

    connect(&bridge, &ModelBridge::refreshed, this, &StatusBar::refresh);
    refresh(ModelBridge::Changes::all());
}

const HostRecord* StatusBar::singleSelection(const AppModel& model) {
    if (model.selection().size() != 1)
        return nullptr;
    return model.record(*model.selection().begin());
}

void StatusBar::refresh(const ModelBridge::Changes& changes) {
    // The summary counts records and the selection and ends with the last round's time.
    if (!changes.has(ModelField::records) && !changes.has(ModelField::selection) &&
        !changes.has(ModelField::lastRoundSeconds))
        return;
    summary_->setText(qs(model_.summary()));
    const HostRecord* single = singleSelection(model_);
    const bool showError = single && single->lastStatus == ProbeStatus::down && single->lastError;
    error_->setText(showError ? qs(*single->lastError) : QString());
    error_->setVisible(showError);
    updateCredit();
    line_->place();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    TintedBar::resizeEvent(event);
    updateCredit();
}

void StatusBar::updateCredit() {
    // The row's width inside its margins, less the gap between the line and the credit.
    const QMargins margins = row_->contentsMargins();
    const int room = width() - margins.left() - margins.right() - row_->spacing();
    const int used = line_->wanted();
    const QString text = used + creditLineWidth_ <= room ? qs(Brand::creditLine) : qs(Brand::author);
    if (credit_->text() != text)
        credit_->setText(text);
}

} // namespace sl
