// What every backend's text input sources promise, checked through the
// desktop's own driver acting as the user.

#include "platform/text_input_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/source_naming.h"
#include "testing/desktop_driver.h"
#include "testing/main_loop_runner.h"
#include "testing/programs.h"

namespace {

using platform::PropertyKey;
using platform::PropertyValue;
using platform::TISInputSourceRef;

// An absent property and one of another type both give nothing, so a comparison of the result with
// an expected value fails in either case instead of throwing.
template <typename T>
std::optional<T> property(const TISInputSourceRef& source, PropertyKey key) {
  const PropertyValue* value = platform::TISGetInputSourceProperty(source, key);
  if (value == nullptr) return std::nullopt;
  if (const T* typed = std::get_if<T>(value)) return *typed;
  return std::nullopt;
}

std::string idOf(const TISInputSourceRef& source) {
  return property<std::string>(source, PropertyKey::InputSourceID).value_or("");
}

// Asks for a fresh list on every call, so it can be polled while a change takes effect. Null means
// that the source is not enabled now, even if it is still installed.
TISInputSourceRef enabledSource(const std::string& id) {
  for (const auto& source : platform::TISCreateInputSourceList(false))
    if (idOf(source) == id) return source;
  return nullptr;
}

std::vector<std::string> enabledIds() {
  std::vector<std::string> ids;
  for (const auto& source : platform::TISCreateInputSourceList(false)) ids.push_back(idOf(source));
  return ids;
}

// Each test gets its own home and driver. The home is declared first, so it exists before the
// driver is made and is removed only after the driver is gone.
class TextInputSourcesTest : public ::testing::Test {
 protected:
  testing_support::TempHome home;
  std::unique_ptr<testing_support::DesktopDriver> desktop = testing_support::makeDesktopDriver();
};

TEST_F(TextInputSourcesTest, DescribesTheKoreanInputMethodAndTheEnglishLayout) {
  struct Case {
    std::string id;
    std::string language;
    bool layout;
  } cases[] = {
      {desktop->koreanInputMethod(), "ko", false},
      {desktop->englishLayout(), "en", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TISInputSourceRef source = enabledSource(c.id);
    ASSERT_TRUE(source);
    auto languages = property<std::vector<std::string>>(source, PropertyKey::InputSourceLanguages);
    // Both conditions must hold before front() is called: the property is present and the list is
    // not empty. The first language is the one that counts.
    ASSERT_TRUE(languages && !languages->empty());
    EXPECT_EQ(languages->front(), c.language);
    // Compares an optional with true, so a missing property fails just as false does.
    EXPECT_EQ(property<bool>(source, PropertyKey::InputSourceIsSelectCapable), true);
    EXPECT_EQ(property<std::string>(source, PropertyKey::InputSourceCategory),
              platform::kTISCategoryKeyboardInputSource);
    std::string type = property<std::string>(source, PropertyKey::InputSourceType).value_or("");
    EXPECT_EQ(type == platform::kTISTypeKeyboardLayout, c.layout) << type;
    // Each naming rule is checked both ways: the Korean method must be preferred and not count as
    // an English layout, and the English layout the reverse.
    EXPECT_EQ(platform::isPreferredKoreanSource(c.id, type), c.language == "ko");
    EXPECT_EQ(platform::countsAsEnglishLayout(c.id, type), c.layout);
    // What `zorvel --list` shows beside the identifier.
    std::string name =
        property<std::string>(source, PropertyKey::InputSourceLocalizedName).value_or("");
    EXPECT_FALSE(name.empty());
  }
  // Checks one direction only: what the driver reports as enabled must be listed, but the service
  // may list more.
  for (const auto& id : desktop->enabledIds()) {
    auto listed = enabledIds();
    EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
  }
}

TEST_F(TextInputSourcesTest, SelectingMakesASourceCurrentBothWays) {
  // Korean goes first and English second, so the second selection has to move the current source
  // away from the first.
  for (const auto& id : {desktop->koreanInputMethod(), desktop->englishLayout()}) {
    SCOPED_TRACE(id);
    TISInputSourceRef source = enabledSource(id);
    ASSERT_TRUE(source);
    EXPECT_EQ(platform::TISSelectInputSource(source), 0);
    // A backend may finish the switch after the call returns, so this waits until the driver sees
    // it. Only then is the service's own answer compared, without further waiting.
    EXPECT_TRUE(testing_support::eventually([&] { return desktop->currentId() == id; }));
    EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), id);
  }
  // The loop above ended on English, so the user's selection of Korean is a real change.
  std::string other = desktop->koreanInputMethod();
  ASSERT_TRUE(desktop->selectAsUser(other));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return idOf(platform::TISCopyCurrentKeyboardInputSource()) == other; }));
}

