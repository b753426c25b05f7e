// The host's Korean and English sources under the names of the framework the
// session runs: IBus and Fcitx5 name their engines differently, GNOME Shell's
// and Plasma's English layout is whichever the user listed first, and a Korean keyboard
// layout types Latin letters like any other layout. An engine's Latin mode
// ("hangul@latin") types Latin letters too: it is English to the host when
// the user has no English layout, and a real layout always comes first.

#include "platform/source_naming.h"

#include <algorithm>

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/text_input_sources.h"

namespace platform {

namespace {

// The shell names a layout's language as IBus does ("en"), or, when IBus
// does not describe the layout, by the layout's ISO 639 code ("eng").
bool isEnglish(const std::string& language) {
  return language == "en" || language == "eng" || language.rfind("en_", 0) == 0;
}

// A mode of an engine that keeps modes: "hangul@latin".
// No keyboard layout's name holds an "@".
bool isEngineMode(const std::string& id) { return id.find('@') != std::string::npos; }

// The source of the engine whose mode `id` is: "hangul" for "hangul@latin".
std::string engineOf(const std::string& id) { return id.substr(0, id.find('@')); }

// The user's English sources, best first: the real English layouts in the
// user's order; only when there is none, the Latin modes of a Korean
// engine, then those of the other engines.
std::vector<std::string> englishSources(linux_backend::InputMethodFramework& framework) {
  std::optional<std::vector<linux_backend::InputMethod>> sources = framework.enabledInputMethods();
  if (!sources) return {};
  std::vector<std::string> layouts, koreanModes, otherModes;
  for (const auto& source : *sources) {
    if (!source.isKeyboardLayout || !isEnglish(source.language)) continue;
    if (!isEngineMode(source.name)) {
      layouts.push_back(source.name);
      continue;
    }
    bool ofKorean = std::any_of(sources->begin(), sources->end(), [&](const auto& other) {
      return other.name == engineOf(source.name) && other.language == "ko";
    });
    (ofKorean ? koreanModes : otherModes).push_back(source.name);
  }
  if (!layouts.empty()) return layouts;
  koreanModes.insert(koreanModes.end(), otherModes.begin(), otherModes.end());
  return koreanModes;
}

}  // namespace

bool isPreferredKoreanSource(const std::string&, const std::string& type) {
  // The Korean input method (IBus's and Fcitx5's "hangul"), never a layout.
  return type != kTISTypeKeyboardLayout;
}

std::vector<std::string> preferredEnglishSourceIds() {
  linux_backend::InputMethodFramework* framework = linux_backend::sessionFramework();
  if (framework != nullptr) {
    switch (framework->kind()) {
      case linux_backend::FrameworkKind::fcitx5:
        return {"keyboard-us"};
      case linux_backend::FrameworkKind::gnomeShell:
      case linux_backend::FrameworkKind::plasma:
      case linux_backend::FrameworkKind::sway: {
        std::vector<std::string> english = englishSources(*framework);
        if (!english.empty()) return english;
        break;
      }
      case linux_backend::FrameworkKind::ibus: {
        std::vector<std::string> english = englishSources(*framework);
        english.erase(std::remove(english.begin(), english.end(), "xkb:us::eng"), english.end());
        english.insert(english.begin(), "xkb:us::eng");
        return english;
      }
    }
  }
  return {"xkb:us::eng"};
}

bool countsAsEnglishLayout(const std::string&, const std::string& type) {
  // Any keyboard layout types Latin letters for the host's purposes.
  return type == kTISTypeKeyboardLayout;
}

}  // namespace platform
