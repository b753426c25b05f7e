// The limits every platform keeps on property lists, checked around Core
// Foundation's reader and writer (platform/macos/property_list.mm).

#include "platform/macos/property_list_limits.h"

#include <set>

namespace platform::macos {
namespace {

// One UTF-8 sequence at `text[at]` as a code point; -1 when it is malformed,
// overlong, a surrogate or beyond Unicode.
long decodeUtf8(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                  : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return -1;
  long point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return -1;
  }
  at += length;
  return point;
}

// The characters an XML document may contain.
bool isXmlText(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    long point = decodeUtf8(text, at);
    bool allowed = point == 0x9 || point == 0xA || point == 0xD ||
                   (point >= 0x20 && point <= 0xD7FF) || (point >= 0xE000 && point <= 0xFFFD) ||
                   (point >= 0x10000 && point <= 0x10FFFF);
    if (!allowed) return false;
  }
  return true;
}

bool isRepresentable(const PropertyListValue& value, int depth) {
  if (depth > kMaxPropertyListDepth) return false;
  if (const auto* text = std::get_if<std::string>(&value.value)) return isXmlText(*text);
  if (const auto* array = std::get_if<PropertyListArray>(&value.value)) {
    for (const PropertyListValue& element : *array) {
      if (!isRepresentable(element, depth + 1)) return false;
    }
    return true;
  }
  if (const auto* dictionary = std::get_if<PropertyListDictionary>(&value.value)) {
    std::set<std::string_view> keys;
    for (const PropertyListEntry& entry : *dictionary) {
      if (!keys.insert(entry.key).second || !isXmlText(entry.key)) return false;
      if (!isRepresentable(entry.value, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

bool isRepresentableAsXml(const PropertyListValue& value) { return isRepresentable(value, 0); }

bool nestsWithinLimit(std::string_view xml) {
  int depth = 0;  // open containers, the plist element's contents counting from 0
  size_t at = 0;
  auto skipPast = [&](std::string_view end) {
    size_t found = xml.find(end, at);
    at = found == std::string_view::npos ? xml.size() : found + end.size();
  };
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    std::string_view rest = xml.substr(at);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      skipPast(">");
    } else {
      size_t close = xml.find('>', at);
      if (close == std::string_view::npos) return true;
      std::string_view tag = xml.substr(at + 1, close - at - 1);
      bool closing = tag.starts_with("/");
      bool empty = tag.ends_with("/");
      if (closing) tag.remove_prefix(1);
      bool container = tag.starts_with("array") || tag.starts_with("dict");
      if (container && !empty) {
        depth += closing ? -1 : 1;
        if (depth > kMaxPropertyListDepth) return false;
      }
      at = close + 1;
    }
  }
  return true;
}

}  // namespace platform::macos
