// Conformance of the text input sources service on the stand-in desktop:
// the seeded catalogue, selection with its journal, notifications between
// processes, and the driver acting as the user.

#include "platform/text_input_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim_control.h"
#include "testing/main_loop_runner.h"
#include "testing/named_cases.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"

namespace {

using testing_support::PrintTo;

using testing_support::kABC;
using testing_support::kJapanese;
using testing_support::kKorean;
using testing_support::kUS;

using platform::PropertyKey;
using platform::PropertyValue;
using platform::TISInputSourceRef;

using testing_support::desktop;

// A source without an identifier, or a null one, reads as "", so a comparison with a real
// identifier fails instead of crashing. That lets tests pass in the current source without
// checking it for null first.
std::string idOf(const TISInputSourceRef& source) {
  const PropertyValue* id = platform::TISGetInputSourceProperty(source, PropertyKey::InputSourceID);
  return id != nullptr ? std::get<std::string>(*id) : "";
}

std::vector<std::string> ids(const std::vector<TISInputSourceRef>& sources) {
  std::vector<std::string> result;
  for (const auto& source : sources) result.push_back(idOf(source));
  return result;
}

// Searches the installed but disabled sources too, so a test can hold a handle to kUS and see its
// selection refused. Gives null when no source matches, which callers assert against before using
// the result.
TISInputSourceRef sourceWithId(const std::string& id) {
  for (const auto& source : platform::TISCreateInputSourceList(true))
    if (idOf(source) == id) return source;
  return nullptr;
}

TEST(TextInputSources, SeedsTheDefaultCatalogue) {
  testing_support::TempHome home;
  struct Case {
    std::string id;
    std::vector<std::string> languages;
    bool selectCapable;
    std::string category, type;
  };
  const std::string keyboard = platform::kTISCategoryKeyboardInputSource;
  const std::string mode = platform::kTISTypeKeyboardInputMode;
  // Compared by position, so the order here is part of what is checked. The Korean input method
  // itself is not select-capable while its mode, kKorean, is: a switch to Korean has to pick the
  // mode.
  const std::vector<Case> enabled = {
      {kABC, {"en"}, true, keyboard, platform::kTISTypeKeyboardLayout},
      {"com.apple.inputmethod.Korean",
       {"ko"},
       false,
       keyboard,
       platform::kTISTypeKeyboardInputMethodWithoutModes},
      {kKorean, {"ko"}, true, keyboard, mode},
      {"com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", {"ja"}, true, keyboard, mode},
      {"com.apple.inputmethod.SCIM.ITABC", {"zh-Hans"}, true, keyboard, mode},
      {"com.apple.inputmethod.VietnameseIM.VietnameseSimpleTelex", {"vi"}, true, keyboard, mode},
      {"com.apple.keylayout.British", {"en"}, true, keyboard, platform::kTISTypeKeyboardLayout},
      {"com.apple.CharacterPaletteIM",
       {},
       true,
       platform::kTISCategoryPaletteInputSource,
       platform::kTISTypeCharacterPalette},
  };
  auto list = platform::TISCreateInputSourceList(false);
  // Must stop the test on a mismatch, because the loop below uses the same index into both lists.
  ASSERT_EQ(list.size(), enabled.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Case& c = enabled[i];
    auto property = [&](PropertyKey key) {
      return platform::TISGetInputSourceProperty(list[i], key);
    };
    ASSERT_NE(property(PropertyKey::InputSourceID), nullptr);
    EXPECT_EQ(std::get<std::string>(*property(PropertyKey::InputSourceID)), c.id);
    // The palette has to carry an empty language list, not lack the property: its expected value
    // is {} and the pointer is dereferenced here.
    EXPECT_EQ(std::get<std::vector<std::string>>(*property(PropertyKey::InputSourceLanguages)),
              c.languages)
        << c.id;
    EXPECT_EQ(std::get<bool>(*property(PropertyKey::InputSourceIsSelectCapable)), c.selectCapable)
        << c.id;
    EXPECT_EQ(std::get<std::string>(*property(PropertyKey::InputSourceCategory)), c.category)
        << c.id;
    EXPECT_EQ(std::get<std::string>(*property(PropertyKey::InputSourceType)), c.type) << c.id;
  }
  // The full list is the eight enabled sources plus one disabled source, nine in all, with kUS in
  // last place.
  auto all = ids(platform::TISCreateInputSourceList(true));
  ASSERT_EQ(all.size(), enabled.size() + 1);
  EXPECT_EQ(all.back(), kUS);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), kABC);
}

