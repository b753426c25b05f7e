// Conformance of the focused-application services: the four functions found
// by name and the focused application's answers on its message port, used
// the way the focused-application request uses them.

#include "platform/apple_desktop/focus_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/sim_control.h"
#include "testing/named_cases.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"

namespace {

using testing_support::PrintTo;

using testing_support::kABC;
using testing_support::kKorean;

using platform::PropertyListData;
using platform::PropertyListDictionary;
using platform::PropertyListValue;

using testing_support::desktop;

// Which of the four look-ups find their function, in the order of the
// request.
std::vector<bool> found() {
  // The order matches `names` in LooksUpTheFourFunctionsByName, which expects the false entry at
  // the position of the missing name.
  return {platform::apple::lookUpCreatePerProcessRemote().has_value(),
          platform::apple::lookUpCreateFlattenedInputSource().has_value(),
          platform::apple::lookUpGetKeyFocusProcess().has_value(),
          platform::apple::lookUpGetProcessPID().has_value()};
}

// Walks the listed sources and compares their ids. An unknown id gives null, for which the
// flattening function gives nothing, so sendSelectRequest stops at "flatten".
platform::TISInputSourceRef sourceWithId(const std::string& id) {
  for (const auto& source : platform::TISCreateInputSourceList(false)) {
    auto* value = platform::TISGetInputSourceProperty(source, platform::PropertyKey::InputSourceID);
    if (value != nullptr && std::get<std::string>(*value) == id) return source;
  }
  return nullptr;
}

// What one request to the focused application came to.
struct Exchange {
  std::string failedAt;  // "" when a request was sent
  // Stays 0 when a step before the sending fails, so it means success only while failedAt is
  // empty.
  int32_t status = 0;
  std::optional<PropertyListData> reply;
};

// Builds a fresh exchange, so status and reply have their defaults whatever step failed.
Exchange failedAt(const char* step) {
  Exchange exchange;
  exchange.failedAt = step;
  return exchange;
}

// Goes through the whole request in order and stops at the first step that fails, naming it, so
// that a test can tell where it ended. All four look-ups are made before one is used; a missing
// function therefore gives "lookup" whichever it is.
Exchange sendSelectRequest(const std::string& id) {
  Exchange exchange;
  auto createPort = platform::apple::lookUpCreatePerProcessRemote();
  auto flatten = platform::apple::lookUpCreateFlattenedInputSource();
  auto keyFocus = platform::apple::lookUpGetKeyFocusProcess();
  auto processPid = platform::apple::lookUpGetProcessPID();
  if (!createPort || !flatten || !keyFocus || !processPid) return failedAt("lookup");
  platform::apple::ProcessSerialNumber psn;
  uint8_t flag = 0;
  int32_t pid = -1;
  if ((*keyFocus)(&psn, &flag) != 0) return failedAt("CPSGetKeyFocusProcess");
  // The call itself succeeds for a pid of 0 or less, and the check on the value stops it. The
  // cases pidZero and pidNegative rest on this.
  if ((*processPid)(&psn, &pid) != 0 || pid <= 0) return failedAt("GetProcessPID");
  std::optional<PropertyListValue> flattened = (*flatten)(sourceWithId(id));
  if (!flattened) return failedAt("flatten");
  auto request = platform::writePropertyList(PropertyListValue{
      PropertyListDictionary{{"tsmInputSourceSelectedInpSrcKey", std::move(*flattened)}}});
  if (!request) return failedAt("serialise");
  auto port = (*createPort)("com.apple.tsm.portname", pid);
  if (!port) return failedAt("port");
  // The 7 is what the tests look for in the journal as messageId. The second 0.3 is the receive
  // timeout, which the timeout case really waits out, so a larger value slows the suite.
  exchange.status = port->sendRequest(7, *request, 0.3, 0.3, platform::apple::kCFRunLoopDefaultMode,
                                      &exchange.reply);
  return exchange;
}

// The reply's error value; a text for anything else the reply holds.
std::string describeReply(const std::optional<PropertyListData>& reply) {
  // The checks go from the outside in, so each malformed reply ends at its own text: no bytes,
  // bytes that do not parse, a value of the wrong kind, a missing key, a value that is no integer.
  if (!reply) return "no data";
  auto value = platform::readPropertyList(*reply);
  if (!value) return "not a property list";
  if (!std::holds_alternative<PropertyListDictionary>(value->value)) return "not a dictionary";
  auto* error = value->find("tsmInputModeReplyToServerErrorKey");
  if (error == nullptr) return "no error key";
  if (auto* number = std::get_if<int64_t>(&error->value)) return "error " + std::to_string(*number);
  return "error not a number";
}

// One row of the table: how the focused application is set up and what must come of one request
// for the Korean source. Where failedAt names a step, the expected status and reply are the
// defaults of an exchange that was never sent.
struct FocusCase {
  const char* name;
  std::vector<std::string> focus;  // arguments of "sim-desktop focus"
  std::string failedAt;
  int32_t status;
  std::string reply;
  std::string currentAfter;
  std::string outcome;  // journalled; "" when nothing reached the application
};

// Appends to its own copy of `a`, so {"focus"} + {"error", "-25"} gives the three arguments of one
// driver call. The standard library has no such operator for vectors.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds no state of its own; each test makes its own home and so starts from the default desktop.
class FocusedApplicationTest : public ::testing::TestWithParam<FocusCase> {};

// Sets the behaviour through the driver, sends one request and then compares three things: what
// the caller got back, which source is current, and what the journal holds.
TEST_P(FocusedApplicationTest, AnswersAsTheStateSays) {
  const FocusCase& c = GetParam();
  // Has to come before the driver and the platform calls, which find the desktop's stored state by
  // way of HOME.
  testing_support::TempHome home;
  ASSERT_EQ(desktop(std::vector<std::string>{"focus"} + c.focus).exitStatus, 0);
  Exchange exchange = sendSelectRequest(kKorean);
  EXPECT_EQ(exchange.failedAt, c.failedAt);
  EXPECT_EQ(exchange.status, c.status);
  EXPECT_EQ(describeReply(exchange.reply), c.reply);
  EXPECT_EQ(platform::sim::currentId(), c.currentAfter);
  auto requests = platform::sim::journalEntries("focusedAppRequest");
  // Nothing was sent in these cases, so there must be no request entry and the checks on its
  // fields are skipped.
  if (c.outcome.empty()) {
    EXPECT_TRUE(requests.empty());
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["outcome"], c.outcome);
  EXPECT_EQ(requests[0]["messageId"], 7);
  EXPECT_EQ(requests[0]["focusedPid"], platform::sim::focusedApp().pid);
  // The sender's process, which is this test, as against focusedPid, which is the application
  // asked.
  EXPECT_EQ(requests[0]["pid"], getpid());
  EXPECT_EQ(requests[0]["body"]["tsmInputSourceSelectedInpSrcKey"]["TISInputSourceID"], kKorean);
  EXPECT_EQ(requests[0]["body"]["tsmInputSourceSelectedInpSrcKey"]["TISInputSourceLanguages"],
            nlohmann::json::array({"ko"}));
  // Of the rows only "accept" ends on the Korean source, so it alone has a selection by the
  // application. The check after it makes sure the switch was not journalled as a
  // TISSelectInputSource call.
  EXPECT_EQ(platform::sim::journalEntries("focusedAppSelect").size(),
            c.currentAfter == kKorean ? 1u : 0u);
  EXPECT_TRUE(platform::sim::journalEntries("TISSelectInputSource").empty());
}

// The rows cover the driver's focus modes except accept-after, which has tests of its own.
// "noPort" gets further than "noFocusedProcess": the process and its pid are still found, and only
// the port is refused.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, FocusedApplicationTest,
    ::testing::Values(
        FocusCase{"accept", {"accept"}, "", 0, "error 0", kKorean, "accept"},
        FocusCase{"acceptWithoutSwitch",
                  {"accept-no-switch"},
                  "",
                  0,
                  "error 0",
                  kABC,
                  "acceptWithoutSwitch"},
        FocusCase{"errorValue", {"error", "-25"}, "", 0, "error -25", kABC, "errorValue"},
        FocusCase{"noData", {"no-data"}, "", 0, "no data", kABC, "noData"},
        FocusCase{"notPropertyList",
                  {"not-plist"},
                  "",
                  0,
                  "not a property list",
                  kABC,
                  "notPropertyList"},
        FocusCase{"notDictionary", {"not-dict"}, "", 0, "not a dictionary", kABC, "notDictionary"},
        FocusCase{"noErrorKey", {"no-error-key"}, "", 0, "no error key", kABC, "noErrorKey"},
        FocusCase{"nonNumericError",
                  {"non-numeric"},
                  "",
                  0,
                  "error not a number",
                  kABC,
                  "nonNumericError"},
        FocusCase{"timeout",
                  {"timeout"},
                  "",
                  platform::apple::kCFMessagePortReceiveTimeout,
                  "no data",
                  kABC,
                  "timeout"},
        FocusCase{"noPort", {"no-port"}, "port", 0, "no data", kABC, ""},
        FocusCase{"noFocusedProcess", {"none"}, "CPSGetKeyFocusProcess", 0, "no data", kABC, ""},
        FocusCase{"pidZero", {"accept", "--pid", "0"}, "GetProcessPID", 0, "no data", kABC, ""},
        FocusCase{
            "pidNegative", {"accept", "--pid", "-5"}, "GetProcessPID", 0, "no data", kABC, ""}),
    testing_support::caseName);

