#pragma once
// The entry of zorvel: the version query, then the resident server (serve or
// forward), then the local path that reports or selects an input source.

#include <string>
#include <string_view>
#include <vector>

namespace command_line {

inline constexpr std::string_view kVersionText = "v4.0.0";

struct Zorvel {
  // Runs one invocation for `arguments` (program path first). Every outcome
  // that returns here ends the process with status 0.
  static void main(const std::vector<std::string>& arguments);

  // The work done without the server: prints the current source's id, or
  // selects the source named by the first positional argument.
  static void runLocally(const std::vector<std::string>& arguments);
};

}  // namespace command_line
