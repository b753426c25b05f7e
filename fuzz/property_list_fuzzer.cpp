// The property-list reader, fed what a focused application might answer.
// Whatever it accepts it can write, and what it writes reads back as the
// same value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/property_list.h"

namespace {

using platform::PropertyListArray;
using platform::PropertyListDictionary;
using platform::PropertyListValue;

// Equality that a round trip can be held to: NaN counts as equal to NaN, which plain == would
// deny, and arrays and dictionaries recurse through this function so that a NaN inside them is
// treated alike.
bool sameValue(const PropertyListValue& a, const PropertyListValue& b) {
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The index check above guarantees that b holds the same alternative, so std::get cannot
        // throw here.
        const T& y = std::get<T>(b.value);
        if constexpr (std::is_same_v<T, double>) {
          return (std::isnan(x) && std::isnan(y)) || x == y;
        } else if constexpr (std::is_same_v<T, PropertyListArray>) {
          if (x.size() != y.size()) return false;
          for (size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i])) return false;
          return true;
        } else if constexpr (std::is_same_v<T, PropertyListDictionary>) {
          if (x.size() != y.size()) return false;
          // Entries are compared by position, so {a, b} and {b, a} differ: reading and writing
          // must keep the order of the keys.
          for (size_t i = 0; i < x.size(); ++i)
            if (x[i].key != y[i].key || !sameValue(x[i].value, y[i].value)) return false;
          return true;
        } else {
          return x == y;
        }
      },
      a.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::PropertyListData bytes(data, data + size);
  std::optional<PropertyListValue> value = platform::readPropertyList(bytes);
  // Refusing the bytes is a valid answer; only an accepted value has to make the round trip.
  if (!value) return 0;
  std::optional<platform::PropertyListData> written = platform::writePropertyList(*value);
  if (!written) std::abort();
  std::optional<PropertyListValue> again = platform::readPropertyList(*written);
  if (!again || !sameValue(*value, *again)) std::abort();
  return 0;
}