TEST(TextInputSources, MissingPropertiesAreAbsent) {
  testing_support::TempHome home;
  // Two opposite gaps: the first source has an identifier and none of the properties read below,
  // the second has languages but no identifier. An absent property must come back as null, not as
  // an empty text or false, so that callers can tell the two apart.
  platform::sim::setSources(
      {{kABC, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
       {std::nullopt, std::vector<std::string>{"ko"}, true, std::nullopt, std::nullopt, true}},
      0);
  auto list = platform::TISCreateInputSourceList(false);
  ASSERT_EQ(list.size(), 2u);
  for (auto key : {PropertyKey::InputSourceLanguages, PropertyKey::InputSourceIsSelectCapable,
                   PropertyKey::InputSourceCategory, PropertyKey::InputSourceType,
                   PropertyKey::InputSourceLocalizedName})
    EXPECT_EQ(platform::TISGetInputSourceProperty(list[0], key), nullptr);
  EXPECT_EQ(platform::TISGetInputSourceProperty(list[1], PropertyKey::InputSourceID), nullptr);
  EXPECT_NE(platform::TISGetInputSourceProperty(list[1], PropertyKey::InputSourceLanguages),
            nullptr);
  // A null source is a valid argument and has no properties; idOf relies on this when there is no
  // current source.
  EXPECT_EQ(platform::TISGetInputSourceProperty(nullptr, PropertyKey::InputSourceID), nullptr);
}

TEST(TextInputSources, SelectionIsSharedAndJournalled) {
  testing_support::TempHome home;
  struct Case {
    std::string id;
    bool succeeds;
    std::string currentAfter;
  };
  // The cases run in order on one desktop, so each currentAfter builds on the case before it. The
  // refused kUS leaves kKorean in place from the second case, and only then does kABC replace it.
  const std::vector<Case> cases = {
      {kKorean, true, kKorean},
      {kKorean, true, kKorean},  // already current
      {kUS, false, kKorean},     // installed but disabled
      {kABC, true, kABC},
  };
  for (const auto& c : cases) {
    auto source = sourceWithId(c.id);
    ASSERT_TRUE(source) << c.id;
    // Only success or failure is compared here, not the particular status a refusal returns.
    EXPECT_EQ(platform::TISSelectInputSource(source) == 0, c.succeeds) << c.id;
    EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), c.currentAfter) << c.id;
    // Another process sees the same desktop.
    auto state = desktop({"state"});
    ASSERT_EQ(state.exitStatus, 0);
    EXPECT_EQ(nlohmann::json::parse(state.out)["currentId"], c.currentAfter);
  }
  // Attempts are journalled, not just changes: the repeated kKorean and the refused kUS have
  // entries too, so four calls give four entries in call order. The pid is this process's own
  // because the selections were made here and not through the driver.
  auto selections = platform::sim::journalEntries("TISSelectInputSource");
  ASSERT_EQ(selections.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(selections[i]["id"], cases[i].id);
    EXPECT_EQ(selections[i]["pid"], getpid());
  }
}

TEST(TextInputSources, SeesChangesOtherProcessesMake) {
  testing_support::TempHome home;
  // Taken before the driver changes anything, to show below that a handle is a snapshot and does
  // not follow the current source.
  auto before = platform::TISCopyCurrentKeyboardInputSource();
  ASSERT_EQ(desktop({"select", kKorean}).exitStatus, 0);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), kKorean);
  EXPECT_EQ(idOf(before), kABC);  // a reference keeps what it described
  ASSERT_EQ(desktop({"enable", kUS}).exitStatus, 0);
  // Enabling keeps the catalogue's order, in which kUS is last, so it shows up at the end of the
  // enabled list.
  EXPECT_EQ(ids(platform::TISCreateInputSourceList(false)).back(), kUS);
  ASSERT_EQ(desktop({"disable", kKorean}).exitStatus, 0);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()),
            kABC);  // the current one went away
  // Only the driver's select leaves a userSelect entry. Enabling kUS, disabling kKorean and the
  // fallback to kABC add none, hence exactly one, and its pid is that of the driver process.
  auto userSelections = platform::sim::journalEntries("userSelect");
  ASSERT_EQ(userSelections.size(), 1u);
  EXPECT_EQ(userSelections[0]["id"], kKorean);
  EXPECT_NE(userSelections[0]["pid"], getpid());
}

