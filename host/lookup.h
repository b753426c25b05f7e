#pragma once
// Finding the host's Korean and English input sources and classifying the
// current one. Every call asks the desktop afresh.

#include <optional>
#include <string>
#include <vector>

#include "platform/text_input_sources.h"

namespace host {

// The property's value; nothing when the source lacks it.
std::optional<platform::PropertyValue> prop(const platform::TISInputSourceRef& source,
                                            platform::PropertyKey key);
// The identifier; "" when absent or not a text.
std::string srcID(const platform::TISInputSourceRef& source);
// The first language; "" when absent, not a list of texts, or empty.
std::string srcLang(const platform::TISInputSourceRef& source);

// The enabled, select-capable keyboard input sources in the desktop's order.
std::vector<platform::TISInputSourceRef> selectableSources();

// The source to use for `lang` ("ko", or anything else meaning English);
// null when there is none.
platform::TISInputSourceRef findSource(const std::string& lang);

// The current source: its identifier ("" when there is none) and its
// language code ("ko", "en" or "other"), from one reading of the desktop.
struct CurrentSource {
  std::string id;
  std::string lang;
};
CurrentSource currentSource();

// "ko", "en" or "other" for the current source.
std::string currentLang();

}  // namespace host
