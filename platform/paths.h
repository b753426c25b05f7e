#pragma once
// Directories and paths the desktop reports for the running user and process.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's home directory, without a trailing separator: $HOME on the
// stand-in and on Linux; on macOS the account's home (NSHomeDirectory, which
// follows CFFIXED_USER_HOME but not HOME).
std::string homeDirectory();

// The user's own temporary directory, ending with a separator; never one that
// other users can write to. Nothing when no such directory can be had.
std::optional<std::string> temporaryDirectory();

// The folder under which programs keep per-user state, without a trailing
// separator: "<home>/.local/state" on macOS and the stand-in; on Linux
// $XDG_STATE_HOME when it is an absolute path, else "<home>/.local/state".
// Nothing is created.
std::string stateDirectory();

// The folder an application's log files go to, without a trailing separator.
// On macOS and the stand-in the user's "<home>/Library/Logs", shared by every
// application and never created (without it nothing is logged). On Linux
// "<stateDirectory()>/<application>", created for the user alone when it is
// missing; an existing folder is left as it is.
std::string logDirectory(std::string_view application);

// What makes `directory` unfit to be this user's own: not a directory (a
// symbolic link included), another owner, or a permission for group or
// others to write to it, or, unless `othersMayEnter`, any permission for them
// at all; e.g. "mode 0777, owned by user 0". Nothing when it is fit, or when
// it does not exist.
std::optional<std::string> ownDirectoryProblem(const std::string& directory, bool othersMayEnter);

// Like `mkdir -p`, but every folder it creates is the user's alone (mode
// 0700). Folders that exist already are left as they are; failures show when
// the folder is used.
void createOwnerOnlyDirectories(const std::string& directory);

// The absolute path the running executable was started as. A file renamed
// after the start keeps the path it was started as, so a new file installed
// there is what a restart runs.
std::optional<std::string> executablePath();

}  // namespace platform