// One driver command with the notifications it must cause. A false flag is checked as well: that
// notification must not have arrived by the time the loop stops.
struct NotificationCase {
  const char* name;
  std::vector<std::string> driverArgs;
  bool selected, enabled;  // which notifications the change posts
};

class NotificationTest : public ::testing::TestWithParam<NotificationCase> {};

// Each change by the driver, another process, reaches the observers of its
// notifications on this process's main loop, and only those.
TEST_P(NotificationTest, ReachesObserversInAnotherProcess) {
  const NotificationCase& c = GetParam();
  testing_support::TempHome home;
  platform::TISCopyCurrentKeyboardInputSource();  // seeds the desktop
  // The observers change these counters by reference, so they are declared ahead of the
  // registrations and outlive them.
  int selected = 0, enabled = 0;
  // Runs after each notification and stops the loop once the expected ones have come. For "enable"
  // (false, true) the thresholds are 0 and 1, so one enabled notification is enough; for
  // "disableCurrent" (true, true) the first of the two leaves the loop running. The stop is queued
  // on the main loop instead of being made inside the observer.
  auto stopWhenDone = [&] {
    if (selected >= (c.selected ? 1 : 0) && enabled >= (c.enabled ? 1 : 0))
      platform::dispatchAsyncMain([] { platform::stopMainLoop(); });
  };
  auto selectedObserver = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged, [&] {
        ++selected;
        stopWhenDone();
      });
  auto enabledObserver = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged, [&] {
        ++enabled;
        stopWhenDone();
      });
  ASSERT_TRUE(selectedObserver);
  ASSERT_TRUE(enabledObserver);
  // The change is queued so that the driver starts only when the loop runs, after both observers
  // are in place; it could otherwise post before anyone listens. An exit status other than 0 is
  // reported on its own, apart from a notification that fails to arrive.
  platform::dispatchAsyncMain([&] { EXPECT_EQ(desktop(c.driverArgs).exitStatus, 0); });
  EXPECT_TRUE(testing_support::runMainLoopUntilStopped());
  // Tests whether a notification came, not how often, so a change that posts the same one twice
  // still passes.
  EXPECT_EQ(selected > 0, c.selected);
  EXPECT_EQ(enabled > 0, c.enabled);
}

// Whether a change touches the current source decides the flags. Enabling kUS leaves kABC current
// and posts only the enabled notification, while disabling kABC also moves the selection and posts
// both. A reset posts both even on a freshly seeded desktop, where kABC is already current.
INSTANTIATE_TEST_SUITE_P(
    Changes, NotificationTest,
    ::testing::Values(NotificationCase{"selectAsUser", {"select", kKorean}, true, false},
                      NotificationCase{"enable", {"enable", kUS}, false, true},
                      NotificationCase{"disableCurrent", {"disable", kABC}, true, true},
                      NotificationCase{
                          "replaceSources",
                          {"sources", R"([{"id":"a","languages":["en"],"selectCapable":true},
                                         {"id":"b","languages":["ko"],"selectCapable":true,"current":true}])"},
                          true,
                          true},
                      NotificationCase{"reset", {"reset"}, true, true}),
    testing_support::caseName);

// Writers in several processes at once lose no update.
TEST(TextInputSources, ConcurrentChangesAreAllKept) {
  testing_support::TempHome home;
  // Seeds the desktop before its sources are read and before several processes start writing to
  // it.
  platform::TISCopyCurrentKeyboardInputSource();
  std::vector<std::string> toDisable;
  // Picks the seven enabled sources other than kABC. The identifier is optional in this structure,
  // and dereferencing it relies on the seeded sources having one.
  for (const auto& source : platform::sim::sources())
    if (source.enabled && *source.id != kABC) toDisable.push_back(*source.id);
  // Eight processes in all, seven disabling and one enabling, are created before any is waited
  // for, so that their writes can overlap.
  std::vector<std::unique_ptr<testing_support::Child>> children;
  for (const auto& id : toDisable)
    children.push_back(std::make_unique<testing_support::Child>(
        testing_support::programPath("sim-desktop"), std::vector<std::string>{"disable", id}));
  children.push_back(std::make_unique<testing_support::Child>(
      testing_support::programPath("sim-desktop"), std::vector<std::string>{"enable", kUS}));
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);
  // Each process changes a different source, so the result does not depend on who finishes first.
  // If one writer overwrote another's change, a disabled source would still be listed or kUS would
  // be missing.
  EXPECT_EQ(ids(platform::TISCreateInputSourceList(false)), (std::vector<std::string>{kABC, kUS}));
}

