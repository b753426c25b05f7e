#pragma once
// The directory that holds the server's socket and lock. Whoever can enter
// or change it can reach the server, or stand in its place, so both sides
// use it only when it is this user's alone.

#include <optional>
#include <string>

namespace server {

// The server socket path without its last component.
std::string socketDirectory();

// What makes `directory` unfit to hold the socket: not a directory (a
// symbolic link included), another owner, or any permission for group or
// others. Nothing when it is fit, or when it does not exist (then nothing
// can be reached through it either).
std::optional<std::string> socketDirectoryProblem(const std::string& directory);

}  // namespace server
