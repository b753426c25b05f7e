#pragma once
// What a TISInputSourceRef points at on a Linux desktop: the properties of
// one of the framework's input methods as it described it.

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/text_input_sources.h"

namespace platform {

struct InputSourceObject {
  PropertyValue id;
  PropertyValue languages;
  PropertyValue selectCapable;
  PropertyValue category;
  PropertyValue type;
  PropertyValue localizedName;
};

namespace linux_backend {

TISInputSourceRef makeInputSource(const InputMethod& method);
// The source's identifier, the framework's name of its input method.
const std::string& inputMethodName(const TISInputSourceRef& source);

}  // namespace linux_backend

}  // namespace platform
