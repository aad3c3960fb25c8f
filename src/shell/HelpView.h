#pragma once

// The help dialog: a title bar with "Close" (also Escape), then one scrolling page with the whole
// user guide as selectable text and a footer with the product, its version, the author and the two
// links, which open through the desktop's default handlers. Reads nothing from the model.
// Main thread only.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;

namespace sl {

class HelpView : public QDialog {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 460, idealWidth = 620, maximumWidth = 900;
    static constexpr int minimumHeight = 380, idealHeight = 560, maximumHeight = 900;

    explicit HelpView(QWidget* parent = nullptr);
    ~HelpView() override;

    // The guide, read once from the text resource HelpGuide.txt: paragraphs separated by one empty
    // line, a section starting with its title alone on a line, list items starting with "• "; no
    // line end at the end.
    static const std::string& guide();
    // The section titles, in order.
    static const std::vector<std::string>& sectionTitles();
};

} // namespace sl
