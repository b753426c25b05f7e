#include "input_sources/source_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/programs.h"
#include "testing/seeded_desktop.h"
#include "testing/sim_desktop.h"

namespace input_sources {
namespace {

using testing_support::kABC;
using testing_support::kBritish;
using testing_support::kJapanese;
using testing_support::kKorean;
using testing_support::kUS;

const std::string kChinese = "com.apple.inputmethod.SCIM.ITABC";
const std::string kVietnamese = "com.apple.inputmethod.VietnameseIM.VietnameseSimpleTelex";

TEST(SourceList, HoldsTheSelectableSourcesInTheDesktopsOrderWithTheCurrentOneMarked) {
  testing_support::TempHome home;
  ASSERT_TRUE(testing_support::sim::selectAsUser(kKorean));
  const std::vector<ListedSource> enabled = {
      {kABC, "ABC", "en", true, false},
      {kKorean, "2-Set Korean", "ko", true, true},
      {kJapanese, "Romaji", "ja", true, false},
      {kChinese, "Pinyin - Simplified", "zh-Hans", true, false},
      {kVietnamese, "Simple Telex", "vi", true, false},
      {kBritish, "British", "en", true, false},
  };
  EXPECT_EQ(listInputSources(false), enabled);

  std::vector<ListedSource> installed = enabled;
  installed.push_back({kUS, "U.S.", "en", false, false});
  EXPECT_EQ(listInputSources(true), installed);

  // A disabled source moves behind the enabled ones.
  ASSERT_TRUE(testing_support::sim::setEnabled(kJapanese, false));
  std::vector<ListedSource> listed = listInputSources(true);
  ASSERT_EQ(listed.size(), installed.size());
  EXPECT_EQ(listed[2].id, kChinese);
  EXPECT_EQ(listed[5], (ListedSource{kJapanese, "Romaji", "ja", false, false}));
  EXPECT_EQ(listed[6].id, kUS);
}

// The rows also cover a current source that is not enabled, where the star wins over the dash, and
// empty fields, which keep their tabs.
TEST(SourceList, EachSourceIsOneLineOfThreeFieldsBehindItsMark) {
  struct Case {
    const char* name;
    ListedSource source;
    std::string line;
  } cases[] = {
      {"current", {"hangul", "Korean", "ko", true, true}, "* hangul\tKorean\tko\n"},
      {"enabled",
       {"xkb:us::eng", "English (US)", "en", true, false},
       "  xkb:us::eng\tEnglish (US)\ten\n"},
      {"installed", {"anthy", "Anthy", "ja", false, false}, "- anthy\tAnthy\tja\n"},
      {"current but not enabled", {"x", "X", "en", false, true}, "* x\tX\ten\n"},
      {"nothing known but the id", {"id", "", "", true, false}, "  id\t\t\n"},
      {"breaks in the name", {"id", "a\tb\nc\rd", "e\tf", true, false}, "  id\ta b c d\te f\n"},
  };
  std::vector<ListedSource> all;
  std::string text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatSourceList({c.source}), c.line);
    all.push_back(c.source);
    text += c.line;
  }
  // The whole list is exactly its lines joined, with no header or separator.
  EXPECT_EQ(formatSourceList(all), text);
  EXPECT_EQ(formatSourceList({}), "");
}

}  // namespace
}  // namespace input_sources
