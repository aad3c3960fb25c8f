// Feeds arbitrary bytes to the check that runs on the window module before it is loaded. It must
// never read outside the bytes, and every answer is one of its known forms.

#include "shell/ElfCheck.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string problem = sl::ElfCheck::problem(bytes);
    if (!problem.empty() && problem.rfind("it is cut short (", 0) != 0 && problem.rfind("its ", 0) != 0)
        std::abort();
    // A cut of what passed is either still whole (nothing pointed past it) or cut short.
    if (problem.empty() && size > 16) {
        const std::string cut = sl::ElfCheck::problem(bytes.substr(0, size - 1));
        if (!cut.empty() && cut.rfind("it is cut short (", 0) != 0)
            std::abort();
    }
    return 0;
}
