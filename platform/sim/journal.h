#pragma once
// The journal of calls made to the stand-in desktop: JSON lines in
// "$HOME/.standin-desktop/journal", each appended with one O_APPEND write so
// entries of concurrent processes never interleave.

#include <vector>

#include <nlohmann/json.hpp>

namespace platform::sim {

// Appends `entry` with "call" set to `call` and "pid" to this process.
void journalCall(const char* call, nlohmann::json entry = nlohmann::json::object());

std::vector<nlohmann::json> readJournal();
void truncateJournal();

}  // namespace platform::sim
