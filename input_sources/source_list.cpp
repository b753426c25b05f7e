/*
 * Collects the input sources that can be named and turns them into tab-separated text. Listing
 * reads the current id once, then walks the enabled sources and, on request, the installed ones,
 * with a set of ids to prevent repeats. Formatting works on the finished records alone and asks
 * the desktop nothing.
 */
#include "input_sources/source_list.h"

#include <algorithm>
#include <memory>
#include <set>

#include "input_sources/input_source.h"

namespace input_sources {
namespace {

ListedSource listed(const InputSource& source, bool enabled, const std::string& currentId) {
  std::string id = source.id();
  // Must come before the id is moved away below.
  bool current = id == currentId;
  return {std::move(id), source.localizedName(), source.language(), enabled, current};
}

std::string singleLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

const char* markOf(const ListedSource& source) {
  // Tested first, so a current source gets its star even when it is not enabled.
  if (source.current) return "* ";
  return source.enabled ? "  " : "- ";
}

}  // namespace

std::vector<ListedSource> listInputSources(bool includeInstalled) {
  std::shared_ptr<InputSource> current = InputSourceManager::getCurrentSource();
  // Listed ids are never empty, so without a current source nothing is marked.
  std::string currentId = current ? current->id() : std::string();

  std::vector<ListedSource> sources;
  std::set<std::string> enabledIds;
  for (const auto& source : selectableInputSources(false)) {
    sources.push_back(listed(*source, true, currentId));
    enabledIds.insert(sources.back().id);
  }
  if (!includeInstalled) return sources;
  for (const auto& source : selectableInputSources(true)) {
    // insert() reports false for an id already listed.
    if (!enabledIds.insert(source->id()).second) continue;
    sources.push_back(listed(*source, false, currentId));
  }
  return sources;
}

std::string formatSourceList(const std::vector<ListedSource>& sources) {
  std::string text;
  for (const ListedSource& source : sources) {
    text += markOf(source);
    text += source.id;
    text += '\t';
    text += singleLine(source.localizedName);
    text += '\t';
    text += singleLine(source.language);
    text += '\n';
  }
  return text;
}

}  // namespace input_sources