// The answer comes at once while the switch is still ahead, so the current source is polled and
// not compared right away. A single journal entry shows that the repeated reads carried the switch
// out once.
TEST(FocusServices, DelayedSwitchTakesEffectAtTheFirstReadAfterItIsDue) {
  testing_support::TempHome home;
  ASSERT_EQ(desktop({"focus", "accept-after", "100"}).exitStatus, 0);
  Exchange exchange = sendSelectRequest(kKorean);
  EXPECT_EQ(describeReply(exchange.reply), "error 0");
  EXPECT_TRUE(testing_support::eventually([] { return platform::sim::currentId() == kKorean; }));
  auto selections = platform::sim::journalEntries("focusedAppSelect");
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0]["id"], kKorean);
}

// The longest delay the driver takes must not overflow the due time.
TEST(FocusServices, ADelayLongerThanTheClockCountsNeverTakesEffect) {
  testing_support::TempHome home;
  // The largest 64-bit value, which parseNumber still accepts; one more would be refused as out of
  // range.
  ASSERT_EQ(desktop({"focus", "accept-after", "9223372036854775807"}).exitStatus, 0);
  Exchange exchange = sendSelectRequest(kKorean);
  EXPECT_EQ(describeReply(exchange.reply), "error 0");
  // A read carries out a switch that is due, so finding the old source here shows that this one is
  // still waiting.
  EXPECT_EQ(platform::sim::currentId(), kABC);
  EXPECT_TRUE(platform::sim::journalEntries("focusedAppSelect").empty());
}

