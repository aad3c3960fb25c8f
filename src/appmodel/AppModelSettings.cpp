// Applying settings: publish, save, re-parse, rebuild the records and prune the view state.

#include "appmodel/AppModel.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/HostParser.h"

#include <algorithm>
#include <exception>

namespace sl {

void AppModel::apply(const AppSettings& newSettings, bool preserveStats) {
    const AppSettings old = settings_;
    AppSettings normalized = newSettings.normalized();
    assign(ModelField::settings, settings_, std::move(normalized));
    saveSettings();

    ParseResult parsed = HostParser::parse(settings_.hostList, settings_.parseOptions());
    setWarnings(std::move(parsed.warnings));

    std::vector<HostRecord> list;
    if (preserveStats) {
        list = HostMerge::merge(records_, parsed.targets);
    } else {
        list.reserve(parsed.targets.size());
        for (auto& target : parsed.targets)
            list.emplace_back(std::move(target));
    }
    if (!settings_.resolveAddresses) {
        for (auto& record : list) {
            record.reverseName.reset();
            record.didReverseLookup = false;
        }
    }
    if (old.resolveEveryPing != settings_.resolveEveryPing || old.allowIPv6 != settings_.allowIPv6 ||
        old.findLocalNames != settings_.findLocalNames) {
        ports_.names->clearCache();
        for (auto& record : list)
            if (!HostParser::isIPLiteral(record.target.host))
                record.resolvedAddress.reset();
    }
    setRecords(std::move(list));

    std::unordered_set<Uuid> ids;
    ids.reserve(records_.size());
    for (const auto& record : records_)
        ids.insert(record.id);
    std::unordered_set<Uuid> kept;
    for (const auto& id : selection_)
        if (ids.count(id))
            kept.insert(id);
    setSelection(std::move(kept));
    if (selectionAnchor_ && !ids.count(*selectionAnchor_))
        setSelectionAnchor(std::nullopt);
    if (selectionLead_ && !ids.count(*selectionLead_))
        setSelectionLead(selectionAnchor_);

    const std::vector<std::string> groups = groupNames();
    if (groupFilter_ != "All" && std::find(groups.begin(), groups.end(), groupFilter_) == groups.end())
        setGroupFilter("All");
    std::set<std::string> collapsed;
    for (const auto& key : collapsedGroups_)
        if (key == "Ungrouped" || std::find(groups.begin(), groups.end(), key) != groups.end())
            collapsed.insert(key);
    assign(ModelField::collapsedGroups, collapsedGroups_, std::move(collapsed));

    if (!frozenRank_.empty() || freezeWanted_)
        freezeOrder();
    if (records_.empty())
        stop();
    syncStatusItem();
}

// The text is encoded completely before the file is touched, so a failed encode leaves the file on
// disk as it was.
void AppModel::saveSettings() {
    if (keepSettingsFile_)
        return;
    std::string bytes;
    try {
        bytes = settings_.encode();
    } catch (const std::exception&) {
        return;
    }
    try {
        AtomicFile::write(supportDirectory() / "settings.json", bytes);
    } catch (const std::exception&) {
        // Saving is best effort; the next apply writes the file again.
    }
}

void AppModel::applyKeepingStats(const AppSettings& newSettings) {
    apply(newSettings, true);
    setStatus(running_ ? "Settings updated" : "Settings saved");
}

void AppModel::applyAndStart(const AppSettings& newSettings) {
    stop();
    apply(newSettings, true);
    // beginScan() would apply the same settings a second time if it found no records, hence the
    // test.
    if (!records_.empty())
        beginScan(settings_.clearResultsOnStart);
}

} // namespace sl
