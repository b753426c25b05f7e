// The Apple desktop's request to the focused application, made to the
// stand-in's, whose journal shows what reached the application.

#include "platform/apple_desktop/focused_app_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/apple_desktop/focus_services.h"
#include "platform/focused_application.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"
#include "testing/sim_desktop.h"

namespace platform::apple {
namespace {

using testing_support::kKorean;

using platform::PropertyListDictionary;
using platform::PropertyListValue;
using testing_support::sim::FocusBehaviour;
using testing_support::sim::FocusedApp;

// Walks the listed sources for the one whose InputSourceID equals `id` and hands back its handle,
// or null when none matches. A source without that property is skipped. Callers assert the result
// before using it, because a null source could make a case that expects false pass for the wrong
// reason.
platform::TISInputSourceRef installedSource(const std::string& id) {
  for (auto& source : platform::TISCreateInputSourceList(true)) {
    const auto* value =
        platform::TISGetInputSourceProperty(source, platform::PropertyKey::InputSourceID);
    if (value != nullptr && std::get<std::string>(*value) == id) return source;
  }
  return nullptr;
}

// Counts the journal entries whose call is focusedAppRequest; an entry with no call field reads as
// empty text and is passed over. The count covers everything since the journal was last cleared,
// so a test clears it right before the request.
size_t requestsSent() {
  size_t count = 0;
  for (const auto& entry : testing_support::sim::journal()) {
    if (entry.value("call", "") == "focusedAppRequest") ++count;
  }
  return count;
}

// `expected` and `sends` are separate because a false result has two origins: the request stopped
// before anything was sent, as with no message port, or it was sent and then failed or was
// refused, as with a timeout.
struct FocusCase {
  const char* name;
  FocusedApp app;
  bool expected;
  bool sends;  // whether a request reaches a focused application
};

TEST(FocusedAppRequest, ConcludesFromEveryKindOfFocusedApplication) {
  // In `app` the second value is the focused pid and the third the error value replied. Replies
  // without a readable error count as accepted, so only the error values and the timeout give
  // false after sending. Pids 0 and -7 are turned down by the request's `pid <= 0` check, before a
  // port is asked for.
  const std::vector<FocusCase> cases = {
      {"accept", {FocusBehaviour::accept}, true, true},
      {"accept without switching", {FocusBehaviour::acceptWithoutSwitch}, true, true},
      {"accept after a delay", {FocusBehaviour::acceptAfterDelay, 4242, 1, 50}, true, true},
      {"error 1", {FocusBehaviour::errorValue, 4242, 1}, false, true},
      {"error -50", {FocusBehaviour::errorValue, 4242, -50}, false, true},
      {"no reply data", {FocusBehaviour::noData}, true, true},
      {"reply not a property list", {FocusBehaviour::notPropertyList}, true, true},
      {"reply not a dictionary", {FocusBehaviour::notDictionary}, true, true},
      {"reply without error key", {FocusBehaviour::noErrorKey}, true, true},
      {"non-numeric error value", {FocusBehaviour::nonNumericError}, true, true},
      {"no answer in time", {FocusBehaviour::timeout}, false, true},
      {"no message port", {FocusBehaviour::noPort}, false, false},
      {"no focused process", {FocusBehaviour::noFocusedProcess}, false, false},
      {"focused pid 0", {FocusBehaviour::accept, 0}, false, false},
      {"focused pid -7", {FocusBehaviour::accept, -7}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempHome home;
    platform::TISInputSourceRef korean = installedSource(kKorean);
    ASSERT_TRUE(korean);
    testing_support::sim::setFocusedApp(c.app);
    // Cleared after the setup, so that the count below holds only what this case's request caused.
    testing_support::sim::clearJournal();

    EXPECT_EQ(askFocusedApplicationToSelect(korean), c.expected);
    // An exact count, so a request repeated after a timeout would fail here too.
    EXPECT_EQ(requestsSent(), c.sends ? 1u : 0u);
  }
}

TEST(FocusedAppRequest, SendsTheFlattenedSourceAsMessageSeven) {
  testing_support::TempHome home;
  platform::TISInputSourceRef korean = installedSource(kKorean);
  ASSERT_TRUE(korean);
  testing_support::sim::clearJournal();

  ASSERT_TRUE(askFocusedApplicationToSelect(korean));

  EXPECT_EQ(testing_support::sim::currentId(), kKorean);
  bool found = false;
  for (const auto& entry : testing_support::sim::journal()) {
    if (entry.value("call", "") != "focusedAppRequest") continue;
    found = true;
    EXPECT_EQ(entry.value("focusedPid", 0), 4242);
    EXPECT_EQ(entry.value("messageId", 0), 7);
    EXPECT_TRUE(entry.contains("body")) << entry.dump();
    EXPECT_NE(entry.dump().find("tsmInputSourceSelectedInpSrcKey"), std::string::npos)
        << entry.dump();
    // Waiting in the default mode would let every other source of the run
    // loop fire before the reply.
    EXPECT_EQ(entry.value("replyMode", ""), kFocusedAppReplyMode);
    EXPECT_NE(entry.value("replyMode", ""), kCFRunLoopDefaultMode);
  }
  EXPECT_TRUE(found);
}

// Takes away one function per round. The request looks up all four before it uses any, so even
// GetProcessPID, the last one sought, must stop it with nothing sent and the current source
// unchanged.
TEST(FocusedAppRequest, SendsNothingWhenAFunctionIsMissing) {
  for (const char* name : {"CFMessagePortCreatePerProcessRemote", "_CreateFlattenedInputSource",
                           "CPSGetKeyFocusProcess", "GetProcessPID"}) {
    SCOPED_TRACE(name);
    testing_support::TempHome home;
    platform::TISInputSourceRef korean = installedSource(kKorean);
    ASSERT_TRUE(korean);
    testing_support::sim::setMissingFunction(std::string(name));
    testing_support::sim::clearJournal();

    EXPECT_FALSE(askFocusedApplicationToSelect(korean));
    EXPECT_EQ(requestsSent(), 0u);
    EXPECT_EQ(testing_support::sim::currentId(), "com.apple.keylayout.ABC");
  }
}

// Uses EXPECT because ASSERT would need a function returning void. A failed write is recorded, and
// empty data stands in so the table can still be built.
platform::PropertyListData serialised(const PropertyListValue& value) {
  auto data = platform::writePropertyList(value);
  EXPECT_TRUE(data.has_value());
  return data.value_or(platform::PropertyListData{});
}

PropertyListValue errorReply(PropertyListValue error) {
  return PropertyListValue{
      PropertyListDictionary{{"tsmInputModeReplyToServerErrorKey", std::move(error)}}};
}

// Calls the reply check directly, without a desktop. Reals are cut toward zero first: 0.5 becomes
// 0 and is accepted, -2.5 becomes -2 and is refused. 1e300 lies beyond 64 bits, so it is
// unreadable and counts as accepted. Text and Booleans are not numbers here, so neither "1" nor
// true is taken for error 1.
TEST(ReplyReportsNoError, ReadsOnlyAnIntegerErrorValue) {
  struct Case {
    const char* name;
    std::optional<platform::PropertyListData> reply;
    bool expected;
  };
  // A named string, because the begin and end iterators below must come from the same object.
  const std::string garbage = "not a property list";
  const std::vector<Case> cases = {
      {"no data", std::nullopt, true},
      {"empty data", platform::PropertyListData{}, true},
      {"not a property list", platform::PropertyListData(garbage.begin(), garbage.end()), true},
      {"an array", serialised({platform::PropertyListArray{{int64_t{1}}}}), true},
      {"an integer", serialised({int64_t{1}}), true},
      {"empty dictionary", serialised({PropertyListDictionary{}}), true},
      {"other keys only", serialised({PropertyListDictionary{{"somethingElse", {int64_t{5}}}}}),
       true},
      {"error 0", serialised(errorReply({int64_t{0}})), true},
      {"error 1", serialised(errorReply({int64_t{1}})), false},
      {"error -1", serialised(errorReply({int64_t{-1}})), false},
      {"error as text", serialised(errorReply({std::string("1")})), true},
      {"error as Boolean", serialised(errorReply({true})), true},
      {"error 0.0", serialised(errorReply({0.0})), true},
      {"error 0.5 cut to 0", serialised(errorReply({0.5})), true},
      {"error 1.0", serialised(errorReply({1.0})), false},
      {"error -2.5 cut to -2", serialised(errorReply({-2.5})), false},
      {"error too large for an integer", serialised(errorReply({1e300})), true},
      {"error 0 beside other keys",
       serialised({PropertyListDictionary{{"other", {std::string("x")}},
                                          {"tsmInputModeReplyToServerErrorKey", {int64_t{0}}}}}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replyReportsNoError(c.reply), c.expected);
  }
}

}  // namespace
}  // namespace platform::apple
