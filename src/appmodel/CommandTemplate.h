#pragma once

// Command templates: shell text with %Placeholder% names filled from one host record. Every value
// goes in as exactly one single-quoted shell word, so nothing taken from a record (host names,
// descriptions, reply addresses, error texts) can change what the command does. Pure; any thread.

#include "hostdata/Columns.h"
#include "hostdata/Models.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sl::CommandTemplate {

// The template with every known placeholder (exact case) replaced by its quoted value. Values are
// never searched again for placeholders; unknown %names% stay as written.
std::string render(std::string_view templateText, const HostRecord& record, const DisplayFormat& format);

// The twelve placeholders offered by the options sheet, with short descriptions.
const std::vector<std::pair<std::string, std::string>>& tokens();

// One shell word: 'text' with each ' written as '\''; empty gives ''.
std::string shellQuoted(std::string_view value);

} // namespace sl::CommandTemplate
