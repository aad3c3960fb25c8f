#include "shell/HelpView.h"

#include "hostdata/Brand.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QDesktopServices>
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

namespace sl {

namespace {

// The guide as rich text: section titles in bold, list items with a hanging indent, everything
// else as written.
QString guideHtml() {
    const QString plain = QString::fromStdString(HelpView::guide());
    QStringList titles;
    for (const auto& t : HelpView::sectionTitles())
        titles << QString::fromStdString(t);
    const QString bullet = QString::fromUtf8("\u2022 ");
    QString html;
    for (const QString& paragraph : plain.split("\n\n")) {
        const QStringList lines = paragraph.split('\n');
        QString run; // consecutive plain lines share one paragraph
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
            if (i == 0 && titles.contains(line)) {
                html +=
                    "<p style=\"margin-top:0; margin-bottom:2px\"><b>" + line.toHtmlEscaped() + "</b></p>";
            } else if (line.startsWith(bullet)) {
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
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        std::unique_ptr<QTextDocument> measure(document()->clone());
        measure->setTextWidth(width);
        return static_cast<int>(std::ceil(measure->size().height())) + 1;
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QSize minimumSizeHint() const override { return {100, 0}; }
};

} // namespace

const std::vector<std::string>& HelpView::sectionTitles() {
    static const std::vector<std::string> titles = {
        "Hosts",   "Table",   "Selecting hosts", "Scan",         "How hosts are checked",
        "Results", "History", "Export",          "Command line",
    };
    return titles;
}

const std::string& HelpView::guide() {
    static const std::string text =
        "SonarLattice watches many hosts in one table. Add names or addresses, press Start, and the table "
        "shows "
        "which hosts answer, how often they fail, and how long each reply takes.\n"
        "\n"
        "Hosts\n"
        "\u2022 Separate hosts with spaces, commas, or new lines. An entry can be an IP address, a fully "
        "qualified name such as server.example.com, or a simple name such as printer.\n"
        "\u2022 A trailing slash or a web address is accepted: https://example.com/status and printer/ both "
        "become hosts. A private IPv4 block with a prefix length, such as 192.168.1.0/24, is still a range.\n"
        "\u2022 192.168.1.1-192.168.1.20, 192.168.1.1-20, and 10.0.0.0/24 expand to ranges. Ranges stop at "
        "the "
        "expansion limit.\n"
        "\u2022 192.168.1.10:443 and example.com:80 check that a TCP connection opens. No application data "
        "is "
        "sent.\n"
        "\u2022 In \u201CIP and description\u201D format, put a label after the address: 192.168.1.10 Office "
        "printer\n"
        "\u2022 A line that starts with # is a comment.\n"
        "\u2022 Group: Office starts a group. Click a group header to collapse or expand it.\n"
        "\u2022 Drop text files on the window, or choose File \u2192 Load Addresses.\n"
        "\n"
        "Table\n"
        "Columns fit the width of the window. When it is too narrow, the least important columns are hidden "
        "first; the \u201C+n\u201D badge in the header lists them. Click a column title to sort.\n"
        "\n"
        "Selecting hosts\n"
        "\u2022 Click a row to select it. Ctrl-click adds or removes a row. Shift-click selects everything "
        "in "
        "between. Ctrl+Shift-click adds a range without clearing what you already selected.\n"
        "\u2022 \u2191 and \u2193 move the selection. Hold Shift to extend it. Ctrl+\u2191 and Ctrl+\u2193 "
        "jump to "
        "the first or last host, and Page Up, Page Down, Home, and End move by a page or to the ends.\n"
        "\u2022 Ctrl+A selects every visible host. Escape clears the selection, and clears the filter when "
        "nothing is selected.\n"
        "\u2022 Type the first letters of a host name or address to jump to it. Pause, then type a letter to "
        "move to the next match.\n"
        "\u2022 \u2190 collapses the selected host's group and \u2192 expands it.\n"
        "\u2022 Ctrl+C copies the selected rows (or every visible row when nothing is selected). "
        "Ctrl+Shift+C "
        "copies host names, one per line. Ctrl+Alt+C copies IP addresses.\n"
        "\u2022 Right-click a selected row to copy, enable, or ping every selected host. Right-click any "
        "other "
        "row to act on that host alone.\n"
        "\n"
        "Scan\n"
        "The header has three icons: New Scan, Rescan, and Stop. New Scan (Ctrl+Alt+R) clears succeeded, "
        "failed, and history once, then starts. Rescan (Ctrl+R) starts again and keeps the counts you "
        "already "
        "have. Later rounds in a scan keep the new counts. Turn on \u201CClear existing results once when a "
        "scan starts\u201D in Ping Options to make Rescan clear once too. Reset Counters clears the numbers "
        "and "
        "leaves the scan stopped.\n"
        "\n"
        "How hosts are checked\n"
        "Pings are sent from inside the app over ICMP, so no admin rights are needed and hundreds of hosts "
        "are "
        "checked at once. Where this computer does not allow ping sockets for your group "
        "(net.ipv4.ping_group_range), the system's ping tool is used instead. A host fails a round only if "
        "every try fails (Tries per round, default 2). Simple names such as printer and printer.local are "
        "also "
        "looked up with mDNS, LLMNR, and NetBIOS, the way Windows finds them. IPv6 addresses always work; "
        "\u201CPrefer IPv6\u201D only picks the family when a name has both.\n"
        "\n"
        "If LAN hosts all fail and a red bar says the local network is blocked, a firewall or policy on this "
        "computer is refusing the sends: allow SonarLattice to reach the local network there. A device that "
        "drops ping, such as many routers, can be checked with a port instead: 192.168.1.1:53\n"
        "\n"
        "Results\n"
        "The table keeps succeeded and failed counts, the failure percentage, the last reply, and the "
        "minimum, "
        "maximum, and average of successful replies. The failure streak stays visible after a host recovers, "
        "and the longest streak keeps the time it was reached.\n"
        "\n"
        "A failure beep starts once the streak reaches the alert threshold and repeats while the host stays "
        "down. The failure command runs once per streak. The recovery beep and command run only if that "
        "streak reached the threshold.\n"
        "\n"
        "History\n"
        "The lower pane lists pings for the selected host: every ping, only failures, or one line per status "
        "change. With several hosts selected, it follows the row you moved to last. Copy in the history "
        "title "
        "bar puts those lines on the clipboard. Drag the divider to resize the pane. History is capped so "
        "long "
        "sessions don't grow without limit.\n"
        "\n"
        "Export\n"
        "Export and Copy use the selected rows, or every visible row when nothing is selected. Auto export "
        "and "
        "the log file accept {date} and {time} in the path.\n"
        "\n"
        "Command line\n"
        "One round can be saved without opening the window:\n"
        "\n"
        "sonarlattice /loadfile hosts.txt /scomma results.csv\n"
        "sonarlattice /shtml report.html 1.1.1.1 example.com\n"
        "\n"
        "Commands you enter, including custom menu commands, run on this computer. Host values are inserted "
        "as quoted arguments.";
    return text;
}

HelpView::HelpView(QWidget* parent) : QDialog(parent) {
    setObjectName("help");
    const QString title = qs(Brand::appName) + " Help";
    setWindowTitle(title);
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
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);

    auto* text = new GuideView(page);
    text->setObjectName("guide");
    text->setOpenLinks(false);
    text->setFont(Theme::font(Theme::TextStyle::body));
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
    stack->addStretch(1);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);
}

HelpView::~HelpView() = default;

} // namespace sl
