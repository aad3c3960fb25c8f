/*
 * Puts clipboard, file manager, browser, terminal and file dialog requests onto Qt and D-Bus. Text
 * and paths are converted to Qt's types on the way in, and a chosen file back to a filesystem path
 * on the way out. Revealing a file finishes later in a reply handler, whereas the dialogs hold the
 * caller until the user answers. Open and save share one dialog helper and differ by accept mode.
 */
#include "platform/DesktopServices.h"

#include "appmodel/TerminalScripts.h"
#include "uikit/QtText.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace sl {

ProcessActivity::Token IdleProcessActivity::begin(std::uint64_t, const std::string&) {
    // Tokens count up from 1, so two activities begun on the same object get different ones;
    // nothing is kept for end() to release.
    return next_++;
}

void IdleProcessActivity::end(Token) {}

void ClipboardPasteboard::setText(const std::string& text) {
    QGuiApplication::clipboard()->setText(qs(text));
}

// Once the D-Bus call is sent the result is true, even if the file manager later fails; only
// without a session bus does it report how opening the folder went.
bool DesktopWorkspace::revealFile(const std::filesystem::path& file) {
    const QUrl fileUrl = QUrl::fromLocalFile(qpath(file));
    const QUrl folderUrl = QUrl::fromLocalFile(qpath(file.parent_path()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QDesktopServices::openUrl(folderUrl);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString()} << QString();
    // The application owns the watcher, since the reply comes after this function has returned. No
    // answer within 5000 ms counts as an error and opens the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folderUrl](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             QDesktopServices::openUrl(folderUrl);
                         w->deleteLater();
                     });
    return true;
}

bool DesktopWorkspace::openURL(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(qs(url)));
}

bool DesktopWorkspace::openInTerminal(const std::filesystem::path& script) {
    return TerminalScripts::open(script);
}

namespace {

// One modal file dialog; the chosen file, or nothing when it was cancelled.
std::optional<std::filesystem::path> runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode,
                                                   const std::string& title, const std::string& prompt,
                                                   const std::string& proposedName = {}) {
    QFileDialog dialog(parent);
    // Opening needs a file that exists; saving must also accept a name not on disk yet.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(mode);
    dialog.setWindowTitle(qs(title));
    if (!prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, qs(prompt));
    if (mode == QFileDialog::AcceptSave)
        dialog.selectFile(qs(proposedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return fsPath(dialog.selectedFiles().front());
}

} // namespace

DialogFilePanels::DialogFilePanels(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

std::optional<std::filesystem::path> DialogFilePanels::chooseFileToOpen(const OpenPanelRequest& request) {
    // The parent is asked for at each call, so the dialog belongs to the window of that moment.
    return runFileDialog(parent_ ? parent_() : nullptr, QFileDialog::AcceptOpen, request.message,
                         request.prompt);
}

std::optional<std::filesystem::path> DialogFilePanels::chooseFileToSave(const SavePanelRequest& request) {
    return runFileDialog(parent_ ? parent_() : nullptr, QFileDialog::AcceptSave, request.title,
                         request.prompt, request.proposedName);
}

} // namespace sl
