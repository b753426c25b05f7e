#pragma once
// Directories and paths the desktop reports for the running user and process.

#include <optional>
#include <string>

namespace platform {

// The user's home directory, without a trailing separator: $HOME on the
// stand-in and on Linux; on macOS the account's home (NSHomeDirectory, which
// follows CFFIXED_USER_HOME but not HOME).
std::string homeDirectory();

// The user's own temporary directory, ending with a separator; never one that
// other users can write to. Nothing when no such directory can be had.
std::optional<std::string> temporaryDirectory();

// The absolute path the running executable was started as. A file renamed
// after the start keeps the path it was started as, so a new file installed
// there is what a restart runs.
std::optional<std::string> executablePath();

}  // namespace platform
