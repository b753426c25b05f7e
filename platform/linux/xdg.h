#pragma once
// The user's folders as the XDG base-directory rules name them, read one way
// for every framework.

#include <string>

namespace platform::linux_backend {

// $XDG_CONFIG_HOME when it is an absolute path (the rules say to ignore a
// relative one), else ~/.config; empty when neither is known.
std::string userConfigDirectory();

}  // namespace platform::linux_backend
