// The identifiers macOS gives its Korean input method and English layouts,
// which the stand-in desktop uses too.

#include "platform/source_naming.h"

namespace platform {

// The Korean input method's 2-Set mode ("com.apple.inputmethod.Korean.
// 2SetKorean"): the Korean layouts type Latin letters.
bool isPreferredKoreanSource(const std::string& id, const std::string&) {
  return id.find("2SetKorean") != std::string::npos;
}

std::vector<std::string> preferredEnglishSourceIds() {
  return {"com.apple.keylayout.ABC", "com.apple.keylayout.US"};
}

bool countsAsEnglishLayout(const std::string& id, const std::string&) {
  return id.starts_with("com.apple.keylayout.");
}

}  // namespace platform
