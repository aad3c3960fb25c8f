/*
 * Builds the popup for one row. The records to act on are chosen once and kept as a set of ids,
 * and the copy, ping and custom commands turn those ids back into records through a shared lambda
 * when they fire. Labels, the count in them and the choice between enable and disable are fixed
 * while the menu is built.
 */
#include "mainwindow/HostRowMenu.h"

#include "appmodel/HostCopy.h"
#include "uikit/QtText.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace sl {

std::unique_ptr<QMenu> hostRowMenu(AppModel& model, const HostRecord& row) {
    const auto& selection = model.selection();
    std::vector<const HostRecord*> targets;
    // With three hosts selected, a click on a fourth gives one target, while a click on one of the
    // three gives all three.
    if (selection.count(row.id) && selection.size() > 1)
        targets = model.records(selection);
    else
        targets = {&row};
    const std::size_t n = targets.size();
    std::unordered_set<Uuid> ids;
    for (const HostRecord* r : targets)
        ids.insert(r->id);
    // One disabled host among the targets is enough to offer "Enable", which then applies to all
    // of them, so a mixed selection ends up uniform.
    const bool anyDisabled =
        std::any_of(targets.begin(), targets.end(), [](const HostRecord* r) { return !r->enabled; });
    // Captures the ids by value: the pointers in targets may be stale by the time an action runs.
    const auto rows = [&model, ids] { return model.records(ids); };

    auto menu = std::make_unique<QMenu>();
    menu->setObjectName("hostRowMenu");
    // Separators of the custom menu show as written, also next to each other or at the end.
    menu->setSeparatorsCollapsible(false);
    // The first text is a whole label, the second only the noun: three targets give "Copy 3 Host
    // Names".
    const auto plural = [n](const char* one, const char* many) {
        return n < 2 ? QString::fromUtf8(one)
                     : QStringLiteral("Copy %1 %2").arg(n).arg(QString::fromUtf8(many));
    };
    menu->addAction(plural("Copy Host Name", "Host Names"), [&model, rows] {
        std::vector<std::string> lines;
        for (const HostRecord* r : rows())
            lines.push_back(HostCopy::displayedHostName(*r));
        model.copyLines(lines, "host name", "host names");
    });
    menu->addAction(plural("Copy IP Address", "IP Addresses"), [&model, rows] {
        std::vector<std::string> lines;
        for (const HostRecord* r : rows())
            lines.push_back(HostCopy::address(*r));
        model.copyLines(lines, "address", "addresses");
    });
    menu->addAction(plural("Copy Row", "Rows"), [&model, rows] { model.copyRows(rows()); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Select All"), [&model] { model.selectAll(); });
    QAction* deselect = menu->addAction(QStringLiteral("Deselect"), [&model] { model.clearSelection(); });
    // Looks at the whole selection, not at the targets, so it is enabled even when the clicked row
    // lies outside the selection.
    deselect->setEnabled(!selection.empty());
    menu->addSeparator();
    // The captured flag makes the command do what its label said, even if a host was switched
    // meanwhile.
    menu->addAction(anyDisabled ? QStringLiteral("Enable") : QStringLiteral("Disable"),
                    [&model, ids, anyDisabled] { model.setEnabled(anyDisabled, ids); });
    menu->addAction(QStringLiteral("Ping in Terminal"), [&model, rows] { model.pingInTerminal(rows()); });
    const auto& custom = model.customMenu();
    if (!custom.empty()) {
        menu->addSeparator();
        for (const CustomMenuItem& item : custom) {
            if (item.isSeparator) {
                menu->addSeparator();
                continue;
            }
            QString text = qs(item.title);
            text.replace(QLatin1Char('&'), QStringLiteral("&&")); // shown as written, no mnemonic
            QAction* action = menu->addAction(text, [&model, rows, item] { model.runCustom(item, rows()); });
            action->setIconVisibleInMenu(false);
        }
    }
    return menu;
}

} // namespace sl
