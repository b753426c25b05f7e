#pragma once
// What a desktop's settings do to the list of enabled sources when the user
// turns one on or off: it goes to the end of the list, or out of it.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// `list` with `id` in it (at its end) or not; nothing when it already is as
// asked, so that the desktop is not told of a change that is none.
inline std::optional<std::vector<std::string>> listWithEnabled(std::vector<std::string> list,
                                                               const std::string& id,
                                                               bool enabled) {
  auto found = std::find(list.begin(), list.end(), id);
  if (enabled == (found != list.end())) return std::nullopt;
  if (enabled) {
    list.push_back(id);
  } else {
    list.erase(found);
  }
  return list;
}

}  // namespace testing_support
