/*
 * Decodes UTF-8 strictly and holds each code point against XML's character ranges, stopping at the
 * first sequence that fails.
 */
#include "platform/posix/xml_text.h"

namespace platform::xml_text {

long decodeUtf8(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || at + length > text.size()) return -1;
  // Keeps the lead's payload bits: for length 3 the mask is 0x0F, so 0xE2 gives 2.
  long point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
  // must reach.
  static constexpr long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return -1;
  // Moved only on success, so after -1 `at` still marks the bad sequence.
  at += length;
  return point;
}

bool isXmlChar(long point) {
  return point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF) ||
         (point >= 0xE000 && point <= 0xFFFD) || (point >= 0x10000 && point <= 0x10FFFF);
}

bool isValidXmlText(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    long point = decodeUtf8(text, at);
    if (point < 0 || !isXmlChar(point)) return false;
  }
  return true;
}

}  // namespace platform::xml_text
