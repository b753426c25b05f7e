// Property lists through Core Foundation's own reader and writer, within the
// limits every platform keeps (platform/macos/property_list_limits.h).

#include "platform/property_list.h"

#include <string_view>

#include "platform/macos/core_foundation_values.h"
#include "platform/macos/property_list_limits.h"

namespace platform {

using macos::adoptCF;
using macos::CFOwned;

std::optional<PropertyListData> writePropertyList(const PropertyListValue& plist) {
  if (!macos::isRepresentableAsXml(plist)) return std::nullopt;
  CFOwned<CFPropertyListRef> object = macos::createCFPropertyList(plist);
  if (!object) return std::nullopt;
  CFOwned<CFDataRef> data = adoptCF(::CFPropertyListCreateData(
      kCFAllocatorDefault, object.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
  if (!data) return std::nullopt;
  const UInt8* bytes = CFDataGetBytePtr(data.get());
  return PropertyListData(bytes, bytes + CFDataGetLength(data.get()));
}

std::optional<PropertyListValue> readPropertyList(const PropertyListData& data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!macos::nestsWithinLimit(text)) return std::nullopt;
  CFOwned<CFDataRef> bytes =
      adoptCF(CFDataCreate(kCFAllocatorDefault, data.data(), static_cast<CFIndex>(data.size())));
  if (!bytes) return std::nullopt;
  CFOwned<CFPropertyListRef> object = adoptCF(::CFPropertyListCreateWithData(
      kCFAllocatorDefault, bytes.get(), kCFPropertyListImmutable, nullptr, nullptr));
  return macos::propertyListValueFromCF(object.get());
}

}  // namespace platform
