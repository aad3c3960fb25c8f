#pragma once

// The main window's toolbar: the leading product button (About), then "Show" (display mode and
// group), "Options", "Export" (seven formats), "Copy" and the "Filter hosts" field bound to the
// model's query. The items bind no keys; their tooltips name the menu command's key.
//
// Main thread only. Items carry object names: "about", "show", "options", "export", "copy",
// "filterField".

#include "appmodel/AppModel.h"
#include "mainwindow/ModelBridge.h"

#include <QToolBar>

class QLineEdit;
class QMenu;
class QToolButton;

namespace sl {

class MainToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit MainToolbar(ModelBridge& bridge, QWidget* parent = nullptr);
    ~MainToolbar() override;

    // True when the display mode is not "all" or a group is chosen.
    static bool filterActive(const AppModel& model);

    QLineEdit* filterField() const { return filter_; }
    QMenu* showMenu() const { return showMenu_; }
    QMenu* exportMenu() const { return exportMenu_; }
    QToolButton* showButton() const { return show_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* optionsButton() const { return options_; }
    QToolButton* aboutButton() const { return about_; }
    // Whether the Show button draws the filled symbol now.
    bool showsFilledSymbol() const { return filled_; }

private:
    void refresh(const ModelBridge::Changes& changes);
    void rebuildShowMenu();
    void updateState();

    ModelBridge& bridge_;
    AppModel& model_;
    QToolButton* about_ = nullptr;
    QToolButton* show_ = nullptr;
    QMenu* showMenu_ = nullptr;
    QToolButton* options_ = nullptr;
    QToolButton* export_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QToolButton* copy_ = nullptr;
    QLineEdit* filter_ = nullptr;
    bool filled_ = false;
    std::vector<std::string> shownGroups_;
    bool menuBuilt_ = false;
};

} // namespace sl
