#pragma once
// A watch on one file name inside a directory, for the stand-in's
// notifications: the file need not exist yet, and a burst of changes seen in
// one turn of the main loop gives one call.

#include <functional>
#include <string>

#include "platform/main_loop.h"

namespace platform::sim {

// Empty registration when the directory cannot be watched.
Registration watchFileInDirectory(const std::string& directory, const std::string& fileName,
                                  std::function<void()> handler);

}  // namespace platform::sim
