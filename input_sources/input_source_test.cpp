/*
 * Exercises the catalogue of keyboard sources and the ways a selection can go, against a simulated
 * desktop. The catalogue is a snapshot, so a change to the desktop shows in lookups only after
 * initialize has run again, while the current source is read afresh at each call. Selections are
 * judged by their result, by the source current afterwards and by the simulator's journal of
 * calls, which is cleared just before select so that setup leaves nothing in it. Showing the
 * temporary window ends the process, so that path runs in a child and the other selections are
 * arranged to return.
 */
#include "input_sources/input_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/programs.h"
#include "testing/seeded_desktop.h"
#include "testing/sim_desktop.h"

namespace input_sources {
namespace {

using testing_support::kABC;
using testing_support::kBritish;
using testing_support::kKorean;
using testing_support::kPalette;

using testing_support::sim::FocusBehaviour;
using testing_support::sim::SourceSpec;

// An argument left as nullopt stands for a property the source lacks, which is different from an
// empty or false one. Category and type are fixed, so only the id and the select flag decide
// whether the source enters the catalogue.
SourceSpec sourceSpec(std::optional<std::string> id,
                      std::optional<std::vector<std::string>> languages,
                      std::optional<bool> selectCapable) {
  SourceSpec spec;
  spec.id = std::move(id);
  spec.languages = std::move(languages);
  spec.selectCapable = selectCapable;
  spec.category = platform::kTISCategoryKeyboardInputSource;
  spec.type = platform::kTISTypeKeyboardInputMode;
  return spec;
}

// Every test starts with an empty catalogue on a desktop of its own.
class InputSourcesTest : public ::testing::Test {
 protected:
  // Keeps the catalogue's order, so comparing the result checks the order as well as the
  // membership.
  std::vector<std::string> catalogueIds() const {
    std::vector<std::string> ids;
    for (const auto& source : catalogue.inputSources()) ids.push_back(source->id());
    return ids;
  }

  // Declared before the catalogue, so it is built first and destroyed last: the catalogue lets go
  // of its sources while this still exists.
  testing_support::TempHome home;
  InputSourceManager catalogue;
};

TEST_F(InputSourcesTest, CatalogueHoldsTheEnabledSelectableSourcesInOrder) {
  catalogue.initialize();
  EXPECT_EQ(catalogueIds(),
            (std::vector<std::string>{
                kABC, kKorean, "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese",
                "com.apple.inputmethod.SCIM.ITABC",
                "com.apple.inputmethod.VietnameseIM.VietnameseSimpleTelex", kBritish}));
  // The character viewer is enabled and select-capable, but selecting it
  // shows it and leaves the keyboard source as it was.
  EXPECT_FALSE(catalogue.getInputSource(kPalette));

  // A second load replaces the catalogue and follows the enabled set.
  ASSERT_TRUE(testing_support::sim::setEnabled("com.apple.inputmethod.SCIM.ITABC", false));
  catalogue.initialize();
  // Six sources less the one turned off; a load that appended to the old catalogue would give 11.
  EXPECT_EQ(catalogueIds().size(), 5u);
  EXPECT_FALSE(catalogue.getInputSource("com.apple.inputmethod.SCIM.ITABC"));
}

TEST_F(InputSourcesTest, CatalogueSkipsSourcesWithoutIdOrSelectFlag) {
  testing_support::sim::setSources(
      {
          sourceSpec(kABC, std::vector<std::string>{"en"}, true),
          sourceSpec(std::nullopt, std::vector<std::string>{"ko"}, true),
          sourceSpec("test.noFlag", std::vector<std::string>{"ko"}, std::nullopt),
          sourceSpec("test.noLanguages", std::nullopt, true),
      },
      0);
  catalogue.initialize();
  // The missing id reads as "" and the missing flag as false, and either one keeps a source out.
  // Missing languages do not matter here.
  EXPECT_EQ(catalogueIds(), (std::vector<std::string>{kABC, "test.noLanguages"}));
  EXPECT_FALSE(catalogue.getInputSource(""));
}

TEST_F(InputSourcesTest, LookupMatchesTheWholeIdExactly) {
  catalogue.initialize();
  // The near misses differ by case, by a cut-off end or by a trailing space; lookup compares with
  // plain equality, so none of them is folded, completed or trimmed into a match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kABC, true},
      {kKorean, true},
      {"com.apple.keylayout.abc", false},
      {"COM.APPLE.KEYLAYOUT.ABC", false},
      {"com.apple.keylayout", false},
      {"com.apple.keylayout.ABC ", false},
      {"", false},
      {"com.apple.inputmethod.Korean", false},  // enabled, not select-capable
      {"com.apple.keylayout.US", false},        // installed, not enabled
  };
  for (const auto& [name, found] : cases) {
    SCOPED_TRACE(name);
    auto source = catalogue.getInputSource(name);
    // A failed ASSERT leaves the test, so the id below is never read through a null pointer.
    ASSERT_EQ(static_cast<bool>(source), found);
    if (found) {
      EXPECT_EQ(source->id(), name);
    }
  }
}

TEST_F(InputSourcesTest, CJKVIsDecidedByTheFirstLanguageOnly) {
  struct Case {
    std::optional<std::vector<std::string>> languages;
    bool cjkv;
  };
  // Only "zh" is matched as a prefix, which lets in "zh-Hant" and also "zhuang"; "ko", "ja" and
  // "vi" must be the whole code, so "ko-KR" is not CJKV. An empty list and a missing one both have
  // no first language.
  const std::vector<Case> cases = {
      {std::vector<std::string>{"ko"}, true},
      {std::vector<std::string>{"ja"}, true},
      {std::vector<std::string>{"vi"}, true},
      {std::vector<std::string>{"zh"}, true},
      {std::vector<std::string>{"zh-Hant", "en"}, true},
      {std::vector<std::string>{"zhuang"}, true},
      {std::vector<std::string>{"en", "ja"}, false},
      {std::vector<std::string>{"KO"}, false},
      {std::vector<std::string>{"ko-KR"}, false},
      {std::vector<std::string>{"z"}, false},
      {std::vector<std::string>{""}, false},
      {std::vector<std::string>{}, false},
      {std::nullopt, false},
  };
  std::vector<SourceSpec> specs;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index in the id ties each source to its case and keeps ids distinct; lookup returns the
    // first match, so a shared id would hide the later cases.
    specs.push_back(sourceSpec("test." + std::to_string(i), cases[i].languages, true));
  }
  testing_support::sim::setSources(specs, 0);
  catalogue.initialize();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto source = catalogue.getInputSource("test." + std::to_string(i));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->isCJKV(), cases[i].cjkv);
  }
}

