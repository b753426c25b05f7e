#include "server/utf8.h"

#include <gtest/gtest.h>

namespace server {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(DecodeUtf8Replacing, KeepsValidTextAndReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = kReplacement;
  std::vector<Case> cases = {
      {"", ""},
      {"com.apple.keylayout.ABC", "com.apple.keylayout.ABC"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF, U+10FFFF
      {"a\xE2\x82", "a" + r},      // cut inside a three-byte character
      {"a\xF0\x9F\x98", "a" + r},  // cut inside a four-byte character
      {"a\xC3", "a" + r},          // cut after a lead byte
      {"\x80", r},                 // lone continuation byte
      {"\x80\x80", r + r},
      {"\xFF"
       "a",
       r + "a"},
      {"\xC0\xAF", r + r},                  // overlong "/"
      {"\xE0\x80\xAF", r + r + r},          // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},          // surrogate U+D800
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82"
       "a",
       r + "a"},  // interrupted sequence, then ASCII
      {"\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUtf8Replacing(c.bytes), c.text);
  }
}

TEST(DecodeUtf8Replacing, ReplyCutAtTheBufferSizeInsideACharacter) {
  std::string reply(1022, 'a');
  reply += "\xE2\x82\xAC";  // ends at byte 1025
  std::string cut = reply.substr(0, 1024);
  EXPECT_EQ(decodeUtf8Replacing(cut), std::string(1022, 'a') + kReplacement);
}

}  // namespace
}  // namespace server
