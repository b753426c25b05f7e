#pragma once
// The test every backend applies to a directory offered as the user's own.

#include <string>

namespace platform {

// An absolute path to a directory this user owns, reached without a
// symbolic link at its last component, that no one else can write to.
bool isPrivateDirectory(const std::string& path);

}  // namespace platform
