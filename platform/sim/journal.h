#pragma once
// The journal of calls made to the stand-in desktop: JSON lines in
// "$HOME/.sim-desktop/journal", each appended with one O_APPEND write so
// entries of concurrent processes never interleave. It keeps the newest
// entries only: past kJournalLimitBytes it is cut to the newest whole
// entries in half that size.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace platform::sim {

inline constexpr size_t kJournalLimitBytes = 1 << 20;

// Appends `entry` with "call" set to `call` and "pid" to this process.
void journalCall(const char* call, nlohmann::json entry = nlohmann::json::object());

std::vector<nlohmann::json> readJournal();
void truncateJournal();

}  // namespace platform::sim
