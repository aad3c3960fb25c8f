// Feeds arbitrary command lines (words split at NUL bytes) to the option parser, then applies the
// result over the defaults. Parsing must never fail, and a parsed value must equal itself parsed
// again from the same words.

#include "appmodel/LaunchOptions.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }
    const sl::LaunchOptions options = sl::LaunchOptions::parse(words);
    if (!(sl::LaunchOptions::parse(words) == options)) {
        std::abort();
    }
    sl::AppSettings settings;
    options.apply(settings);
    (void)settings.normalized().encode();
    return 0;
}
