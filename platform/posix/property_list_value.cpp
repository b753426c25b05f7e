// What every backend's property lists share: the value tree's lookup.

#include "platform/property_list.h"

namespace platform {

const PropertyListValue* PropertyListValue::find(const std::string& key) const {
  const auto* dictionary = std::get_if<PropertyListDictionary>(&value);
  if (dictionary == nullptr) return nullptr;
  for (const auto& [entryKey, entryValue] : *dictionary)
    if (entryKey == key) return &entryValue;
  return nullptr;
}

}  // namespace platform
