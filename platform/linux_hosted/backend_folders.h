#pragma once
// What the backends that share linux_hosted/paths.cpp name differently.

#include <string>

namespace platform {

// The name, under /tmp, of the user's own temporary folder when neither
// TMPDIR nor XDG_RUNTIME_DIR gives a private one.
std::string fallbackTemporaryFolderName();

}  // namespace platform
