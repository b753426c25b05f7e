/*
 * Picks a Korean or English keyboard source to switch to, and sorts the current source into "ko",
 * "en" or "other". The search first narrows the desktop's list to usable keyboard sources, then
 * tries preferred sources before falling back on language. Classification reads the current source
 * once and judges by language first, by identifier and type second. Both paths read properties
 * through helpers that turn a missing text into "", so later comparisons need no separate case for
 * it.
 */
#include "host/lookup.h"

#include <algorithm>
#include <functional>

#include "platform/source_naming.h"

namespace host {
namespace {

using platform::PropertyKey;
using platform::TISInputSourceRef;

std::optional<std::string> textProp(const TISInputSourceRef& source, PropertyKey key) {
  return platform::propertyAs<std::string>(source, key);
}

bool isSelectCapable(const TISInputSourceRef& source) {
  // A source that does not state the property counts as not selectable.
  return platform::propertyAs<bool>(source, PropertyKey::InputSourceIsSelectCapable)
      .value_or(false);
}

bool isKeyboardSource(const TISInputSourceRef& source) {
  // An absent category is an empty optional, which never equals the constant, so such a source is
  // left out.
  return textProp(source, PropertyKey::InputSourceCategory) ==
         platform::kTISCategoryKeyboardInputSource;
}

std::string sourceType(const TISInputSourceRef& source) {
  return textProp(source, PropertyKey::InputSourceType).value_or("");
}

bool isKeyboardLayout(const TISInputSourceRef& source) {
  return sourceType(source) == platform::kTISTypeKeyboardLayout;
}

TISInputSourceRef firstWhere(const std::vector<TISInputSourceRef>& candidates,
                             const std::function<bool(const TISInputSourceRef&)>& matches) {
  auto found = std::find_if(candidates.begin(), candidates.end(), matches);
  return found == candidates.end() ? nullptr : *found;
}

TISInputSourceRef findKorean(const std::vector<TISInputSourceRef>& candidates) {
  std::vector<TISInputSourceRef> korean;
  // Only the first language counts: a source listing "en" then "ko" is not Korean here.
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(korean),
               [](const auto& source) { return srcLang(source) == "ko"; });
  if (korean.empty()) return nullptr;
  auto preferred = firstWhere(korean, [](const auto& source) {
    return platform::isPreferredKoreanSource(srcID(source), sourceType(source));
  });
  // With no preferred source, the earliest Korean one in the desktop's order is used.
  return preferred ? preferred : korean.front();
}

// Each preference scans the whole list, so ABC anywhere beats an earlier US.
TISInputSourceRef findEnglish(const std::vector<TISInputSourceRef>& candidates) {
  // These matches go by identifier alone; language and type matter only in the fallback below.
  for (const std::string& id : platform::preferredEnglishSourceIds()) {
    if (auto found = firstWhere(candidates, [&id](const auto& s) { return srcID(s) == id; })) {
      return found;
    }
  }
  // The layout check keeps out an input method that merely lists English first.
  return firstWhere(candidates, [](const auto& source) {
    return srcLang(source) == "en" && isKeyboardLayout(source);
  });
}

}  // namespace

std::optional<platform::PropertyValue> prop(const TISInputSourceRef& source, PropertyKey key) {
  if (!source) return std::nullopt;
  const platform::PropertyValue* value = platform::TISGetInputSourceProperty(source, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::string srcID(const TISInputSourceRef& source) {
  return textProp(source, PropertyKey::InputSourceID).value_or("");
}

std::string srcLang(const TISInputSourceRef& source) {
  auto languages =
      platform::propertyAs<std::vector<std::string>>(source, PropertyKey::InputSourceLanguages);
  return languages && !languages->empty() ? languages->front() : "";
}

std::vector<TISInputSourceRef> selectableSources() {
  std::vector<TISInputSourceRef> selectable;
  for (auto& source : platform::TISCreateInputSourceList(false)) {
    if (source && isSelectCapable(source) && isKeyboardSource(source)) {
      // The checks come before the move because they still need the handle; appending keeps the
      // desktop's order, on which the fallbacks in findKorean and findEnglish depend.
      selectable.push_back(std::move(source));
    }
  }
  return selectable;
}

TISInputSourceRef findSource(const std::string& lang) {
  auto candidates = selectableSources();
  return lang == "ko" ? findKorean(candidates) : findEnglish(candidates);
}

// A desktop that reports no current source gives "other", like a source
// that carries neither a language nor an identifier.
CurrentSource currentSource() {
  TISInputSourceRef current = platform::TISCopyCurrentKeyboardInputSource();
  std::string id = srcID(current);
  std::string language = srcLang(current);
  if (language == "ko" || language == "en") return {id, language};
  // Reached when the first language is neither code: a source listing "fr" first still gives "en"
  // if its identifier and type count as an English layout, else "other".
  if (current && platform::countsAsEnglishLayout(id, sourceType(current))) return {id, "en"};
  return {id, "other"};
}

// Each call reads the desktop again, so a caller that needs a matching identifier and language
// must take both from one currentSource() result.
std::string currentLang() { return currentSource().lang; }

}  // namespace host