// The service refuses a source that cannot be current now, with paramErr,
// and the current source stays: callers must not report such a switch done.
TEST_F(TextInputSourcesTest, RefusesASourceTheUserTurnedOff) {
  if (!desktop->canSetEnabled())
    GTEST_SKIP() << "this desktop cannot turn a source off from a test";
  if (!desktop->refusesDisabledSources())
    GTEST_SKIP() << "this desktop makes a source current whether or not it is enabled";
  std::string english = desktop->englishLayout();
  std::string korean = desktop->koreanInputMethod();
  ASSERT_TRUE(desktop->selectAsUser(english));
  // The handle is taken while the source is enabled, because enabledSource gives null once it is
  // off. Keeping it lets the test attempt the selection a caller with an outdated list would make.
  TISInputSourceRef source = enabledSource(korean);
  ASSERT_TRUE(source);
  ASSERT_TRUE(desktop->setEnabled(korean, false));
  // Waits until the service has taken in the change; selecting earlier could still succeed.
  ASSERT_TRUE(testing_support::eventually([&] { return !enabledSource(korean); }));
  EXPECT_EQ(platform::TISSelectInputSource(source), platform::paramErr);
  EXPECT_EQ(desktop->currentId(), english);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), english);
  // Puts the enabled set back as the test found it.
  ASSERT_TRUE(desktop->setEnabled(korean, true));
}

TEST_F(TextInputSourcesTest, RefusesAModeWhoseInputMethodIsOff) {
  auto mode = desktop->inputModeOfAMethod();
  if (!mode) GTEST_SKIP() << "this desktop's sources have no input modes";
  if (!desktop->canSetEnabled())
    GTEST_SKIP() << "this desktop cannot turn a source off from a test";
  std::string english = desktop->englishLayout();
  ASSERT_TRUE(desktop->selectAsUser(english));
  TISInputSourceRef source = enabledSource(mode->mode);
  ASSERT_TRUE(source);
  // Turns off the input method, not the mode. The mode stays listed as enabled, so presence in the
  // enabled list does not prove that a source can be selected.
  ASSERT_TRUE(desktop->setEnabled(mode->inputMethod, false));
  EXPECT_TRUE(enabledSource(mode->mode)) << "the mode itself stays enabled";
  EXPECT_EQ(platform::TISSelectInputSource(source), platform::paramErr);
  EXPECT_EQ(desktop->currentId(), english);
  ASSERT_TRUE(desktop->setEnabled(mode->inputMethod, true));
  // The handle that was just refused now works: the service judges by its state at the time of the
  // call, not by what held when the handle was made.
  EXPECT_EQ(platform::TISSelectInputSource(source), platform::noErr);
  EXPECT_TRUE(testing_support::eventually([&] { return desktop->currentId() == mode->mode; }));
}

