#pragma once
// What a platform TISInputSourceRef points at on macOS: one retained
// reference of the Text Input Sources service, with its properties read when
// it was wrapped (the platform hands them out as borrowed values that live as
// long as the source is held).

#include <array>
#include <optional>

#include "platform/macos/apple_frameworks.h"
#include "platform/text_input_sources.h"

namespace platform {

struct InputSourceObject {
  // Takes over one reference of `source`.
  explicit InputSourceObject(::TISInputSourceRef source);
  ~InputSourceObject();
  InputSourceObject(const InputSourceObject&) = delete;
  InputSourceObject& operator=(const InputSourceObject&) = delete;

  ::TISInputSourceRef source;
  // Indexed by PropertyKey; empty when the source lacks the property or its
  // value has another type.
  std::array<std::optional<PropertyValue>, 6> properties;
};

}  // namespace platform
