#include "appmodel/AppModel.h"

#include "appmodel/AboutPanel.h"
#include "appmodel/CommandRunner.h"
#include "appmodel/NameServicesAdapter.h"
#include "hostdata/AtomicFile.h"
#include "hostdata/SupportPaths.h"
#include "hostdata/TextFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace sl {

namespace {

constexpr std::string_view fieldNames[] = {
    "settings",
    "records",
    "warnings",
    "status",
    "running",
    "showOptions",
    "showHelp",
    "query",
    "groupFilter",
    "selection",
    "selectionAnchor",
    "selectionLead",
    "sortColumn",
    "sortAscending",
    "collapsedGroups",
    "roundIndex",
    "lastRoundSeconds",
    "customMenu",
    "localNetworkBlocked",
    "rowOrder",
};

// Used when no activity port is given, so callers need no null check; tokens count up from 1 and
// ending one does nothing.
class NoActivity : public ProcessActivity {
public:
    Token begin(std::uint64_t, const std::string&) override { return ++last_; }
    void end(Token) override {}

private:
    Token last_ = 0;
};

class NoSound : public SoundPlayer {
public:
    void play(const std::string&) override {}
};

// Remembers the policy so that it reads back as set. raiseMainWindow() answers false, which sends
// showMainWindow() on to the openMainWindow hook.
class NoWindows : public WindowSystem {
public:
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override {}
    bool raiseMainWindow() override { return false; }

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

// A custom menu is a few lines: past this, the file is no menu of a person's making.
constexpr std::size_t maxCustomMenuBytes = std::size_t{4} << 20;

// Through the text-file reader's guard: only a regular file, never blocking, at most `limit` bytes.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::size_t limit = TextFile::maxBytes) {
    try {
        return TextFile::readBytes(file, limit);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// Decodes each sequence by its lead byte and checks the code point it yields. Stray continuation
// bytes, cut-off sequences, overlong forms, surrogates and values above 0x10FFFF are refused;
// empty text is valid.
bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b >> 5) == 0x6) {
            n = 2;
            c = b & 0x1F;
        } else if ((b >> 4) == 0xE) {
            n = 3;
            c = b & 0x0F;
        } else if ((b >> 3) == 0x1E) {
            n = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        // Checked before the loop below, which would otherwise read past the end of a cut-off
        // sequence.
        if (i + n > s.size())
            return false;
        // Each continuation byte adds six bits: 0xC3 0xA9 starts with c = 3, and (3 << 6) | 0x29
        // gives 0xE9.
        for (std::size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (cont & 0x3F);
        }
        // Each length has a smallest value: 0xC0 0x80 decodes to 0, which fits in one byte, so the
        // two-byte form is refused.
        if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

std::optional<Ports>& installedPorts() {
    static std::optional<Ports> ports;
    return ports;
}

} // namespace

std::string_view rawValue(ModelField field) {
    return fieldNames[static_cast<std::size_t>(field)];
}

// ports_ is declared before statusItem_, so it is already built when the second initialiser reads
// it. The main queue and the prober have no fallback.
AppModel::AppModel(Ports ports) : ports_(std::move(ports)), statusItem_(ports_.statusItem) {
    if (!ports_.mainQueue || !ports_.prober) {
        std::fputs("AppModel needs a main queue and a prober\n", stderr);
        std::abort();
    }
    if (!ports_.activity)
        ports_.activity = std::make_shared<NoActivity>();
    if (!ports_.sound)
        ports_.sound = std::make_shared<NoSound>();
    if (!ports_.commands)
        ports_.commands = std::make_shared<ShellCommandSink>();
    if (!ports_.names)
        ports_.names = std::make_shared<SystemNameServices>();
    if (!ports_.windows)
        ports_.windows = std::make_shared<NoWindows>();
    if (!ports_.supportDirectory)
        ports_.supportDirectory = [] { return SupportPaths::directory(); };

    loadSettings();

    statusItem_.onShow = [this] { showMainWindow(); };
    statusItem_.onStart = [this] { rescan(); };
    statusItem_.onNewScan = [this] { newScan(); };
    statusItem_.onStop = [this] { stop(); };
    // The About command needs nothing of the model.
    statusItem_.onAbout = [windows = ports_.windows] { AboutPanel::show(*windows); };
}

void AppModel::installPorts(Ports ports) {
    // Replaces any earlier ports, but a model already made by shared() keeps the copy it was built
    // with.
    installedPorts() = std::move(ports);
}

AppModel& AppModel::shared() {
    static AppModel* model = [] {
        if (!installedPorts()) {
            std::fputs("AppModel::shared() used before installPorts()\n", stderr);
            std::abort();
        }
        // Never destroyed: it lives until the process ends.
        return new AppModel(*installedPorts());
    }();
    return *model;
}

AppModel::ObserverId AppModel::addObserver(Observer observer) {
    const ObserverId id = nextObserverId_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void AppModel::removeObserver(ObserverId id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void AppModel::announce(ModelField field) {
    // A change of the records or the settings comes after the round being prepared, as it would
    // if that round had been applied in one go.
    if (pendingRound_ && (field == ModelField::records || field == ModelField::settings))
        completeRound();
    // No job may read the records while they change.
    if (field == ModelField::records)
        stopOrderJobs();
    invalidateRows(field);
    for (const auto& [id, observer] : observers_)
        observer(field);
}

void AppModel::setWarnings(std::vector<std::string> value) {
    assign(ModelField::warnings, warnings_, std::move(value));
}
void AppModel::setStatus(std::string value) {
    assign(ModelField::status, status_, std::move(value));
}
void AppModel::setShowOptions(bool value) {
    assign(ModelField::showOptions, showOptions_, value);
}
void AppModel::setShowHelp(bool value) {
    assign(ModelField::showHelp, showHelp_, value);
}
void AppModel::setQuery(std::string value) {
    assign(ModelField::query, query_, std::move(value));
}
void AppModel::setGroupFilter(std::string value) {
    assign(ModelField::groupFilter, groupFilter_, std::move(value));
}
void AppModel::setSelection(std::unordered_set<Uuid> value) {
    assign(ModelField::selection, selection_, std::move(value));
}
void AppModel::setSelectionAnchor(std::optional<Uuid> value) {
    assign(ModelField::selectionAnchor, selectionAnchor_, value);
}
void AppModel::setSelectionLead(std::optional<Uuid> value) {
    assign(ModelField::selectionLead, selectionLead_, value);
}
void AppModel::setLocalNetworkBlocked(bool value) {
    assign(ModelField::localNetworkBlocked, localNetworkBlocked_, value);
}
void AppModel::setRecords(std::vector<HostRecord> value) {
    assign(ModelField::records, records_, std::move(value));
    index_.reset();
    frozenRankAt_.reset();
    displayedAt_.reset(); // positions into the previous list mean nothing in this one
    recount();
    // A column click whose order the worker had not finished freezes over the new list.
    if (freezeWanted_)
        freezeOrder();
}
void AppModel::setRoundIndex(std::int64_t value) {
    assign(ModelField::roundIndex, roundIndex_, value);
}
void AppModel::setLastRoundSeconds(std::optional<double> value) {
    assign(ModelField::lastRoundSeconds, lastRoundSeconds_, value);
}

// The running rule: the activity exists exactly while the loop runs.
void AppModel::setRunning(bool value) {
    // running_ is stored before the tests below read it. activity_ guards against repeats: setting
    // true twice begins one activity, and setting false with none open ends nothing.
    assign(ModelField::running, running_, value);
    if (running_ && !activity_) {
        activity_ = ports_.activity->begin(0xEFFFFF, "Pinging hosts");
    } else if (!running_ && activity_) {
        ports_.activity->end(*activity_);
        activity_.reset();
    }
}

std::filesystem::path AppModel::supportDirectory() const {
    return ports_.supportDirectory();
}

// A missing file leaves the defaults in use without a message. This runs from the constructor,
// before an observer can be added, so status_ is written directly.
void AppModel::loadSettings() {
    AppSettings loaded;
    const std::filesystem::path file = supportDirectory() / "settings.json";
    struct stat info {};
    // Only a regular file (or a link to one) is read: a FIFO or device would block the start.
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // This text stands when the bytes could not be read, since decodeStored() is not called
        // then.
        std::string error = "it could not be opened";
        const auto bytes = readWholeFile(file);
        auto decoded = bytes ? AppSettings::decodeStored(*bytes, &error) : std::nullopt;
        if (decoded) {
            loaded = std::move(*decoded);
        } else {
            // Defaults are in use now and the next save rewrites the file: keep what was there
            // first, or, when no copy can be made, never rewrite it.
            const std::filesystem::path copy = supportDirectory() / "settings.json.unreadable";
            try {
                // With nothing read there is nothing to copy; throwing joins the path of a failed
                // copy, which sets keepSettingsFile_.
                if (!bytes)
                    throw FileError({}, error);
                AtomicFile::write(copy, *bytes);
                status_ = "Could not read settings.json (" + error + "); kept it as " + copy.string();
            } catch (const std::exception&) {
                keepSettingsFile_ = true;
                status_ = "Could not read settings.json (" + error + "); it is left as it was";
            }
        }
    }
    assign(ModelField::settings, settings_, std::move(loaded));
}

// The policy goes back to regular first, undoing the accessory policy of hideWindows(). The hook
// runs only when raiseMainWindow() returns false, so a window that could be raised is not built
// again.
void AppModel::showMainWindow() {
    ports_.windows->setActivationPolicy(ActivationPolicy::regular);
    ports_.windows->activate();
    if (ports_.windows->raiseMainWindow())
        return;
    if (openMainWindow_)
        openMainWindow_();
}

void AppModel::focusTable() const {
    if (focusTable_)
        focusTable_();
}

void AppModel::reloadCustomMenu() {
    // Stays empty when the file cannot be read or is not valid UTF-8, and is published even then,
    // so an earlier menu does not linger.
    std::vector<CustomMenuItem> menu;
    if (const auto text = readWholeFile(supportDirectory() / "CustomMenu.ini", maxCustomMenuBytes);
        text && isValidUTF8(*text))
        menu = CustomMenuFile::parse(*text);
    assign(ModelField::customMenu, customMenu_, std::move(menu));
}

} // namespace sl