// A palette is shown, not made current, and is no keyboard source.
TEST_F(TextInputSourcesTest, APaletteNeverBecomesTheKeyboardSource) {
  std::string palette = desktop->palette();
  if (palette.empty()) GTEST_SKIP() << "this desktop has no palette source";
  std::string english = desktop->englishLayout();
  ASSERT_TRUE(desktop->selectAsUser(english));
  TISInputSourceRef source = enabledSource(palette);
  ASSERT_TRUE(source);
  EXPECT_EQ(property<std::string>(source, PropertyKey::InputSourceCategory),
            platform::kTISCategoryPaletteInputSource);
  // Asks for installed sources too, so the palette cannot turn up even among the disabled ones of
  // the keyboard category.
  for (const auto& keyboard :
       platform::TISCreateInputSourceList(platform::kTISCategoryKeyboardInputSource, true))
    EXPECT_NE(idOf(keyboard), palette);
  // noErr comes back although the current source stays English, so a caller cannot take that
  // status alone as proof of a switch.
  EXPECT_EQ(platform::TISSelectInputSource(source), platform::noErr);
  EXPECT_EQ(desktop->currentId(), english);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), english);
}

TEST_F(TextInputSourcesTest, ListsOneCategoryWhenAsked) {
  auto all = platform::TISCreateInputSourceList(false);
  auto keyboard =
      platform::TISCreateInputSourceList(platform::kTISCategoryKeyboardInputSource, false);
  // Filters the full list by category to get the expected answer. The two lists are compared as
  // sequences, so the one-category call must keep the service's order as well.
  std::vector<std::string> expected;
  for (const auto& source : all)
    if (property<std::string>(source, PropertyKey::InputSourceCategory) ==
        platform::kTISCategoryKeyboardInputSource)
      expected.push_back(idOf(source));
  std::vector<std::string> listed;
  for (const auto& source : keyboard) listed.push_back(idOf(source));
  EXPECT_EQ(listed, expected);
  // Without this, two empty lists would pass as equal.
  EXPECT_NE(std::find(listed.begin(), listed.end(), desktop->englishLayout()), listed.end());
}

TEST_F(TextInputSourcesTest, ObserversHearTheUsersSelectionAndMayDropThemselves) {
  // Starts from English so that the later selection of Korean changes something and is posted.
  ASSERT_TRUE(desktop->selectAsUser(desktop->englishLayout()));
  int calls = 0;
  // Declared before it is assigned so that the block can refer to it and drop its own
  // registration.
  platform::Registration observer;
  observer = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged, [&] {
        ++calls;
        // Ends the registration while its own block is still running; the block must be able to go
        // on and stop the loop afterwards.
        observer.reset();
        platform::stopMainLoop();
      });
  ASSERT_TRUE(observer);
  platform::dispatchAsyncMain([&] { desktop->selectAsUser(desktop->koreanInputMethod()); });
  EXPECT_TRUE(testing_support::runMainLoopUntilStopped());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), desktop->koreanInputMethod());
}

TEST_F(TextInputSourcesTest, ObserversHearTheEnabledSetChange) {
  std::string korean = desktop->koreanInputMethod();
  ASSERT_TRUE(desktop->selectAsUser(desktop->englishLayout()));
  platform::Registration observer = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged,
      [] { platform::stopMainLoop(); });
  ASSERT_TRUE(observer);
  // Comes after the registration check, so a desktop that cannot turn sources off still shows that
  // this observer can be registered.
  if (!desktop->canSetEnabled())
    GTEST_SKIP() << "this desktop cannot turn a source off from a test";
  bool changed = false;
  platform::dispatchAsyncMain([&] { changed = desktop->setEnabled(korean, false); });
  // The outcome is kept and checked after "changed", so a desktop that refused the change is
  // reported as that and not as a missing notification.
  bool heard = testing_support::runMainLoopUntilStopped();
  ASSERT_TRUE(changed) << "the desktop refused to turn " << korean << " off";
  EXPECT_TRUE(heard);
  EXPECT_FALSE(enabledSource(korean));
  // Turns Korean back on and waits until it is listed again, so the test ends with the source
  // available as before.
  ASSERT_TRUE(desktop->setEnabled(korean, true));
  EXPECT_TRUE(testing_support::eventually([&] { return enabledSource(korean) != nullptr; }));
}

}  // namespace
