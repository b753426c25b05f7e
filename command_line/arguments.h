#pragma once
// Reading zorvel's command line: the argument list always starts with the
// program path, and every test below looks at that path too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// True when an argument is "--version" in any letter case.
bool hasVersionArgument(const std::vector<std::string>& arguments);

// True when an argument equals `option` exactly.
bool hasArgument(const std::vector<std::string>& arguments, std::string_view option);

// The arguments that do not begin with "--", in order (a lone "-" does not
// make an option, so "-1" is positional).
std::vector<std::string> positionalArguments(const std::vector<std::string>& arguments);

// A wait time in milliseconds: an optional sign and one or more ASCII digits,
// nothing else, within the signed 64-bit range. Nothing for any other text.
std::optional<int64_t> readWaitTime(std::string_view text);

}  // namespace command_line
