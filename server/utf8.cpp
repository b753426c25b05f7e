#include "server/utf8.h"

#include <cstdint>

namespace server {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// What a lead byte promises: how many continuation bytes follow and the
// range the first of them must lie in (narrower after E0, ED, F0 and F4, to
// keep out overlong forms, surrogates and code points above U+10FFFF).
struct LeadByte {
  int continuations = -1;  // -1: not a lead byte
  uint8_t firstLow = 0x80;
  uint8_t firstHigh = 0xBF;
};

LeadByte describeLeadByte(uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {3};
  return {};
}

}  // namespace

std::string decodeUtf8Replacing(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t position = 0;
  while (position < bytes.size()) {
    auto lead = static_cast<uint8_t>(bytes[position]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++position;
      continue;
    }
    LeadByte expected = describeLeadByte(lead);
    size_t end = position + 1;
    int found = 0;
    while (found < expected.continuations && end < bytes.size()) {
      auto byte = static_cast<uint8_t>(bytes[end]);
      uint8_t low = found == 0 ? expected.firstLow : 0x80;
      uint8_t high = found == 0 ? expected.firstHigh : 0xBF;
      if (byte < low || byte > high) break;
      ++end;
      ++found;
    }
    if (found == expected.continuations) {
      text.append(bytes.substr(position, end - position));
    } else {
      text.append(kReplacementCharacter);
    }
    position = end;
  }
  return text;
}

}  // namespace server
