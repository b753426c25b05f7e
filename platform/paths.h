#pragma once
// Directories and paths the desktop reports for the running user and process.

#include <optional>
#include <string>

namespace platform {

// The user's home directory, without a trailing separator.
std::string homeDirectory();

// The user's own temporary directory, ending with a separator; never one that
// other users can write to. Nothing when no such directory can be had.
std::optional<std::string> temporaryDirectory();

// The absolute path of the running executable.
std::optional<std::string> executablePath();

}  // namespace platform
