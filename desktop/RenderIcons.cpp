// Writes the product icon as PNG files, one per shipped size, into the folder given:
// sonarlattice-N.png and icons.qrc listing them. Run by the build; needs no display.

#include "uikit/ProductIcon.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_icons FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QString qrc = QStringLiteral("<RCC>\n  <qresource prefix=\"/icons\">\n");
    for (int side : sl::ProductIcon::shippedSizes()) {
        const QString name = QStringLiteral("sonarlattice-%1.png").arg(side);
        if (!sl::ProductIcon::render(side).save(folder + QLatin1Char('/') + name, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(name));
            return 1;
        }
        qrc += QStringLiteral("    <file>%1</file>\n").arg(name);
    }
    qrc += QStringLiteral("  </qresource>\n</RCC>\n");
    QFile file(folder + QStringLiteral("/icons.qrc"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream(&file) << qrc;
    return 0;
}
