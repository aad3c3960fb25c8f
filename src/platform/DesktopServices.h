#pragma once

// The small desktop ports: clipboard, file manager / browser / terminal, open and save dialogs,
// and the process activity that Linux has no use for. Main thread only.

#include "appmodel/Ports.h"

#include <functional>

class QWidget;

namespace sl {

class IdleProcessActivity : public ProcessActivity {
public:
    Token begin(std::uint64_t options, const std::string& reason) override;
    void end(Token token) override;

private:
    Token next_ = 1;
};

class ClipboardPasteboard : public Pasteboard {
public:
    void setText(const std::string& text) override;
};

class DesktopWorkspace : public Workspace {
public:
    // Asks the file manager over D-Bus to show the file selected; opens its folder when no file
    // manager answers. Returns at once.
    bool revealFile(const std::filesystem::path& file) override;
    bool openURL(const std::string& url) override;
    bool openInTerminal(const std::filesystem::path& script) override;
};

class DialogFilePanels : public FilePanels {
public:
    // `parent` gives the window the dialogs belong to (may give null).
    explicit DialogFilePanels(std::function<QWidget*()> parent = {});
    std::optional<std::filesystem::path> chooseFileToOpen(const OpenPanelRequest& request) override;
    std::optional<std::filesystem::path> chooseFileToSave(const SavePanelRequest& request) override;

private:
    std::function<QWidget*()> parent_;
};

} // namespace sl
