/*
 * Ties each dialog to a boolean in the model: the flag going up opens a dialog, and a dialog that
 * ends by its own buttons lowers the flag again. Both presenters are children of the window, which
 * ends their life with its own. Model changes come in through the bridge's refreshed signal, which
 * syncs the flag that changed and refreshes an open options dialog.
 */
#include "shell/ShellDialogs.h"

#include "mainwindow/MainWindow.h"
#include "shell/HelpView.h"
#include "shell/OptionsView.h"

#include <QPointer>

namespace sl {

namespace {

// Keeps one dialog up while the model's flag is true. The dialog is made fresh for each
// presentation; however it ends, the flag goes back to false.
template <typename Dialog> class Presenter : public QObject {
public:
    using Make = std::function<Dialog*()>;
    using Flag = std::function<bool()>;
    using Dismissed = std::function<void()>;

    Presenter(MainWindow& window, Make make, Flag flag, Dismissed dismissed)
        : QObject(&window), make_(std::move(make)), flag_(std::move(flag)), dismissed_(std::move(dismissed)) {
    }

    void sync() {
        if (flag_() && !dialog_) {
            dialog_ = make_();
            QObject::connect(dialog_, &QDialog::finished, this, [this, d = dialog_.data()] {
                // Not deleted at once, because the dialog is still emitting its own signal here.
                d->deleteLater();
                // Cleared before dismissed_ runs, so a sync() set off by lowering the flag finds
                // no dialog to reject again.
                if (dialog_ == d)
                    dialog_ = nullptr;
                dismissed_();
            });
            dialog_->open();
        } else if (!flag_() && dialog_) {
            // QDialog's reject() emits finished, so this way out runs the same handler as a button
            // does.
            dialog_->reject();
        }
    }

    Dialog* dialog() const { return dialog_; }

private:
    Make make_;
    Flag flag_;
    Dismissed dismissed_;
    QPointer<Dialog> dialog_;
};

} // namespace

void installShellDialogs(MainWindow& window) {
    AppModel& model = window.model();
    auto* options = new Presenter<OptionsView>(
        window, [&window, &model] { return new OptionsView(model, &window); },
        [&model] { return model.showOptions(); }, [&model] { model.setShowOptions(false); });
    options->setObjectName("optionsPresenter");
    auto* help = new Presenter<HelpView>(
        window, [&window] { return new HelpView(&window); }, [&model] { return model.showHelp(); },
        [&model] { model.setShowHelp(false); });
    help->setObjectName("helpPresenter");

    QObject::connect(&window.bridge(), &ModelBridge::refreshed, options,
                     [options, help](const ModelBridge::Changes& changes) {
                         if (changes.has(ModelField::showOptions))
                             options->sync();
                         if (changes.has(ModelField::showHelp))
                             help->sync();
                         // Checked after the syncs: a dialog closed by this same change is already
                         // gone from dialog().
                         if (options->dialog() &&
                             (changes.has(ModelField::records) || changes.has(ModelField::running)))
                             options->dialog()->refreshFromModel();
                     });
    // A flag that is already true opens its dialog now, without waiting for a change.
    options->sync();
    help->sync();
}

} // namespace sl