TEST(SimDesktop, DriverCommands) {
  testing_support::TempHome home;
  // One driver run: its arguments, the exit status it must give and, if stateKey is set, the value
  // that key must have in the state afterwards.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stateKey;  // checked in "state" afterwards when not empty
    nlohmann::json expected;
  };
  // The cases share one desktop and their order matters. Focus settings carry over: -25 from the
  // first valid focus command is still the errorValue after accept-after sets pid 99 and delay
  // 300, and all three survive "none". Status 2 marks arguments the driver cannot accept, status 1
  // a well-formed request the desktop cannot carry out, such as selecting the disabled kUS. When
  // sources are replaced, the first enabled one becomes current (y, as x is disabled) unless
  // another is marked current (z); an empty list leaves the identifier "".
  const std::vector<Case> cases = {
      {{"state", "extra"}, 2, "", nullptr},
      {{}, 2, "", nullptr},
      {{"frobnicate"}, 2, "", nullptr},
      {{"select"}, 2, "", nullptr},
      {{"select", "com.example.none"}, 1, "currentId", kABC},
      {{"select", kUS}, 1, "currentId", kABC},
      {{"enable", "com.example.none"}, 1, "", nullptr},
      {{"focus", "error", "0"}, 2, "", nullptr},
      {{"focus", "sideways"}, 2, "", nullptr},
      {{"focus", "accept-after", "soon"}, 2, "", nullptr},
      {{"sources", "not json"}, 2, "", nullptr},
      {{"sources", R"([{"id": 5}])"}, 2, "", nullptr},
      {{"screen", "dim"}, 2, "", nullptr},
      {{"front", "-3"}, 2, "", nullptr},
      {{"focus", "error", "-25"},
       0,
       "focusedApp",
       {{"behaviour", "errorValue"}, {"pid", 4242}, {"errorValue", -25}, {"delayMs", 0}}},
      {{"focus", "accept-after", "300", "--pid", "99"},
       0,
       "focusedApp",
       {{"behaviour", "acceptAfterDelay"}, {"pid", 99}, {"errorValue", -25}, {"delayMs", 300}}},
      {{"focus", "none"},
       0,
       "focusedApp",
       {{"behaviour", "noFocusedProcess"}, {"pid", 99}, {"errorValue", -25}, {"delayMs", 300}}},
      {{"missing-function", "GetProcessPID"}, 0, "missingFunction", "GetProcessPID"},
      {{"missing-function", "none"}, 0, "missingFunction", nullptr},
      {{"screen", "off"}, 0, "mainScreen", nullptr},
      {{"screen", "10", "20", "800", "600"},
       0,
       "mainScreen",
       {{"x", 10.0}, {"y", 20.0}, {"width", 800.0}, {"height", 600.0}}},
      {{"screen", "on"},
       0,
       "mainScreen",
       {{"x", 0.0}, {"y", 25.0}, {"width", 1440.0}, {"height", 875.0}}},
      {{"front", "1234"}, 0, "frontmostPid", 1234},
      {{"front", "none"}, 0, "frontmostPid", nullptr},
      {{"select", kKorean}, 0, "currentId", kKorean},
      {{"sources", R"([{"id": "x", "enabled": false}, {"id": "y"}, {"id": "z"}])"},
       0,
       "currentId",
       "y"},
      {{"sources", R"([{"id": "x"}, {"id": "y"}, {"id": "z", "current": true}])"},
       0,
       "currentId",
       "z"},
      {{"sources", "[]"}, 0, "currentId", ""},
      {{"service", "stop"}, 0, "serviceStopped", true},
      {{"service", "continue"}, 0, "serviceStopped", false},
      {{"service"}, 2, "", nullptr},
      {{"service", "pause"}, 2, "", nullptr},
      {{"reset"}, 0, "currentId", kABC},
  };
  for (const auto& c : cases) {
    auto result = desktop(c.args);
    std::string command = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(result.exitStatus, c.status) << command << result.err;
    // A failing command must also say something on its error output, whatever the words.
    if (c.status != 0) {
      EXPECT_FALSE(result.err.empty()) << command;
    }
    if (c.stateKey.empty()) continue;
    // The state is read by a second driver process, so the change must have outlived the process
    // that made it.
    auto state = nlohmann::json::parse(desktop({"state"}).out);
    EXPECT_EQ(state[c.stateKey], c.expected) << command;
  }
}