TEST_F(InputSourcesTest, CurrentSourceFollowsTheDesktop) {
  EXPECT_EQ(InputSourceManager::getCurrentSource()->id(), kABC);
  ASSERT_TRUE(testing_support::sim::selectAsUser(kKorean));
  auto current = InputSourceManager::getCurrentSource();
  EXPECT_EQ(current->id(), kKorean);
  catalogue.initialize();
  // Equality compares ids, so two objects made separately for the same source are equal although
  // their pointers differ.
  EXPECT_TRUE(*current == *catalogue.getInputSource(kKorean));
  EXPECT_FALSE(*current == *catalogue.getInputSource(kABC));
}

// select() paths that come back to the caller: no window is left to run.
TEST_F(InputSourcesTest, SelectTakesTheExpectedPath) {
  // The two middle flags say whether a call was made, not whether it worked: a switch the service
  // refuses has switchedByService true and selected false. arrange runs before the catalogue is
  // loaded, afterLoad between the load and the selection.
  struct Case {
    const char* name;
    std::function<void(SelectionOptions&)> arrange;
    std::string target;
    bool requestSent;
    bool switchedByService;
    std::string currentAfter;
    bool selected = true;
    std::function<void()> afterLoad = [] {};
  };
  auto focus = [](FocusBehaviour behaviour) {
    testing_support::sim::FocusedApp app;
    app.behaviour = behaviour;
    testing_support::sim::setFocusedApp(app);
  };
  const std::vector<Case> cases = {
      {"current non-CJKV source", [](SelectionOptions&) {}, kABC, false, false, kABC},
      {"other non-CJKV source", [](SelectionOptions&) {}, kBritish, false, true, kBritish},
      {"CJKV accepted by the focused application",
       [&](SelectionOptions&) { focus(FocusBehaviour::accept); }, kKorean, true, false, kKorean},
      {"CJKV refused, no window wanted",
       [&](SelectionOptions& options) {
         focus(FocusBehaviour::errorValue);
         // With a wait of 0 select returns after the service's switch; the default of -1 would
         // show the window and end the test process.
         options.waitTimeMs = 0;
       },
       kKorean, true, true, kKorean},
      {"CJKV without the request",
       [](SelectionOptions& options) {
         options.useTSM = false;
         options.waitTimeMs = 0;
       },
       kKorean, false, true, kKorean},
      {"current CJKV source refused",
       [&](SelectionOptions&) {
         // The application is asked before the current source is compared, so a request is sent
         // even though Korean is already current. The service is then not called and no window
         // follows, whatever the wait.
         focus(FocusBehaviour::errorValue);
         testing_support::sim::selectAsUser(kKorean);
       },
       kKorean, true, false, kKorean},
      {"CJKV refused with no screen",
       [&](SelectionOptions&) {
         focus(FocusBehaviour::errorValue);
         // The wait stays at its default, so a window is wanted; it is the lack of a main screen
         // that makes select return.
         testing_support::sim::setMainScreen(std::nullopt);
       },
       kKorean, true, true, kKorean},
      {"source turned off since the catalogue was read", [](SelectionOptions&) {}, kBritish, false,
       true, kABC, false, [] { testing_support::sim::setEnabled(kBritish, false); }},
      {"mode whose input method is off",
       [](SelectionOptions&) {
         // The mode itself can still be looked up, but the service refuses to switch to it, so
         // select returns false before it gets to the window.
         testing_support::sim::setEnabled("com.apple.inputmethod.Korean", false);
       },
       kKorean, true, true, kABC, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop for each row, made before arrange so that the row's settings apply to it and
    // not to the next one.
    testing_support::TempHome caseHome;
    SelectionOptions options;
    c.arrange(options);
    catalogue.initialize();
    auto source = catalogue.getInputSource(c.target);
    ASSERT_TRUE(source);
    c.afterLoad();
    testing_support::sim::clearJournal();

    EXPECT_EQ(source->select(options), c.selected);

    EXPECT_EQ(testing_support::sim::journalEntries("focusedAppRequest").size(),
              c.requestSent ? 1u : 0u);
    auto selects = testing_support::sim::journalEntries("TISSelectInputSource");
    // Must stop the test on a mismatch, since the first entry is read next.
    ASSERT_EQ(selects.size(), c.switchedByService ? 1u : 0u);
    if (c.switchedByService) {
      EXPECT_EQ(selects[0].value("id", ""), c.target);
    }
    EXPECT_TRUE(testing_support::sim::journalEntries("windowShown").empty());
    EXPECT_EQ(testing_support::sim::currentId(), c.currentAfter);
  }
}

// The temporary window ends the process, so it is shown in a child of the
// test that the death-test machinery watches.
TEST_F(InputSourcesTest, RefusedCJKVSwitchShowsTheWindowAndEndsTheProcess) {
  // The fast style forks without running the test again from its start, so the child goes on with
  // the catalogue and options prepared here.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing_support::sim::FocusedApp app;
  app.behaviour = FocusBehaviour::errorValue;
  testing_support::sim::setFocusedApp(app);
  catalogue.initialize();
  auto korean = catalogue.getInputSource(kKorean);
  ASSERT_TRUE(korean);
  SelectionOptions options;
  options.waitTimeMs = 40;
  testing_support::sim::clearJournal();

  // The test fails if select returns instead of exiting. The child's changes to its own memory are
  // lost to the parent, so the checks below rely on the simulator's state being visible to both
  // processes.
  EXPECT_EXIT((void)korean->select(options), ::testing::ExitedWithCode(0), "");

  EXPECT_EQ(testing_support::sim::currentId(), kKorean);
  auto shown = testing_support::sim::journalEntries("windowShown");
  ASSERT_EQ(shown.size(), 1u);
  // The place follows from the screen's edges: 1440 - 3 - 8 = 1429 across and 25 + 8 = 33 up, for
  // a 3-point square.
  EXPECT_EQ(shown[0]["rect"], nlohmann::json({1429, 33, 3, 3}));
  EXPECT_EQ(shown[0]["styleMask"], 1);
  EXPECT_EQ(shown[0]["backing"], 2);
  EXPECT_EQ(shown[0]["level"], 1000);
  EXPECT_EQ(shown[0]["collectionBehavior"], 17);
  auto closed = testing_support::sim::journalEntries("windowClosed");
  ASSERT_EQ(closed.size(), 1u);
  // Only a lower bound, since a timer may fire late; an entry without the time reads as 0 and
  // fails.
  EXPECT_GE(closed[0].value("shownMs", 0.0), 40.0);
  EXPECT_EQ(testing_support::sim::journalEntries("activate").size(), 1u);
  EXPECT_EQ(testing_support::sim::journalEntries("terminate").size(), 1u);
}

}  // namespace
}  // namespace input_sources
