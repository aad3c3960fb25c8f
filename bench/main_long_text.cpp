// The bars' fitted labels with a very long text: a 50 MB status text in the summary bar's fitted
// label and in an elided label, each drawn at a bar's width. The cost should follow the width,
// not the length of the text.
//
// Usage: bench_main_long_text [megabytes]   (default 50; median and worst of 20 draws reported)
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "uikit/BarWidgets.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Label> void measure(const char* name, Label& label, const QString& text) {
    label.resize(900, 20);
    label.setText(text);
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        (void)label.grab(); // renders the label whatever the platform exposes
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-12s %8.3f ms median  %8.3f ms worst\n", name, ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50;
    const QString text = QStringLiteral("settings.json: unterminated string ") +
                         QString(static_cast<qsizetype>(megabytes) << 20, QLatin1Char('x'));
    std::printf("text of %lld characters\n", static_cast<long long>(text.size()));
    sl::FitLabel fit;
    fit.show();
    measure("FitLabel", fit, text);
    sl::ElidedLabel elided;
    elided.show();
    measure("ElidedLabel", elided, text);
    return 0;
}
