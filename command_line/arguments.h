#pragma once
// Reading zorvel's command line, once, into the value that the forwarding
// and the local path both act on. The argument list always starts with the
// program path; the options that the program path can spell ("--version",
// "--serve", "--no-tsm") count there too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

struct Arguments {
  // Nothing but the program path.
  bool none = false;
  // "--version" in any letter case.
  bool version = false;
  // "--help" or "-h".
  bool help = false;
  // "--serve".
  bool serve = false;
  // "--list", and "--all" beside it.
  bool list = false;
  bool all = false;
  // "--no-tsm".
  bool noTsm = false;
  // The arguments after the program path that do not begin with "--", in
  // order (a lone "-" does not make an option, so "-1" is positional): the
  // identifier, then the wait time, as the server is asked.
  std::vector<std::string> positional;
  // The program path begins with "--": to the local path it is one more
  // option, and the first positional argument stands where the program path
  // stands in a line that names the program plainly.
  bool programPathIsOption = false;
};

// The identifier and the wait time as the local path reads them: the
// positional arguments counted with the program path, the program path left
// out. The same as `positional` unless the program path is an option, which
// takes the first positional argument's place away.
std::vector<std::string> localPositional(const Arguments& arguments);

// Every option but "--version" is matched exactly; other "--" arguments are
// ignored.
Arguments parseArguments(const std::vector<std::string>& arguments);

// A wait time in milliseconds: an optional sign and one or more ASCII digits,
// nothing else, within the signed 64-bit range. Nothing for any other text.
std::optional<int64_t> readWaitTime(std::string_view text);

}  // namespace command_line
