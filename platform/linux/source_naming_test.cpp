// The host's Korean and English sources by their types, under the names
// IBus and Fcitx5 give them: a function of the name and type alone, so no
// session is needed.

#include "platform/source_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_input_sources.h"

namespace {

using platform::kTISTypeKeyboardInputMethodWithoutModes;
using platform::kTISTypeKeyboardLayout;

TEST(SourceNaming, FollowsIBusAndFcitx5Names) {
  struct Case {
    std::string id, type;
    bool preferredKorean, englishLayout;
  };
  const std::vector<Case> cases = {
      // IBus
      {"hangul", kTISTypeKeyboardInputMethodWithoutModes, true, false},
      {"xkb:kr:kr104:kor", kTISTypeKeyboardLayout, false, true},
      {"xkb:us::eng", kTISTypeKeyboardLayout, false, true},
      {"xkb:de::ger", kTISTypeKeyboardLayout, false, true},
      {"anthy", kTISTypeKeyboardInputMethodWithoutModes, true, false},
      // Fcitx5
      {"keyboard-kr", kTISTypeKeyboardLayout, false, true},
      {"keyboard-us", kTISTypeKeyboardLayout, false, true},
      {"keyboard-de", kTISTypeKeyboardLayout, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isPreferredKoreanSource(c.id, c.type), c.preferredKorean) << c.id;
    EXPECT_EQ(platform::countsAsEnglishLayout(c.id, c.type), c.englishLayout) << c.id;
  }
}

}  // namespace
