// Selection, the host commands (enable, import, export, copies, terminal, custom menu) and the
// launch sequence of the window front end.

#include "appmodel/AppModel.h"

#include "appmodel/AboutPanel.h"
#include "appmodel/CommandTemplate.h"
#include "appmodel/HostCopy.h"
#include "appmodel/LaunchOptions.h"
#include "appmodel/Selection.h"
#include "appmodel/TerminalScripts.h"
#include "hostdata/AtomicFile.h"
#include "hostdata/Exporter.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextFile.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

namespace sl {

namespace {

constexpr std::size_t kTerminalLimit = 8;

std::vector<HostRecord> valuesOf(const std::vector<const HostRecord*>& rows) {
    std::vector<HostRecord> values;
    values.reserve(rows.size());
    for (const HostRecord* row : rows)
        values.push_back(*row);
    return values;
}

// A working copy: the selection rules change it while the model keeps its old fields until
// store().
RowSelection selectionOf(const AppModel& model) {
    return RowSelection{model.selection(), model.selectionAnchor(), model.selectionLead()};
}

// Always all three fields, also when nothing changed, then the keyboard to the table.
void store(AppModel& model, RowSelection s) {
    // Each setter announces on its own, so an observer can meet the new ids beside the old anchor
    // and lead; a repaint posted for later sees all three.
    model.setSelection(std::move(s.ids));
    model.setSelectionAnchor(s.anchor);
    model.setSelectionLead(s.lead);
    model.focusTable();
}

// The selected displayed rows, else every displayed row; display order.
std::vector<const HostRecord*> targetRows(const AppModel& model) {
    // records() looks among the displayed rows, so a selection wholly hidden by the filter counts
    // as none and every displayed row is taken.
    std::vector<const HostRecord*> rows = model.records(model.selection());
    if (rows.empty())
        rows = model.displayedRecords();
    return rows;
}

std::string counted(std::size_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

} // namespace

// ---- selection

void AppModel::select(const Uuid& id, bool command, bool shift) {
    // Click, move, jump and select-all share this path: copy the three fields, change the copy
    // against the visible ids, store it back whole.
    RowSelection s = selectionOf(*this);
    s.click(id, command, shift, visibleIds());
    store(*this, std::move(s));
}

void AppModel::moveSelection(std::int64_t by, bool extending) {
    RowSelection s = selectionOf(*this);
    s.move(by, extending, visibleIds());
    store(*this, std::move(s));
}

void AppModel::jumpSelection(bool toEnd, bool extending) {
    RowSelection s = selectionOf(*this);
    s.jump(toEnd, extending, visibleIds());
    store(*this, std::move(s));
}

void AppModel::selectAll() {
    RowSelection s = selectionOf(*this);
    s.selectAll(visibleIds());
    store(*this, std::move(s));
}

void AppModel::clearSelection() {
    setSelection({});
    setSelectionAnchor(std::nullopt);
    setSelectionLead(std::nullopt);
}

void AppModel::typeSelect(const std::string& text) {
    // Brings typeBuffer_ up to date, so the matching below must come after it.
    const bool continuing = TypeAhead::type(typeBuffer_, typeAt_, text, ports_.mainQueue->wallNow());
    const std::vector<const HostRecord*>& rows = visibleRows();
    // The search works on positions, so the lead's id is turned into its row first; this stays
    // empty when the lead is not among the visible rows.
    std::optional<std::size_t> leadAt;
    if (selectionLead_)
        for (std::size_t i = 0; i < rows.size() && !leadAt; ++i)
            if (rows[i]->id == *selectionLead_)
                leadAt = i;
    if (typeBuffer_.empty())
        return;
    // Only the rows the search visits are looked at, and no name is built for them.
    const auto matches = [&](std::size_t p) { return TypeAhead::rowMatches(*rows[p], typeBuffer_); };
    if (const auto found = TypeAhead::matchWhere(rows.size(), leadAt, continuing, matches)) {
        const Uuid id = rows[*found]->id;
        select(id, false, false);
    }
}

// ---- host commands

void AppModel::setEnabled(bool enabled, const std::unordered_set<Uuid>& ids) {
    // Counts first, so that a call that changes nothing announces nothing. With five matching
    // records of which three already have the wanted state, changed is 2 and the status names 2
    // hosts.
    std::size_t changed = 0;
    for (const auto& record : records_)
        if (record.enabled != enabled && ids.count(record.id))
            ++changed;
    if (changed == 0)
        return;
    // Completes a round being prepared, which swaps new states into the records, so the flags are
    // set on the result and not lost under it. No pointer into the records may be carried across
    // this call.
    announce(ModelField::records);
    for (auto& record : records_)
        if (record.enabled != enabled && ids.count(record.id)) {
            // Takes the record out of the counts under its old state and puts it back under the
            // new one, which spares a recount of the whole list.
            countRecord(record, -1);
            record.enabled = enabled;
            countRecord(record, +1);
        }
    setStatus(std::string(enabled ? "Enabled " : "Disabled ") + counted(changed, "host", "hosts"));
    syncStatusItem();
}

// Walking the displayed rows rather than the ids gives display order and leaves out ids that are
// not displayed.
std::vector<const HostRecord*> AppModel::records(const std::unordered_set<Uuid>& ids) const {
    std::vector<const HostRecord*> rows;
    if (ids.empty())
        return rows;
    for (const HostRecord* row : displayedRecords())
        if (ids.count(row->id))
            rows.push_back(row);
    return rows;
}

// Without a panels port, or when no file is chosen, nothing changes, the status included.
void AppModel::loadHostFile() {
    if (!ports_.panels)
        return;
    const auto file =
        ports_.panels->chooseFileToOpen({"Load", "Choose a text file of host names or IP addresses"});
    if (!file || file->empty())
        return;
    importHostFile(*file, true);
}

void AppModel::importHostFile(const std::filesystem::path& file, bool replace) {
    importHostText(file, TextFile::tryRead(file), replace);
}

void AppModel::importHostText(const std::filesystem::path& file, const std::optional<std::string>& text,
                              bool replace) {
    // Missing text means the file could not be read; empty text is a real list and, with replace,
    // clears the current one.
    if (!text) {
        setStatus("Could not read " + file.filename().string());
        return;
    }
    AppSettings copy = settings_;
    // A list of nothing but white space is replaced as well. Otherwise the new text starts on its
    // own line: a list "a" and a file "b" become two lines, a and b.
    if (replace || TextUtil::trimmed(copy.hostList).empty())
        copy.hostList = *text;
    else
        copy.hostList = copy.hostList + "\n" + *text;
    copy.didConfigure = true;
    apply(copy, true);
    showMainWindow();
    // Set last, so that it is what remains in the status line. The count is of all records after
    // apply(), so when appending it includes the hosts from before.
    setStatus("Loaded " + file.filename().string() + " \u00B7 " + std::to_string(records_.size()) + " hosts");
}

void AppModel::exportReport(ExportFormat format) {
    if (!ports_.panels)
        return;
    const auto file = ports_.panels->chooseFileToSave({"Export " + std::string(title(format)), "Export",
                                                       "SonarLattice." + std::string(fileExtension(format))});
    if (!file || file->empty())
        return;
    // Gathered after the panel has closed: row pointers taken before it would go stale if the
    // records changed while it was open.
    const std::vector<const HostRecord*> rows = targetRows(*this);
    try {
        Exporter::write(valuesOf(rows), format, file->string(), HostCopy::reportOptions(settings_),
                        ports_.mainQueue->wallNow());
    } catch (const std::exception& error) {
        setStatus(error.what());
        return;
    }
    setStatus("Exported " + counted(rows.size(), "row", "rows") + " to " + file->filename().string());
}

void AppModel::copySelectionOrVisible() {
    const std::vector<const HostRecord*> selected = records(selection_);
    // An empty selection stands for everything displayed, and the status call below is told which
    // of the two cases applied.
    const std::vector<const HostRecord*> rows = selected.empty() ? displayedRecords() : selected;
    if (rows.empty())
        return;
    if (ports_.pasteboard)
        ports_.pasteboard->setText(HostCopy::rowsText(valuesOf(rows), HostCopy::reportOptions(settings_)));
    setStatus(HostCopy::copiedRowsStatus(rows.size(), selected.empty()));
}

void AppModel::copyRows(const std::vector<const HostRecord*>& rows) {
    if (rows.empty())
        return;
    if (ports_.pasteboard)
        ports_.pasteboard->setText(HostCopy::rowsText(valuesOf(rows), HostCopy::reportOptions(settings_)));
    setStatus(HostCopy::copiedRowsStatus(rows.size(), false));
}

void AppModel::copyHostNames() {
    std::vector<std::string> lines;
    for (const HostRecord* row : targetRows(*this))
        lines.push_back(HostCopy::displayedHostName(*row));
    copyLines(lines, "host name", "host names");
}

void AppModel::copyAddresses() {
    std::vector<std::string> lines;
    for (const HostRecord* row : targetRows(*this))
        lines.push_back(HostCopy::address(*row));
    copyLines(lines, "address", "addresses");
}

void AppModel::copyLines(const std::vector<std::string>& lines, std::string_view singular,
                         std::string_view plural) {
    // No text means nothing to copy, and the clipboard and the status are left as they are. The
    // number shown in the status is keptLineCount(), not the size of the list passed in.
    const auto text = HostCopy::linesText(lines);
    if (!text)
        return;
    if (ports_.pasteboard)
        ports_.pasteboard->setText(*text);
    setStatus(HostCopy::copiedLinesStatus(HostCopy::keptLineCount(lines), singular, plural));
}

void AppModel::copyHistory(const HostRecord& record) {
    const auto text = HostCopy::historyText(record, DisplayFormat::from(settings_));
    if (!text)
        return;
    if (ports_.pasteboard)
        ports_.pasteboard->setText(*text);
    setStatus(HostCopy::copiedHistoryStatus(record.history.size()));
}

// Rows are opened in order and the first failure ends the loop: scripts already opened stay open,
// and the status tells what stopped the rest.
void AppModel::pingInTerminal(const std::vector<const HostRecord*>& rows) {
    if (rows.empty())
        return;
    // 12 rows give 8 here and the closing message; 3 rows give 3 and, if all goes well, leave the
    // status as it was.
    const std::size_t taken = std::min(rows.size(), kTerminalLimit);
    for (std::size_t i = 0; i < taken; ++i) {
        const auto command = TerminalScripts::pingCommand(*rows[i]);
        if (!command) {
            setStatus("Could not open Terminal: " + HostCopy::address(*rows[i]) + " is not a usable address");
            return;
        }
        const TerminalScripts::ScriptResult script = TerminalScripts::makeScript(*command);
        if (!script.file) {
            setStatus("Could not open Terminal: " + script.error);
            return;
        }
        if (ports_.workspace)
            ports_.workspace->openInTerminal(*script.file); // the outcome is not examined
    }
    if (rows.size() > kTerminalLimit)
        setStatus("Opened Terminal for the first " + std::to_string(kTerminalLimit) + " hosts");
}

// A caption shares its number with its command; Caption2 is the separator, so there is no
// Command2. The host name and address are filled in for each row when runCustom() renders the
// command.
const std::string& AppModel::defaultCustomMenu() {
    // The same three entries and separator everywhere, with this system's tools in the commands.
    static const std::string text = "[CustomMenu]\n"
                                    "Caption0=Open in Browser\n"
                                    "Command0=xdg-open http://%IPAddress%\n"
                                    "Caption1=Copy IP Address\n"
                                    "Command1=printf %s %IPAddress% | xclip -selection clipboard\n"
                                    "Caption2=-\n"
                                    "Caption3=Say Host Name\n"
                                    "Command3=spd-say %HostName%";
    return text;
}

void AppModel::revealCustomMenu() {
    const std::filesystem::path folder = supportDirectory();
    try {
        AtomicFile::createFolders(folder);
    } catch (const FileError&) {
        // The write below fails too and is ignored; the viewer is still asked.
    }
    const std::filesystem::path file = folder / "CustomMenu.ini";
    std::error_code error;
    // Only a regular file, or a link to one, holds a menu; a dangling link gets the default content
    // in the file it names.
    const bool present = std::filesystem::is_regular_file(std::filesystem::status(file, error));
    // The error_code form of status() reports a missing file without throwing, so present is
    // simply false. A regular file already there is not rewritten.
    if (!present) {
        try {
            AtomicFile::write(file, defaultCustomMenu());
        } catch (const std::exception&) {
            // Ignored: the menu is then empty.
        }
    }
    if (ports_.workspace)
        ports_.workspace->revealFile(file);
    // Comes after the write, so that a menu file just created is loaded at once.
    reloadCustomMenu();
}

// Runs one command per row, in the order given. ports_.commands needs no check because the
// constructor fills it when empty.
void AppModel::runCustom(const CustomMenuItem& item, const std::vector<const HostRecord*>& rows) {
    if (item.isSeparator || rows.empty())
        return;
    const DisplayFormat format = DisplayFormat::from(settings_);
    for (const HostRecord* row : rows)
        ports_.commands->run(CommandTemplate::render(item.command, *row, format));
}

void AppModel::showAbout() {
    AboutPanel::show(*ports_.windows);
}

// ---- launch

void AppModel::launch() {
    launch(LaunchBridge::options());
}

// Settles the host list, applies the options, then either starts scanning or leads to the options
// view. The order matters: the later choices read settings_ and records_ as apply() has left them.
void AppModel::launch(const LaunchOptions& options) {
    if (!lifetimeActivity_)
        lifetimeActivity_ = ports_.activity->begin(0xC000, "SonarLattice keeps monitoring available");

    launchError_.clear();
    bool start = false;
    bool listFromCommandLine = false;
    std::string listText;
    if (options.loadFile || !options.hostArguments.empty()) {
        // A load file that cannot be read does not undo this: with host arguments the list is
        // still made, from them alone.
        bool haveList = !options.hostArguments.empty();
        if (options.loadFile) {
            const std::string expanded = PathTokens::expand(*options.loadFile);
            if (auto text = TextFile::tryRead(expanded)) {
                listText = std::move(*text);
                haveList = true;
            } else {
                // Kept through the first round, which would otherwise replace it before it is seen.
                launchError_ = "Could not read " + expanded;
                setStatus(launchError_);
            }
        }
        if (haveList) {
            listFromCommandLine = true;
            // Joined as given: an empty argument still makes its own line.
            if (!options.hostArguments.empty()) {
                if (!listText.empty())
                    listText += '\n';
                // The file's text comes first, then the arguments: a file with a and b plus the
                // arguments c and d gives four lines, a to d. An empty file adds no blank line at
                // the top.
                for (std::size_t i = 0; i < options.hostArguments.size(); ++i)
                    listText += (i ? "\n" : "") + options.hostArguments[i];
            }
        }
    }

    AppSettings copy = settings_;
    options.apply(copy);
    if (listFromCommandLine) {
        // Set after options.apply(), so the list built above is the one that counts.
        copy.hostList = listText;
        copy.didConfigure = true;
        apply(copy, false);
        // A list from the command line starts scanning unless the options say otherwise; without
        // one, the startImmediately setting decides.
        start = options.startImmediately.value_or(true);
    } else {
        apply(copy, false);
        start = options.startImmediately.value_or(settings_.startImmediately);
    }

    reloadCustomMenu();
    syncStatusItem();

    const bool hide = settings_.menuBarIcon && settings_.startHidden;
    // The queued jobs may run after the model is gone, so they hold a weak pointer and touch the
    // model only if it still locks.
    std::weak_ptr<bool> alive = alive_;
    // A start with no records falls through to the options view below, as there would be nothing
    // to ping.
    if (start && !records_.empty()) {
        beginScan(settings_.clearResultsOnStart);
        if (hide) {
            // Hiding waits for a later turn of the main queue, and this path returns before the
            // regular policy is requested.
            ports_.mainQueue->post([this, alive] {
                if (alive.lock())
                    hideWindows();
            });
            return;
        }
        ports_.windows->setActivationPolicy(ActivationPolicy::regular);
        return;
    }
    ports_.mainQueue->postAfter(std::chrono::milliseconds(300), [this, alive] {
        if (alive.lock())
            setShowOptions(true);
    });
    ports_.windows->setActivationPolicy(ActivationPolicy::regular);
}

// showMainWindow() is the way back: it sets the regular policy again and raises or builds the
// window.
void AppModel::hideWindows() {
    ports_.windows->setActivationPolicy(ActivationPolicy::accessory);
    ports_.windows->orderOutMainWindows();
}

} // namespace sl
