// The limits every platform keeps on property lists, checked around Core
// Foundation's reader and writer (platform/macos/property_list.mm).

#include "platform/macos/property_list_limits.h"

#include <set>

#include "platform/posix/xml_text.h"

namespace platform::macos {
namespace {

// Here `depth` counts the containers around the value: one inside 64 containers passes, one inside
// 65 is refused before any further recursion.
bool isRepresentable(const PropertyListValue& value, int depth) {
  if (depth > kMaxPropertyListDepth) return false;
  if (const auto* text = std::get_if<std::string>(&value.value)) {
    return xml_text::isValidXmlText(*text);
  }
  if (const auto* array = std::get_if<PropertyListArray>(&value.value)) {
    for (const PropertyListValue& element : *array) {
      if (!isRepresentable(element, depth + 1)) return false;
    }
    return true;
  }
  if (const auto* dictionary = std::get_if<PropertyListDictionary>(&value.value)) {
    std::set<std::string_view> keys;
    for (const PropertyListEntry& entry : *dictionary) {
      // A repeated key makes insert report false, so the value is refused rather than merged.
      if (!keys.insert(entry.key).second || !xml_text::isValidXmlText(entry.key)) return false;
      if (!isRepresentable(entry.value, depth + 1)) return false;
    }
  }
  // Values with no text or children pass, as does a dictionary whose entries all did.
  return true;
}

}  // namespace

bool isRepresentableAsXml(const PropertyListValue& value) { return isRepresentable(value, 0); }

bool nestsWithinLimit(std::string_view xml) {
  int depth = 0;  // open containers, the plist element's contents counting from 0
  size_t at = 0;
  // An unterminated construct moves `at` to the end, which ends the scan.
  auto skipPast = [&](std::string_view end) {
    size_t found = xml.find(end, at);
    at = found == std::string_view::npos ? xml.size() : found + end.size();
  };
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    std::string_view rest = xml.substr(at);
    // Comments and CDATA must be tested before the shorter "<!" prefix, or a ">" inside them would
    // end the skip early and tags in their text would be counted.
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
      // A self-closing `<array/>` has no matching end tag, so it leaves the depth alone. With 64
      // arrays open, one more start tag makes 65 and stops the scan.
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
