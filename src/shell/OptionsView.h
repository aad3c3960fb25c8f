#pragma once

// The "Ping Options" dialog: a window-modal dialog over the main window that edits a private draft
// of the settings (OptionsSession) in five tabs and hands it back whole on Apply or the primary
// button; Cancel drops it. The host-count preview parses on a worker thread and is taken at once
// when it is ready within a short budget, else as soon as it arrives; the newest draft wins. A
// keystroke made while a long parse still runs does not wait at all.
//
// Main thread only. The model outlives the dialog. Every control carries the name of the draft
// field it edits as its object name.

#include "appmodel/AppModel.h"
#include "shell/OptionsBinder.h"
#include "shell/OptionsSession.h"

#include <QDialog>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace sl {

class OptionsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 560, idealWidth = 740, maximumWidth = 1000;
    static constexpr int minimumHeight = 460, idealHeight = 620, maximumHeight = 900;
    // How long a keystroke waits for its preview before the count follows later.
    static constexpr std::chrono::milliseconds previewBudget{20};

    // Shows the model's settings; nothing reaches the model before Apply or the primary button.
    explicit OptionsView(AppModel& model, QWidget* parent = nullptr);
    ~OptionsView() override;

    OptionsSession& session() { return session_; }
    // Runs the event loop until the newest preview has come back or `timeout` has passed; true when
    // it came (tests and benchmarks).
    bool waitForPreview(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Reads the model's records and running state again for the buttons.
    void refreshFromModel();
    // True while a long host list is still going into the editor (read-only meanwhile).
    bool editorFilling() const { return filling_; }
    // Puts the rest of the host list into the editor now.
    void finishFill();

private:
    QWidget* buildHeader();
    QWidget* hostsTab();
    QWidget* pingTab();
    QWidget* alertsTab();
    QWidget* exportTab();
    QWidget* displayTab();

    void loadFile();
    // A long host list goes into the editor a slice of lines per event-loop turn, so the dialog
    // shows at once and no turn lays out a million lines.
    void startFill();
    void fillMore();
    void fillSome(std::chrono::milliseconds budget);
    void apply(bool start);
    void syncPreview();
    void syncButtons();

    AppModel& model_;
    OptionsSession session_;
    // After the session, so it goes first: no edit reaches a session that is gone.
    OptionsBinder binder_{session_};
    QLabel* hostCount_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* primary_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QPlainTextEdit* hostEditor_ = nullptr;
    QLabel* warnings_ = nullptr;
    // The editor's text as last put into the draft, so a keystroke is not written back to it.
    std::string editorText_;
    // Whether the host list (editorText_) is still going into the editor, and how far it got.
    static constexpr std::size_t fillChunk = 64 * 1024;
    static constexpr std::chrono::milliseconds fillBudget{25};
    bool filling_ = false;
    std::size_t fillAt_ = 0;
    // Last: destroyed first, so no result is delivered to a dialog being torn down.
    std::unique_ptr<PreviewWorker> worker_;
};

} // namespace sl