// Takes the functions away one at a time. Each round replaces the name marked before, so exactly
// one entry is false: for `missing` at 2 the expected list is true, true, false, true.
TEST(FocusServices, LooksUpTheFourFunctionsByName) {
  testing_support::TempHome home;
  const std::vector<std::string> names = {"CFMessagePortCreatePerProcessRemote",
                                          "_CreateFlattenedInputSource", "CPSGetKeyFocusProcess",
                                          "GetProcessPID"};
  for (size_t missing = 0; missing < names.size(); ++missing) {
    ASSERT_EQ(desktop({"missing-function", names[missing]}).exitStatus, 0);
    std::vector<bool> expected(names.size(), true);
    expected[missing] = false;
    EXPECT_EQ(found(), expected) << names[missing];
    EXPECT_EQ(sendSelectRequest(kKorean).failedAt, "lookup");
  }
  // Clears the mark, after which all four must be found again.
  ASSERT_EQ(desktop({"missing-function", "none"}).exitStatus, 0);
  EXPECT_EQ(found(), std::vector<bool>(names.size(), true));
}

// Null has no flattened form, while a listed source must keep its identifier under the key that
// the focused application reads.
TEST(FocusServices, FlattensASourceIntoADescription) {
  testing_support::TempHome home;
  auto flatten = platform::apple::lookUpCreateFlattenedInputSource();
  ASSERT_TRUE(flatten);
  EXPECT_FALSE((*flatten)(nullptr));
  auto slot = (*flatten)(sourceWithId("com.apple.inputmethod.SCIM.ITABC"));
  ASSERT_TRUE(slot);
  EXPECT_EQ(std::get<std::string>(slot->find("TISInputSourceID")->value),
            "com.apple.inputmethod.SCIM.ITABC");
}

// With no place to keep its state the desktop is the default one, read
// afresh on every call: the focused application still answers.
TEST(FocusServices, AnswersOnADesktopThatCannotBeStored) {
  testing_support::TempHome home;
  std::string notADirectory = home.path() + "/file";
  // HOME becomes a regular file, below which no directory can be made, whatever rights the user
  // has.
  std::ofstream(notADirectory) << "x";
  ASSERT_EQ(setenv("HOME", notADirectory.c_str(), 1), 0);  // TempHome restores it
  Exchange exchange = sendSelectRequest(kKorean);
  // Only the answer is checked and not the current source, since a switch has no place to be kept.
  EXPECT_EQ(exchange.failedAt, "");
  EXPECT_EQ(exchange.status, 0);
  EXPECT_EQ(describeReply(exchange.reply), "error 0");
}

// No focus command has run, so 4242 is the pid of the default desktop's focused application. The
// two refused calls each change one thing, the pid or the port name, so each refusal has a single
// cause.
TEST(FocusServices, PortsExistOnlyForTheFocusedProcess) {
  testing_support::TempHome home;
  auto createPort = platform::apple::lookUpCreatePerProcessRemote();
  ASSERT_TRUE(createPort);
  EXPECT_TRUE((*createPort)("com.apple.tsm.portname", 4242));
  EXPECT_FALSE((*createPort)("com.apple.tsm.portname", 4243));
  EXPECT_FALSE((*createPort)("com.example.other", 4242));
}

}  // namespace
