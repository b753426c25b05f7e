#pragma once
// The list that `zorvel --list` prints: the sources that can be named on the
// command line, with what the desktop shows of each, and the current one.

#include <string>
#include <vector>

namespace input_sources {

struct ListedSource {
  std::string id;
  std::string localizedName;  // "" when the desktop has none
  std::string language;       // the first language; "" when it has none
  bool enabled = true;
  bool current = false;
  bool operator==(const ListedSource&) const = default;
};

// The enabled sources that can be selected by name, in the desktop's order;
// with `includeInstalled`, the installed ones that are not enabled follow
// them, in the desktop's order too.
std::vector<ListedSource> listInputSources(bool includeInstalled);

// One line per source: a mark of two characters ("* " the current source,
// "  " another enabled one, "- " one installed but not enabled), the
// identifier, a tab, the localized name, a tab, the language. Tabs and line
// breaks inside a name or language become spaces, so every line keeps its
// three fields.
std::string formatSourceList(const std::vector<ListedSource>& sources);

}  // namespace input_sources
