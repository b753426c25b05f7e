#pragma once
// Owned Core Foundation references and the conversions between Core
// Foundation objects and the platform layer's values.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/macos/apple_frameworks.h"
#include "platform/macos/property_list_limits.h"
#include "platform/property_list.h"

namespace platform::macos {

struct CFReleaser {
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};

// Owns one reference (create and copy rule) and releases it when dropped.
template <typename Ref>
using CFOwned = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;

template <typename Ref>
CFOwned<Ref> adoptCF(Ref object) {
  return CFOwned<Ref>(object);
}

// The text of a CFString as UTF-8; nothing for another type or null.
std::optional<std::string> stringFromCF(CFTypeRef object);

// A new CFString holding `text`; null when it is not UTF-8.
CFOwned<CFStringRef> createCFString(const std::string& text);

// A property-list object as a value tree; nothing for null, for a type the
// tree lacks (a date), for a dictionary with a key that is no string, for an
// integer beyond 64 bits and for nesting deeper than kMaxPropertyListDepth.
std::optional<PropertyListValue> propertyListValueFromCF(CFTypeRef object);

// A new property-list object for a value tree; null when a text in it is not
// UTF-8.
CFOwned<CFPropertyListRef> createCFPropertyList(const PropertyListValue& value);

}  // namespace platform::macos
