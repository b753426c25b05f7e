/*
 * One pass over the list sets the flags and gathers the positionals, and an unknown option is
 * dropped without an error. The result is plain data: localPositional later takes an entry out of
 * its own copy and leaves the parsed value intact. readWaitTime stands apart, since the caller
 * picks which text to hand it.
 */
#include "command_line/arguments.h"

#include <algorithm>

namespace command_line {
namespace {

char lowercaseAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only `text`, so `lowercase` must hold no capitals. The size test comes first because
// std::equal reads as many characters from the second range as the first one has.
bool equalsIgnoringCase(std::string_view text, std::string_view lowercase) {
  return text.size() == lowercase.size() &&
         std::equal(text.begin(), text.end(), lowercase.begin(),
                    [](char a, char b) { return lowercaseAscii(a) == b; });
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Arguments parseArguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  parsed.none = arguments.size() == 1;
  parsed.programPathIsOption = !arguments.empty() && arguments.front().starts_with("--");
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (equalsIgnoringCase(argument, "--version")) parsed.version = true;
    if (argument == "--serve") parsed.serve = true;
    if (argument == "--no-tsm") parsed.noTsm = true;
    // The program path goes no further: spelled "--help" it sets no flag, and it is never a
    // positional.
    if (index == 0) continue;
    if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else if (argument == "--list") {
      parsed.list = true;
    } else if (argument == "--all") {
      parsed.all = true;
    } else if (!argument.starts_with("--")) {
      parsed.positional.push_back(argument);
    }
  }
  return parsed;
}

std::vector<std::string> localPositional(const Arguments& arguments) {
  std::vector<std::string> positional = arguments.positional;
  if (arguments.programPathIsOption && !positional.empty()) positional.erase(positional.begin());
  return positional;
}

std::optional<int64_t> readWaitTime(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), isAsciiDigit)) return std::nullopt;

  // The magnitude is gathered unsigned so that the most negative value, whose
  // magnitude no signed 64-bit integer holds, is still accepted.
  constexpr uint64_t kLargestMagnitude = uint64_t{1} << 63;
  const uint64_t limit = negative ? kLargestMagnitude : kLargestMagnitude - 1;
  uint64_t magnitude = 0;
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so the magnitude cannot wrap. For an unsigned text at
    // 922337203685477580, digit 7 gives a bound of 922337203685477580 and passes; digit 8 gives
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // Negating 2^63 after a signed cast would overflow, so that one value is returned by name.
  return magnitude == kLargestMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

}  // namespace command_line
