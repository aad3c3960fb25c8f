// Feeds arbitrary bytes to the tolerant settings reader. Whatever it accepts must be normalised
// and must survive an encode/strict-decode round trip unchanged.

#include "hostdata/Settings.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto settings = sl::AppSettings::decodeStored(bytes, &error);
    if (!settings) {
        if (error.empty()) {
            std::abort(); // a failure always says why
        }
        return 0;
    }
    if (!(settings->normalized() == *settings)) {
        std::abort();
    }
    const std::string encoded = settings->encode();
    const auto again = sl::AppSettings::decode(encoded);
    if (!again || !(*again == *settings)) {
        std::abort();
    }
    return 0;
}
