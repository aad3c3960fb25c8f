/*
 * Builds the whole dialog in its constructor, top to bottom in one column, and then fixes its size
 * from the finished layout. Clicks on links in the credits leave through the openLink callback,
 * and the OK button accepts the dialog.
 */
#include "platform/AboutDialog.h"

#include "uikit/DialogFrame.h"
#include "uikit/Icons.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace sl {

AboutDialog::AboutDialog(const AboutContents& about, std::function<void(const std::string&)> openLink,
                         QWidget* parent)
    : QDialog(parent) {
    setObjectName("about");
    setWindowTitle(QString::fromStdString("About " + about.applicationName));
    // Closing only hides the dialog, so its owner can show the same object again and must see to
    // its deletion.
    setAttribute(Qt::WA_DeleteOnClose, false);
    DialogFrame::frame(*this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 18);
    layout->setSpacing(8);

    auto* icon = new QLabel(this);
    icon->setObjectName("aboutIcon");
    icon->setPixmap(Icons::productIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto* name = new QLabel(QString::fromStdString(about.applicationName), this);
    name->setObjectName("aboutName");
    QFont nameFont = name->font();
    nameFont.setPixelSize(15);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    auto* version = new QLabel(
        QString::fromStdString("Version " + about.applicationVersion + " (" + about.version + ")"), this);
    version->setObjectName("aboutVersion");
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);

    // Sizes given in points are logical pixels here, as everywhere in the window.
    QString html = QString::fromStdString(AboutPanel::creditsHTML(about));
    // Matches only "pt" right before a double quote, so a size ending in 11pt" becomes 11px" and
    // words containing "pt" stay as they are.
    html.replace(QStringLiteral("pt\""), QStringLiteral("px\""));
    credits_ = new QLabel(html, this);
    credits_->setObjectName("aboutCredits");
    credits_->setTextFormat(Qt::RichText);
    credits_->setAlignment(Qt::AlignCenter);
    credits_->setWordWrap(true);
    credits_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // If QLabel opened links itself, it would not emit linkActivated and openLink would never be
    // called.
    credits_->setOpenExternalLinks(false);
    QFont creditsFont = credits_->font();
    // The cast drops any fraction. The same font is measured below, so the width matches the text
    // as drawn.
    creditsFont.setPixelSize(static_cast<int>(about.creditsPointSize));
    credits_->setFont(creditsFont);
    // The callback is copied into the connection, so it lives as long as the label does; with an
    // empty one a click does nothing.
    connect(credits_, &QLabel::linkActivated, this, [openLink](const QString& link) {
        if (openLink)
            openLink(link.toStdString());
    });
    layout->addWidget(credits_);

    auto* rights = new QLabel(QString::fromStdString(about.rights), this);
    rights->setObjectName("aboutRights");
    rights->setAlignment(Qt::AlignCenter);
    QFont small = rights->font();
    small.setPixelSize(10);
    rights->setFont(small);
    layout->addWidget(rights);

    auto* close = new QPushButton(QStringLiteral("OK"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignCenter);

    // Wide enough for the credits' first line to stay one line.
    const QString firstLine =
        QString::fromStdString(AboutPanel::creditsText(about)).section(QLatin1Char('\n'), 0, 0);
    const int margins = layout->contentsMargins().left() + layout->contentsMargins().right();
    const int lineWidth = QFontMetrics(creditsFont).horizontalAdvance(firstLine) + margins + 8;
    // Comes last because the size hint counts only the widgets already in the layout. The 0 leaves
    // the height to the hint.
    setFixedSize(sizeHint().expandedTo(QSize(std::max(320, lineWidth), 0)));
}

} // namespace sl
