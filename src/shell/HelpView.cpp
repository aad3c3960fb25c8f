/*
 * Shows the user guide and the product details in a dialog with one scrolling page. The guide is
 * read once from an embedded text resource, turned into simple HTML and put in a text view that
 * reports its full height, so the surrounding page scrolls instead of the view. Section titles are
 * recognised by comparing lines with a fixed list, so that list and the resource text have to
 * agree.
 */
#include "shell/HelpView.h"

#include "hostdata/Brand.h"
#include "uikit/DialogFrame.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

// The guide is a resource of this library; a static library's resources are registered by hand.
static void initHelpResources() {
    // Kept outside the namespace because the macro declares a function that must be found at
    // global scope.
    Q_INIT_RESOURCE(help);
}

namespace sl {

namespace {

// The guide as rich text: section titles in bold, list items with a hanging indent, everything
// else as written.
QString guideHtml() {
    // Blank lines separate paragraphs, and each paragraph is then handled line by line. The text
    // is escaped before it is wrapped in tags, so characters such as < and & appear as written.
    const QString plain = QString::fromStdString(HelpView::guide());
    QStringList titles;
    for (const auto& t : HelpView::sectionTitles())
        titles << QString::fromStdString(t);
    const QString bullet = QString::fromUtf8("\u2022 ");
    QString html;
    for (const QString& paragraph : plain.split("\n\n")) {
        const QStringList lines = paragraph.split('\n');
        QString run; // consecutive plain lines share one paragraph
        // Writes the collected plain lines as one paragraph and empties the run; an empty run
        // writes nothing. The bottom margin is 10 pixels at the end of a block and 0 when a list
        // follows directly.
        const auto flush = [&](bool last) {
            if (run.isEmpty())
                return;
            html +=
                QString("<p style=\"margin-top:0; margin-bottom:%1px\">").arg(last ? 10 : 0) + run + "</p>";
            run.clear();
        };
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            const bool last = i + 1 == lines.size();
            // A title counts only as the first line of its block and only on an exact match; the
            // same words further down stay plain text.
            if (i == 0 && titles.contains(line)) {
                html +=
                    "<p style=\"margin-top:0; margin-bottom:2px\"><b>" + line.toHtmlEscaped() + "</b></p>";
            } else if (line.startsWith(bullet)) {
                // Plain lines before a bullet must be written first, or they would come out after
                // it. For an intro line and two bullets the bottom margins are 0, 3 and 10 pixels,
                // which holds the block together and separates it from the next.
                flush(false);
                html +=
                    QString(
                        "<p style=\"margin-top:0; margin-bottom:%1px; margin-left:14px; text-indent:-14px\">")
                        .arg(last ? 10 : 3) +
                    line.toHtmlEscaped() + "</p>";
            } else {
                if (!run.isEmpty())
                    run += "<br>";
                run += line.toHtmlEscaped();
                if (last)
                    flush(true);
            }
        }
        flush(true);
    }
    return html;
}

// A text view without scroll bars of its own that asks its layout for the height of its text at
// the width it gets, so the page around it scrolls with the footer at its end.
class GuideView : public QTextBrowser {
public:
    explicit GuideView(QWidget* parent) : QTextBrowser(parent) {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Tells the layout that the height depends on the width, so that it asks heightForWidth
        // below.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measures a copy, because setting the width on the shown document would lay it out again
        // in the middle of a size query. The height is rounded up with one pixel to spare: 312.4
        // becomes 314, so the last line is not cut off.
        std::unique_ptr<QTextDocument> measure(document()->clone());
        measure->setTextWidth(width);
        return static_cast<int>(std::ceil(measure->size().height())) + 1;
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    // Lets the view narrow to 100 pixels; the height to use then comes from heightForWidth.
    QSize minimumSizeHint() const override { return {100, 0}; }
};

} // namespace

const std::vector<std::string>& HelpView::sectionTitles() {
    // Must match the title lines of the guide text exactly, since guideHtml sets only those lines
    // in bold.
    static const std::vector<std::string> titles = {
        "Hosts",   "Table",   "Selecting hosts", "Scan",         "How hosts are checked",
        "Results", "History", "Export",          "Command line",
    };
    return titles;
}

const std::string& HelpView::guide() {
    // Runs on the first call only, and the result is kept for the life of the process, including
    // the empty string given when the resource cannot be opened.
    static const std::string text = [] {
        // Has to come before the file is opened, or the resource path would not be found.
        initHelpResources();
        QFile file(QStringLiteral(":/shell/HelpGuide.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return std::string();
        const QByteArray bytes = file.readAll();
        std::string all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // The file ends its last line as text files do; the guide has no line end at the end.
        if (all.ends_with('\n'))
            all.pop_back();
        return all;
    }();
    return text;
}

HelpView::HelpView(QWidget* parent) : QDialog(parent) {
    setObjectName("help");
    DialogFrame::frame(*this);
    const QString title = qs(Brand::appName) + " Help";
    setWindowTitle(title);
    // Blocks input to the parent window while the dialog is open, not to unrelated windows.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumWidth, minimumHeight);
    setMaximumSize(maximumWidth, maximumHeight);
    resize(idealWidth, idealHeight);
    setSizeGripEnabled(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 16, 16, 16);
    auto* heading = new QLabel(title, bar);
    heading->setObjectName("title");
    QFont headingFont = Theme::font(Theme::TextStyle::title2);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    auto* close = new QPushButton("Close", bar);
    close->setObjectName("close");
    // Push buttons in a dialog are auto-default, so without this Enter could press Close.
    close->setAutoDefault(false);
    // Escape reaches reject() through the dialog itself; the button does the same.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    barLayout->addWidget(heading);
    barLayout->addStretch(1);
    barLayout->addWidget(close);
    outer->addWidget(bar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("page");
    // The page follows the width of the viewport, which is the width the guide is wrapped and
    // measured at.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // An always visible bar keeps the viewport's width the same whether or not the page overflows,
    // so the text does not wrap anew when the dialog's height changes.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent yet; the scroll area takes ownership in setWidget.
    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);

    auto* text = new GuideView(page);
    text->setObjectName("guide");
    // Keeps the browser from navigating away from the guide if a link is activated.
    text->setOpenLinks(false);
    text->setFont(Theme::font(Theme::TextStyle::body));
    // Removes the document's own margin, so the guide lines up with the footer labels below it.
    text->document()->setDocumentMargin(0);
    text->setHtml(guideHtml());
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->viewport()->setAutoFillBackground(false);
    text->setStyleSheet("QTextBrowser { background: transparent; }");
    stack->addWidget(text);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(4);
    const QFont callout = Theme::font(Theme::TextStyle::callout);
    auto* product = new QLabel(qs(Brand::appName) + " " + qs(Brand::version), page);
    product->setObjectName("product");
    QFont bold = callout;
    bold.setWeight(QFont::DemiBold);
    product->setFont(bold);
    auto* author = new QLabel("Author: " + qs(Brand::author), page);
    author->setObjectName("author");
    author->setFont(callout);
    // Builds one footer link, escaping both the address and the shown text. External opening is
    // switched off because a label that opens links itself does not emit linkActivated, and the
    // handler here would not run.
    const auto link = [&](std::string_view shown, std::string_view url, const char* name) {
        auto* label = new QLabel(page);
        label->setObjectName(name);
        label->setFont(callout);
        label->setTextFormat(Qt::RichText);
        label->setText("<a href=\"" + qs(url).toHtmlEscaped() + "\">" + qs(shown).toHtmlEscaped() + "</a>");
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, label,
                [](const QString& href) { QDesktopServices::openUrl(QUrl(href)); });
        return label;
    };
    footer->addWidget(product);
    footer->addWidget(author);
    footer->addWidget(link(Brand::website, Brand::websiteURL, "website"));
    footer->addWidget(link(Brand::email, Brand::mailtoURL, "email"));
    stack->addLayout(footer);
    // Takes up spare height when the dialog is taller than its content, so the guide and footer
    // stay at the top.
    stack->addStretch(1);
    // Comes after the page has its layout, as QScrollArea requires for the page to be sized and
    // shown properly.
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);
}

HelpView::~HelpView() = default;

} // namespace sl
