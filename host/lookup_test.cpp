/*
 * Runs the lookups against a simulated desktop whose sources are described by SourceSpec values. A
 * builder makes a spec that passes the filters of selectableSources, and small wrappers spoil one
 * property at a time, so a table row shows which property decides its outcome. Each test holds a
 * TempHome before it calls setSources, whose second argument, 0 throughout, makes the first listed
 * source the current one. Two tables cover the choice by language and the classification of the
 * current source; the last two tests cover filtering and absent properties.
 */
#include "host/lookup.h"

#include <gtest/gtest.h>

#include "testing/named_cases.h"
#include "testing/programs.h"
#include "testing/sim_desktop.h"

namespace host {
namespace {

using testing_support::PrintTo;

using testing_support::sim::SourceSpec;

const char* const layout = platform::kTISTypeKeyboardLayout;
const char* const inputMode = platform::kTISTypeKeyboardInputMode;

// The type defaults to an input mode, so a spec meant as a layout has to pass `layout`; without it
// the fallback search for English would pass it over.
SourceSpec keyboard(const std::string& id, std::vector<std::string> languages,
                    const char* type = inputMode) {
  SourceSpec spec;
  spec.id = id;
  spec.languages = std::move(languages);
  spec.selectCapable = true;
  spec.category = platform::kTISCategoryKeyboardInputSource;
  spec.type = type;
  return spec;
}

// Takes its spec by value, as the other wrappers do, so the shared constants below stay unchanged.
SourceSpec notSelectCapable(SourceSpec spec) {
  spec.selectCapable = false;
  return spec;
}

SourceSpec palette(SourceSpec spec) {
  spec.category = platform::kTISCategoryPaletteInputSource;
  return spec;
}

SourceSpec disabled(SourceSpec spec) {
  spec.enabled = false;
  return spec;
}

const SourceSpec abc = keyboard("com.apple.keylayout.ABC", {"en"}, layout);
const SourceSpec us = keyboard("com.apple.keylayout.US", {"en"}, layout);
const SourceSpec dvorak = keyboard("com.apple.keylayout.Dvorak", {"en"}, layout);
const SourceSpec korean = keyboard("com.apple.inputmethod.Korean", {"ko"},
                                   platform::kTISTypeKeyboardInputMethodWithoutModes);
const SourceSpec twoSet = keyboard("com.apple.inputmethod.Korean.2SetKorean", {"ko"});
const SourceSpec threeSet = keyboard("com.apple.inputmethod.Korean.390Sebulshik", {"ko"});
const SourceSpec japanese = keyboard("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", {"ja"});
// Has English as its language but is not a layout, which tells the two conditions of the English
// fallback apart.
const SourceSpec englishMethod = keyboard("com.example.inputmethod.English", {"en"});

struct FindCase {
  const char* name;
  std::vector<SourceSpec> sources;
  std::string lang;
  std::string expected;  // "" for none
};

class FindSource : public ::testing::TestWithParam<FindCase> {
 protected:
  testing_support::TempHome home;
};

TEST_P(FindSource, PicksThePreferredSource) {
  const auto& c = GetParam();
  testing_support::sim::setSources(c.sources, 0);
  EXPECT_EQ(srcID(findSource(c.lang)), c.expected);
  // srcID gives "" for a null source as well as for one without an identifier, so the comparison
  // above cannot prove that nothing was found.
  EXPECT_EQ(findSource(c.lang) == nullptr, c.expected.empty());
}

// In AbcAfterUs the list is US, Dvorak, ABC and the answer is still ABC, because the whole list is
// scanned for one preferred identifier before the next is tried. In EnglishMethodIsNoLayout the
// only English source is an input method, so the result is none and not a substitute.
INSTANTIATE_TEST_SUITE_P(
    Tables, FindSource,
    ::testing::Values(
        FindCase{"TwoSetAfterAnotherKorean", {abc, threeSet, twoSet}, "ko", twoSet.id.value()},
        FindCase{"FirstKoreanWithoutTwoSet", {abc, threeSet, korean}, "ko", threeSet.id.value()},
        FindCase{"NoKorean", {abc, japanese}, "ko", ""},
        FindCase{"KoreanNotSelectCapable", {abc, notSelectCapable(twoSet)}, "ko", ""},
        FindCase{"KoreanPaletteSkipped", {palette(twoSet), korean}, "ko", korean.id.value()},
        FindCase{"KoreanDisabled", {abc, disabled(twoSet)}, "ko", ""},
        FindCase{"AbcBeforeUs", {abc, us}, "en", abc.id.value()},
        FindCase{"AbcAfterUs", {us, dvorak, abc}, "en", abc.id.value()},
        FindCase{"UsWithoutAbc", {dvorak, us}, "en", us.id.value()},
        FindCase{"FirstEnglishLayout", {japanese, englishMethod, dvorak}, "en", dvorak.id.value()},
        FindCase{"EnglishMethodIsNoLayout", {englishMethod, twoSet}, "en", ""},
        FindCase{"AbcNotSelectCapable", {notSelectCapable(abc), us}, "en", us.id.value()},
        FindCase{"OtherCodeMeansEnglish", {twoSet, us, abc}, "fr", abc.id.value()},
        FindCase{"EmptyCodeMeansEnglish", {twoSet, us}, "", us.id.value()},
        FindCase{"NothingEnabled", {disabled(abc)}, "en", ""}),
    testing_support::caseName);

struct CurrentCase {
  const char* name;
  SourceSpec current;
  std::string expected;
};

class CurrentLang : public ::testing::TestWithParam<CurrentCase> {
 protected:
  testing_support::TempHome home;
};

TEST_P(CurrentLang, ClassifiesTheCurrentSource) {
  // ABC stands second as a decoy: if the lookup read any source but the current one, the Korean
  // and Japanese rows would come out as "en".
  testing_support::sim::setSources({GetParam().current, abc}, 0);
  EXPECT_EQ(currentLang(), GetParam().expected);
}

// Resetting makes a property absent, which differs from an empty list; the EmptyLanguages row
// covers the latter.
SourceSpec without(SourceSpec spec, bool keepId, bool keepLanguages) {
  if (!keepId) spec.id.reset();
  if (!keepLanguages) spec.languages.reset();
  return spec;
}

// The German row has language "de" yet expects "en", since its identifier and type count as an
// English layout. CaseMatters fails both ways: "EN" is not "en", and "KeyLayout" in the identifier
// is not accepted for "keylayout".
INSTANTIATE_TEST_SUITE_P(
    Tables, CurrentLang,
    ::testing::Values(CurrentCase{"Korean", twoSet, "ko"}, CurrentCase{"English", abc, "en"},
                      CurrentCase{"EnglishMethod", englishMethod, "en"},
                      CurrentCase{"Japanese", japanese, "other"},
                      CurrentCase{"LayoutOfAnotherLanguage",
                                  keyboard("com.apple.keylayout.German", {"de"}, layout), "en"},
                      CurrentCase{"KoreanLayoutIsKorean",
                                  keyboard("com.apple.keylayout.2SetHangul", {"ko"}, layout), "ko"},
                      CurrentCase{"KoreanSecondLanguageOnly",
                                  keyboard("com.example.Mixed", {"ja", "ko"}), "other"},
                      CurrentCase{"NoLanguagesLayout", without(dvorak, true, false), "en"},
                      CurrentCase{"NoLanguagesNoId", without(japanese, false, false), "other"},
                      CurrentCase{"EmptyLanguages", keyboard("com.example.Empty", {}), "other"},
                      CurrentCase{"CaseMatters", keyboard("com.apple.KeyLayout.X", {"EN"}, layout),
                                  "other"}),
    testing_support::caseName);

TEST(SelectableSources, KeepsEnabledSelectableKeyboardSourcesInOrder) {
  testing_support::TempHome home;
  // Absent properties must count against a source: no category is not a keyboard, and no flag is
  // not selectable.
  SourceSpec noCategory = keyboard("com.example.NoCategory", {"en"}, layout);
  noCategory.category.reset();
  SourceSpec noFlag = keyboard("com.example.NoFlag", {"en"}, layout);
  noFlag.selectCapable.reset();
  // Five of the eight sources each fail for a different reason, and they stand between the three
  // that pass, so the result also shows that order is kept.
  testing_support::sim::setSources({japanese, palette(us), noCategory, disabled(abc), noFlag,
                                    notSelectCapable(korean), twoSet, dvorak},
                                   0);
  std::vector<std::string> ids;
  for (const auto& source : selectableSources()) ids.push_back(srcID(source));
  EXPECT_EQ(ids,
            (std::vector<std::string>{japanese.id.value(), twoSet.id.value(), dvorak.id.value()}));
}

TEST(PropertyReaders, AbsentPropertiesReadAsEmpty) {
  testing_support::TempHome home;
  testing_support::sim::setSources({without(japanese, false, false), abc}, 0);
  auto current = platform::TISCopyCurrentKeyboardInputSource();
  EXPECT_EQ(srcID(current), "");
  EXPECT_EQ(srcLang(current), "");
  EXPECT_FALSE(prop(current, platform::PropertyKey::InputSourceID));
  // The category was left in place, so finding it shows that the empty results above come from the
  // removed properties and not from a missing source.
  EXPECT_TRUE(prop(current, platform::PropertyKey::InputSourceCategory));
  EXPECT_EQ(srcID(nullptr), "");
}

}  // namespace
}  // namespace host
