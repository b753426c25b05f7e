#pragma once
// What a TISInputSourceRef points at in the stand-in desktop: the properties
// of one installed source as they were when the state was read.

#include <optional>

#include "platform/text_input_sources.h"

namespace platform {

struct InputSourceObject {
  std::optional<PropertyValue> id;
  std::optional<PropertyValue> languages;
  std::optional<PropertyValue> selectCapable;
  std::optional<PropertyValue> category;
  std::optional<PropertyValue> type;
  std::optional<PropertyValue> localizedName;
  bool enabled = true;
};

}  // namespace platform
