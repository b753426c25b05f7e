// The stand-in desktop names its sources as the target platform does.

#include "platform/source_naming.h"

namespace platform {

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