// A stopped service answers nothing, keeps the selections sent to it and
// carries them out in order when it goes on; each unanswered call counts.
TEST(SimDesktop, AStoppedServiceHoldsSelectionsUntilItGoesOn) {
  testing_support::TempHome home;
  ASSERT_EQ(desktop({"service", "stop"}).exitStatus, 0);
  // The counter runs from the start of the process and may already have been raised by earlier
  // tests, so only differences from this value are compared.
  const uint64_t unanswered = platform::unansweredServiceCalls();
  EXPECT_TRUE(platform::TISCreateInputSourceList(false).empty());
  EXPECT_EQ(platform::TISCopyCurrentKeyboardInputSource(), nullptr);
  // The list and the current source are one unanswered call each. Their empty results alone would
  // look like a desktop without sources; the count is what tells the two apart.
  EXPECT_EQ(platform::unansweredServiceCalls() - unanswered, 2u);
  EXPECT_EQ(platform::sim::currentId(), kABC) << "the desktop itself still has its current source";

  ASSERT_EQ(desktop({"service", "continue"}).exitStatus, 0);
  // Handles have to be fetched while the service answers, since a stopped one lists nothing. It is
  // stopped again once they are held.
  auto sources = platform::TISCreateInputSourceList(false);
  ASSERT_FALSE(sources.empty());
  ASSERT_EQ(desktop({"service", "stop"}).exitStatus, 0);
  // Looks through the handles already held, without asking the service; gives null when the
  // identifier is not among them.
  auto byId = [&](const std::string& id) {
    for (const auto& source : sources)
      if (platform::propertyAs<std::string>(source, platform::PropertyKey::InputSourceID) == id)
        return source;
    return platform::TISInputSourceRef();
  };
  // A nonzero status here does not mean the selection was dropped: it is held and takes effect
  // later. These two calls bring the count from 2 to 4, and the current source stays kABC until
  // the service goes on.
  EXPECT_NE(platform::TISSelectInputSource(byId(kKorean)), 0);
  EXPECT_NE(platform::TISSelectInputSource(byId(kJapanese)), 0);
  EXPECT_EQ(platform::unansweredServiceCalls() - unanswered, 4u);
  EXPECT_EQ(platform::sim::currentId(), kABC);
  ASSERT_EQ(desktop({"service", "continue"}).exitStatus, 0);
  // Checked without waiting, so the held selections must be done by the time the continue command
  // exits. Korean is applied first and Japanese after it, which leaves Japanese current.
  EXPECT_EQ(platform::sim::currentId(), kJapanese);
  std::vector<std::string> carriedOut;
  for (const auto& entry : platform::sim::journalEntries("heldSelect"))
    carriedOut.push_back(entry.value("id", ""));
  EXPECT_EQ(carriedOut, (std::vector<std::string>{kKorean, kJapanese}));
}

TEST(SimDesktop, JournalPrintsOneEntryPerLineAndClears) {
  testing_support::TempHome home;
  ASSERT_EQ(desktop({"select", kKorean}).exitStatus, 0);
  ASSERT_EQ(desktop({"select", kABC}).exitStatus, 0);
  auto journal = desktop({"journal"});
  ASSERT_EQ(journal.exitStatus, 0);
  // Two selections give two line breaks, so the last entry ends with one as well.
  EXPECT_EQ(std::count(journal.out.begin(), journal.out.end(), '\n'), 2);
  // The first line is the oldest entry, the selection of kKorean.
  auto first = nlohmann::json::parse(journal.out.substr(0, journal.out.find('\n')));
  EXPECT_EQ(first["call"], "userSelect");
  EXPECT_EQ(first["id"], kKorean);
  ASSERT_EQ(desktop({"journal", "--clear"}).exitStatus, 0);
  EXPECT_EQ(desktop({"journal"}).out, "");
  // Clearing from the driver must also empty the journal as this process reads it.
  EXPECT_TRUE(platform::sim::journal().empty());
}

}  // namespace
