#include "platform/macos/core_foundation_values.h"

#include <algorithm>
#include <vector>

namespace platform::macos {
namespace {

// An integer must fit the value tree's 64-bit signed integer: reading a
// larger one as a real would change its kind and its value.
std::optional<PropertyListValue> numberValue(CFNumberRef number) {
  if (!CFNumberIsFloatType(number)) {
    int64_t integer = 0;
    if (!CFNumberGetValue(number, kCFNumberSInt64Type, &integer)) return std::nullopt;
    return PropertyListValue{integer};
  }
  double real = 0;
  if (!CFNumberGetValue(number, kCFNumberFloat64Type, &real)) return std::nullopt;
  return PropertyListValue{real};
}

std::optional<PropertyListValue> valueAtDepth(CFTypeRef object, int depth);

std::optional<PropertyListValue> arrayValue(CFArrayRef array, int depth) {
  PropertyListArray elements;
  CFIndex count = CFArrayGetCount(array);
  for (CFIndex index = 0; index < count; ++index) {
    std::optional<PropertyListValue> element =
        valueAtDepth(CFArrayGetValueAtIndex(array, index), depth + 1);
    if (!element) return std::nullopt;
    elements.push_back(std::move(*element));
  }
  return PropertyListValue{std::move(elements)};
}

// Core Foundation keeps no order among a dictionary's entries; sorting them
// by key gives every reading the same one.
std::optional<PropertyListValue> dictionaryValue(CFDictionaryRef dictionary, int depth) {
  CFIndex count = CFDictionaryGetCount(dictionary);
  std::vector<const void*> keys(static_cast<size_t>(count));
  std::vector<const void*> values(static_cast<size_t>(count));
  if (count > 0) CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
  PropertyListDictionary entries;
  for (CFIndex index = 0; index < count; ++index) {
    std::optional<std::string> key = stringFromCF(keys[static_cast<size_t>(index)]);
    if (!key) return std::nullopt;
    std::optional<PropertyListValue> value =
        valueAtDepth(values[static_cast<size_t>(index)], depth + 1);
    if (!value) return std::nullopt;
    entries.push_back(PropertyListEntry{std::move(*key), std::move(*value)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& left, const auto& right) { return left.key < right.key; });
  return PropertyListValue{std::move(entries)};
}

CFOwned<CFPropertyListRef> createArray(const PropertyListArray& array) {
  std::vector<CFOwned<CFPropertyListRef>> owned;
  std::vector<const void*> elements;
  for (const PropertyListValue& element : array) {
    owned.push_back(createCFPropertyList(element));
    if (!owned.back()) return nullptr;
    elements.push_back(owned.back().get());
  }
  return CFOwned<CFPropertyListRef>(CFArrayCreate(kCFAllocatorDefault, elements.data(),
                                                  static_cast<CFIndex>(elements.size()),
                                                  &kCFTypeArrayCallBacks));
}

CFOwned<CFPropertyListRef> createDictionary(const PropertyListDictionary& dictionary) {
  std::vector<CFOwned<CFPropertyListRef>> owned;
  std::vector<const void*> keys;
  std::vector<const void*> values;
  for (const auto& [key, value] : dictionary) {
    CFOwned<CFStringRef> cfKey = createCFString(key);
    CFOwned<CFPropertyListRef> cfValue = createCFPropertyList(value);
    if (!cfKey || !cfValue) return nullptr;
    keys.push_back(cfKey.get());
    values.push_back(cfValue.get());
    owned.emplace_back(cfKey.release());
    owned.push_back(std::move(cfValue));
  }
  return CFOwned<CFPropertyListRef>(CFDictionaryCreate(
      kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
      &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

}  // namespace

std::optional<std::string> stringFromCF(CFTypeRef object) {
  if (object == nullptr || CFGetTypeID(object) != CFStringGetTypeID()) return std::nullopt;
  auto text = static_cast<CFStringRef>(object);
  CFRange whole = {0, CFStringGetLength(text)};
  CFIndex size = 0;
  CFStringGetBytes(text, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
  std::string bytes(static_cast<size_t>(size), '\0');
  CFStringGetBytes(text, whole, kCFStringEncodingUTF8, 0, false,
                   reinterpret_cast<UInt8*>(bytes.data()), size, &size);
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

CFOwned<CFStringRef> createCFString(const std::string& text) {
  return adoptCF(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::optional<PropertyListValue> propertyListValueFromCF(CFTypeRef object) {
  return valueAtDepth(object, 0);
}

namespace {

std::optional<PropertyListValue> valueAtDepth(CFTypeRef object, int depth) {
  if (object == nullptr || depth > kMaxPropertyListDepth) return std::nullopt;
  CFTypeID type = CFGetTypeID(object);
  if (type == CFStringGetTypeID()) {
    std::optional<std::string> text = stringFromCF(object);
    if (!text) return std::nullopt;
    return PropertyListValue{std::move(*text)};
  }
  if (type == CFBooleanGetTypeID()) {
    return PropertyListValue{CFBooleanGetValue(static_cast<CFBooleanRef>(object)) != 0};
  }
  if (type == CFNumberGetTypeID()) return numberValue(static_cast<CFNumberRef>(object));
  if (type == CFDataGetTypeID()) {
    auto data = static_cast<CFDataRef>(object);
    const UInt8* bytes = CFDataGetBytePtr(data);
    CFIndex length = CFDataGetLength(data);
    return PropertyListValue{length > 0 ? PropertyListData(bytes, bytes + length)
                                        : PropertyListData{}};
  }
  if (type == CFArrayGetTypeID()) return arrayValue(static_cast<CFArrayRef>(object), depth);
  if (type == CFDictionaryGetTypeID()) {
    return dictionaryValue(static_cast<CFDictionaryRef>(object), depth);
  }
  return std::nullopt;
}

}  // namespace

CFOwned<CFPropertyListRef> createCFPropertyList(const PropertyListValue& value) {
  return std::visit(
      [](const auto& v) -> CFOwned<CFPropertyListRef> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return CFOwned<CFPropertyListRef>(createCFString(v).release());
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return CFOwned<CFPropertyListRef>(
              CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v));
        } else if constexpr (std::is_same_v<T, double>) {
          return CFOwned<CFPropertyListRef>(
              CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &v));
        } else if constexpr (std::is_same_v<T, bool>) {
          // The two Booleans are constants; owning one takes a reference.
          return CFOwned<CFPropertyListRef>(CFRetain(v ? kCFBooleanTrue : kCFBooleanFalse));
        } else if constexpr (std::is_same_v<T, PropertyListData>) {
          return CFOwned<CFPropertyListRef>(
              CFDataCreate(kCFAllocatorDefault, v.data(), static_cast<CFIndex>(v.size())));
        } else if constexpr (std::is_same_v<T, PropertyListArray>) {
          return createArray(v);
        } else {
          return createDictionary(v);
        }
      },
      value.value);
}

}  // namespace platform::macos
