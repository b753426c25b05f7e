#pragma once
// Starting other programs. The child gets the caller's environment, its
// standard descriptors as described, and no other descriptor of the caller's
// on any platform.

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts `path` with `arguments` (after the program name, which is `path`) in
// a session of its own, standard input and output on /dev/null, never waited
// for. False when it could not be started.
bool startDetachedProcess(const std::string& path, const std::vector<std::string>& arguments);

// Runs `path` with `arguments`, keeping the caller's standard input, with
// standard output and error on /dev/null and default signal handling, and
// waits for it to end. Its exit status, -1 when it ended by a signal; an
// error text when it could not be started.
struct ChildOutcome {
  std::optional<int> exitStatus;
  std::string startError;  // non-empty when it could not be started
};
ChildOutcome runAndWait(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace platform
