#pragma once
// Property lists: the value tree and its XML serialisation, as the desktop's
// core services offer them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

struct PropertyListValue;
struct PropertyListEntry;
using PropertyListArray = std::vector<PropertyListValue>;
// A dictionary keeps its entries in insertion order; keys are unique. Its
// entries are a type of their own, not a std::pair: the value type is still
// incomplete here, which a vector tolerates and a pair does not.
using PropertyListDictionary = std::vector<PropertyListEntry>;
using PropertyListData = std::vector<uint8_t>;

struct PropertyListValue {
  std::variant<std::string, int64_t, double, bool, PropertyListData, PropertyListArray,
               PropertyListDictionary>
      value;

  // The entry for `key` when this is a dictionary holding it, else null.
  const PropertyListValue* find(const std::string& key) const;
};

struct PropertyListEntry {
  std::string key;
  PropertyListValue value;
};

// Serialises to the XML property-list format (version 1.0). Gives nothing for
// a value that cannot be represented.
std::optional<PropertyListData> writePropertyList(const PropertyListValue& plist);

// Reads a property list from bytes (XML format); nothing when the bytes are
// not one.
std::optional<PropertyListValue> readPropertyList(const PropertyListData& data);

}  // namespace platform
