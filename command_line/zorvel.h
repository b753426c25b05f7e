#pragma once
// The entry of zorvel: the version and help queries, then the resident
// server (serve or forward), then the local path that reports, lists or
// selects input sources.

#include <string>
#include <string_view>
#include <vector>

#include "command_line/arguments.h"
#include "generated/version.h"
#include "input_sources/input_source.h"

namespace command_line {

inline constexpr std::string_view kVersionText = version::kZorvelVersionText;

// What `zorvel --help` prints: the forms of the command line.
extern const std::string_view kHelpText;

struct Zorvel {
  // Runs one invocation for `arguments` (program path first). Every outcome
  // that returns here ends the process with status 0.
  static void main(const std::vector<std::string>& arguments);

  // The work done without the server: prints the current source's id or
  // the list of sources, or selects the source named by the first
  // positional argument with `options` and what the command line adds.
  static void runLocally(const Arguments& arguments, input_sources::SelectionOptions options);
};

}  // namespace command_line
