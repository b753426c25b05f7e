// Switching through the host, the fallback to zorvel, and the change
// messages for the host's own and the user's switches.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "host/host_program_test_support.h"
#include "platform/text_input_sources.h"
#include "testing/named_cases.h"
#include "testing/processes.h"

namespace host::test_support {
namespace {

using testing_support::PrintTo;

TEST_F(HostTest, HelloWithoutAKoreanSourceNamesNone) {
  sim::SourceSpec dvorak{"com.apple.keylayout.Dvorak", std::vector<std::string>{"en"}, true,
                         platform::kTISCategoryKeyboardInputSource,
                         platform::kTISTypeKeyboardLayout};
  sim::setSources({dvorak}, 0);
  Host host;
  host.request({{"cmd", "hello"}});
  EXPECT_EQ(host.readMessage(), json({{"type", "hello"},
                                      {"version", "1.0.0"},
                                      {"lang", "en"},
                                      {"ko", ""},
                                      {"en", "com.apple.keylayout.Dvorak"}}));
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  EXPECT_EQ(host.readMessage()["switched"], false);
  EXPECT_TRUE(logHas("입력기 없음: ko"));
}

// A switch the service refuses changes nothing, so it is no switch: here an
// English layout that belongs to an input method that is not installed.
TEST_F(HostTest, AnEnglishSwitchTheServiceRefusesIsNoSwitch) {
  sim::SourceSpec korean2Set{korean, std::vector<std::string>{"ko"}, true,
                             platform::kTISCategoryKeyboardInputSource,
                             platform::kTISTypeKeyboardInputMode};
  sim::SourceSpec dvorak{"com.apple.keylayout.Dvorak", std::vector<std::string>{"en"}, true,
                         platform::kTISCategoryKeyboardInputSource,
                         platform::kTISTypeKeyboardLayout};
  dvorak.inputMethod = "com.example.NotInstalled";
  sim::setSources({korean2Set, dvorak}, 0);
  Host host;
  host.request({{"cmd", "set"}, {"lang", "en"}, {"id", 3}});
  EXPECT_EQ(host.readMessage(),
            json({{"type", "set"}, {"id", 3}, {"ok", true}, {"lang", "en"}, {"switched", false}}));
  EXPECT_EQ(journalOf("TISSelectInputSource").size(), 1u);
  EXPECT_EQ(sim::currentId(), korean);
  EXPECT_TRUE(logHas("입력기 전환 거부: com.apple.keylayout.Dvorak"));
}

// The host's own switches are reported with "byUser" false, next to the
// reply to "set" (in either order).
TEST_F(HostTest, SwitchesAndReportsItsOwnChanges) {
  Host host;
  host.waitUntilReady();

  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 7}});
  auto toKorean = host.readTwoMessages();
  EXPECT_EQ(toKorean["set"],
            json({{"type", "set"}, {"id", 7}, {"ok", true}, {"lang", "ko"}, {"switched", true}}));
  EXPECT_EQ(toKorean["changed"],
            json({{"type", "changed"}, {"lang", "ko"}, {"byUser", false}, {"browserFront", true}}));
  EXPECT_EQ(sim::currentId(), korean);

  host.request({{"cmd", "set"}, {"lang", "en"}, {"id", 8}});
  auto toEnglish = host.readTwoMessages();
  EXPECT_EQ(toEnglish["set"]["switched"], true);
  EXPECT_EQ(toEnglish["changed"],
            json({{"type", "changed"}, {"lang", "en"}, {"byUser", false}, {"browserFront", true}}));
  EXPECT_EQ(sim::currentId(), abc);

  auto requests = journalOf("focusedAppRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["pid"], host.pid());
  auto selections = journalOf("TISSelectInputSource");
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0]["id"], abc);
  EXPECT_TRUE(logHas("요청 en: 전환 함, 지금 en"));
  EXPECT_FALSE(logHas("사용자가 직접 바꿈: ko"));
  EXPECT_FALSE(logHas("사용자가 직접 바꿈: en"));
}

// Korean asked for while Korean is current: still offered to the focused
// application, reported as no switch.
TEST_F(HostTest, KoreanWhileKoreanIsCurrentIsStillRequested) {
  ASSERT_TRUE(sim::selectAsUser(korean));
  Host host;
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  EXPECT_EQ(host.readMessage(),
            json({{"type", "set"}, {"id", 1}, {"ok", true}, {"lang", "ko"}, {"switched", false}}));
  EXPECT_EQ(journalOf("focusedAppRequest").size(), 1u);
  EXPECT_TRUE(logHas("요청 ko: 전환 안 함(이미 같음), 지금 ko"));
}

// Any code but "ko" selects English; the change then differs from the code
// that was asked for, so it reads as the user's.
TEST_F(HostTest, AnotherCodeSelectsEnglish) {
  ASSERT_TRUE(sim::selectAsUser(korean));
  Host host;
  host.waitUntilReady();
  host.request({{"cmd", "set"}, {"lang", "fr"}, {"id", 2}});
  auto messages = host.readTwoMessages();
  EXPECT_EQ(messages["set"],
            json({{"type", "set"}, {"id", 2}, {"ok", true}, {"lang", "fr"}, {"switched", true}}));
  EXPECT_EQ(messages["changed"]["lang"], "en");
  EXPECT_EQ(messages["changed"]["byUser"], true);
  EXPECT_EQ(sim::currentId(), abc);
}

TEST_F(HostTest, ReportsTheUsersChanges) {
  ASSERT_TRUE(sim::setEnabled("com.apple.keylayout.US", true));
  Host host;
  host.waitUntilReady();

  ASSERT_TRUE(sim::selectAsUser(korean));
  EXPECT_EQ(host.readMessage(),
            json({{"type", "changed"}, {"lang", "ko"}, {"byUser", true}, {"browserFront", true}}));
  ASSERT_TRUE(sim::selectAsUser(abc));
  EXPECT_EQ(host.readMessage()["lang"], "en");
  // Another English layout keeps the language: nothing is sent for it, so
  // the next message is the one for Japanese.
  ASSERT_TRUE(sim::selectAsUser("com.apple.keylayout.US"));
  ASSERT_TRUE(sim::selectAsUser("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
  EXPECT_EQ(host.readMessage()["lang"], "other");

  EXPECT_TRUE(logHas("사용자가 직접 바꿈: ko"));
  EXPECT_TRUE(logHas("사용자가 직접 바꿈: en"));
  EXPECT_TRUE(logHas("사용자가 직접 바꿈: other"));
}

TEST_F(HostTest, TellsWhetherTheBrowserIsInFront) {
  struct Case {
    std::optional<pid_t> front;
    bool browserFront;
  } cases[] = {
      {getpid(), true},  // the test is the browser: the host's parent
      {1, false},
      {std::nullopt, true},
  };
  Host host;
  host.waitUntilReady();
  bool korean_ = false;
  for (const auto& c : cases) {
    sim::setFrontmost(c.front);
    korean_ = !korean_;
    ASSERT_TRUE(sim::selectAsUser(korean_ ? korean : abc));
    json changed = host.readMessage();
    EXPECT_EQ(changed["lang"], korean_ ? "ko" : "en");
    EXPECT_EQ(changed["browserFront"], c.browserFront) << (c.front ? *c.front : -1);
  }
}

// The focused application refuses: zorvel runs at once, switches by itself
// and shows its window.
TEST_F(HostTest, RunsZorvelWhenTheFocusedApplicationFails) {
  setFocus(sim::FocusBehaviour::errorValue);
  Host host;
  host.waitUntilReady();
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  auto messages = host.readTwoMessages();
  EXPECT_EQ(messages["set"]["switched"], true);
  EXPECT_EQ(messages["changed"]["lang"], "ko");

  auto lines = logMessagesFrom("한글 전환: 앱에 직접 요청 실패 → zorvel 보조 실행");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("요청 ko: 전환 함, 지금 ")) << lines[1];
  EXPECT_EQ(sim::currentId(), korean);

  auto selections = journalOf("TISSelectInputSource");
  ASSERT_FALSE(selections.empty());
  EXPECT_EQ(selections.back()["id"], korean);
  EXPECT_NE(selections.back()["pid"], host.pid());
  auto windows = journalOf("windowShown");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["pid"], selections.back()["pid"]);
}

// The focused application accepts but does not switch: zorvel runs once
// the 0.25 s check finds Korean still not current.
TEST_F(HostTest, RunsZorvelWhenKoreanIsStillNotCurrent) {
  setFocus(sim::FocusBehaviour::acceptWithoutSwitch);
  Host host;
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  EXPECT_EQ(host.readMessage()["switched"], true);
  ASSERT_TRUE(
      eventually([&] { return logHas("한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행"); }));
  auto lines = logMessagesFrom("요청 ko: 전환 함, 지금 en");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행");

  // zorvel, too, asked the focused application.
  auto requests = journalOf("focusedAppRequest");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0]["pid"], host.pid());
  EXPECT_NE(requests.back()["pid"], host.pid());
}

// English asked for right before Korean, in one write: the change to
// English is reported after the Korean request was made, yet it is no
// change since that request, and zorvel still runs for it.
TEST_F(HostTest, RunsZorvelForKoreanAskedRightAfterEnglish) {
  ASSERT_TRUE(sim::selectAsUser("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
  setFocus(sim::FocusBehaviour::acceptWithoutSwitch);
  Host host;
  host.waitUntilReady();
  host.write(frame(json({{"cmd", "set"}, {"lang", "en"}, {"id", 1}}).dump()) +
             frame(json({{"cmd", "set"}, {"lang", "ko"}, {"id", 2}}).dump()));
  EXPECT_TRUE(
      eventually([&] { return logHas("한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행"); }));
}

// zorvel started by anyone but the host itself (the host's fallback): it
// asks the focused application or the desktop in its own name.
bool anyoneButTheHostSwitched(pid_t host) {
  for (const char* call : {"focusedAppRequest", "TISSelectInputSource"})
    for (const json& entry : sim::journalEntries(call))
      if (entry.value("pid", 0) != host) return true;
  return false;
}

// The user who switches away right after the host's switch to Korean keeps
// what they chose: the Korean re-check, due 0.25 s after the request, finds
// the user's change and runs no zorvel.
TEST_F(HostTest, TheUsersSwitchInsideTheRecheckWindowStands) {
  ASSERT_TRUE(sim::selectAsUser("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
  Host host;
  host.waitUntilReady();
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  auto messages = host.readTwoMessages();
  ASSERT_EQ(messages["changed"]["lang"], "ko");
  ASSERT_EQ(messages["changed"]["byUser"], false);
  ASSERT_TRUE(sim::selectAsUser(abc));
  EXPECT_EQ(host.readMessage(),
            json({{"type", "changed"}, {"lang", "en"}, {"byUser", true}, {"browserFront", true}}));
  // The re-check's delay with a second of slack for a loaded machine.
  EXPECT_FALSE(eventually([&] { return anyoneButTheHostSwitched(host.pid()); },
                          std::chrono::milliseconds(1250)));
  EXPECT_EQ(sim::currentId(), abc);
  EXPECT_FALSE(logHas("한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행"));
}

// The change a request makes can come after a later request was made (a
// burst is carried out faster than its changes are seen): it is still the
// host's own. Here Korean lands 300 ms after it was asked for, after the
// request for English.
TEST_F(HostTest, AChangeThatComesAfterALaterRequestIsStillTheHosts) {
  ASSERT_TRUE(sim::selectAsUser("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
  sim::FocusedApp app;
  app.behaviour = sim::FocusBehaviour::acceptAfterDelay;
  app.delayMs = 300;
  sim::setFocusedApp(app);
  Host host;
  host.waitUntilReady();
  host.write(frame(json({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}}).dump()) +
             frame(json({{"cmd", "set"}, {"lang", "en"}, {"id", 2}}).dump()));
  std::vector<json> changes;
  int replies = 0;
  while (replies < 2 || changes.empty()) {
    json message = host.readMessage();
    ASSERT_FALSE(message.is_null());
    if (message["type"] == "set") ++replies;
    if (message["type"] == "changed") changes.push_back(message);
  }
  // Reading the desktop lets the delayed switch land once it is due.
  ASSERT_TRUE(eventually([] { return sim::currentId() == korean; }));
  if (changes.back()["lang"] != "ko") changes.push_back(host.readMessage());
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["lang"], "en");
  EXPECT_EQ(changes[1]["lang"], "ko");
  for (const json& change : changes) EXPECT_EQ(change["byUser"], false) << change.dump();
  EXPECT_FALSE(logHas("사용자가 직접 바꿈: ko"));
}

// What the browser writes at once: "set" frames for these languages.
using Write = std::vector<std::string>;

struct UserOverKorean {
  const char* name;
  std::string start;
  sim::FocusBehaviour focus;
  std::vector<Write> writes;               // each answered before the next is written
  int pauseMs;                             // between two writes
  std::optional<std::string> usersChoice;  // made once every request is answered
};

class HostUnderTheUser : public HostTest, public ::testing::WithParamInterface<UserOverKorean> {};

// A Korean request's re-check, due 0.25 s after it, runs zorvel only while
// nothing has happened since: a later request of any language, or a change
// of source by the user (of the same language too), calls it off, and the
// user's change is reported as the user's.
TEST_P(HostUnderTheUser, NoKoreanRecheckUndoesThem) {
  const UserOverKorean& c = GetParam();
  ASSERT_TRUE(sim::setEnabled("com.apple.keylayout.US", true));
  ASSERT_TRUE(sim::selectAsUser(c.start));
  setFocus(c.focus);
  Host host;
  host.waitUntilReady();
  int id = 0;
  std::string lastLang = c.start == korean ? "ko" : "en";
  for (size_t w = 0; w < c.writes.size(); ++w) {
    if (w > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    std::string bytes;
    for (const std::string& lang : c.writes[w])
      bytes += frame(json({{"cmd", "set"}, {"lang", lang}, {"id", ++id}}).dump());
    host.write(bytes);
    for (size_t replies = 0; replies < c.writes[w].size();) {
      json message = host.readMessage();
      ASSERT_FALSE(message.is_null());
      if (message["type"] == "set") ++replies;
      if (message["type"] == "changed") lastLang = message["lang"];
    }
  }
  auto langOf = [](const std::string& id) { return id == korean ? "ko" : "en"; };
  // The user acts once the host has reported what its requests did.
  while (lastLang != langOf(sim::currentId())) {
    json changed = host.readMessage();
    ASSERT_EQ(changed["type"], "changed");
    lastLang = changed["lang"];
  }
  if (c.usersChoice) {
    ASSERT_TRUE(sim::selectAsUser(*c.usersChoice));
    if (langOf(*c.usersChoice) != lastLang) {
      EXPECT_EQ(host.readMessage(), json({{"type", "changed"},
                                          {"lang", langOf(*c.usersChoice)},
                                          {"byUser", true},
                                          {"browserFront", true}}));
    }
  }
  // The re-check's delay with a second of slack for a loaded machine.
  EXPECT_FALSE(eventually([&] { return anyoneButTheHostSwitched(host.pid()); },
                          std::chrono::milliseconds(1250)));
  EXPECT_EQ(sim::currentId(), c.usersChoice.value_or(c.start));
  EXPECT_FALSE(logHas("한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행"));
}

const std::string us = "com.apple.keylayout.US";
using Focus = sim::FocusBehaviour;

const UserOverKorean usersOverKorean[] = {
    {"EnglishRightAfterTheKoreanReply", abc, Focus::accept, {{"ko"}}, 0, abc},
    {"EnglishAfterEnglishThenKoreanAsked", korean, Focus::accept, {{"en"}, {"ko"}}, 30, abc},
    {"EnglishAfterEnglishAndKoreanInOneWrite", korean, Focus::accept, {{"en", "ko"}}, 0, abc},
    {"EnglishAskedWithKoreanPending", abc, Focus::acceptWithoutSwitch, {{"ko"}, {"en"}}, 0, {}},
    {"AnotherEnglishLayoutWhileKoreanIsPending", us, Focus::acceptWithoutSwitch, {{"ko"}}, 0, abc},
};

INSTANTIATE_TEST_SUITE_P(Tables, HostUnderTheUser, ::testing::ValuesIn(usersOverKorean),
                         testing_support::caseName);

struct UserAfterHost {
  const char* name;
  std::string start;
  std::string requested;
  bool requestChanges;  // whether the request makes a change of its own
  std::vector<std::string> usersChoices;
};

class HostThenUser : public HostTest, public ::testing::WithParamInterface<UserAfterHost> {};

// Within the window of a request, the user's changes are the user's once
// the host's own change has been seen, or when the request changed
// nothing: one asking for the language already current expects nothing.
TEST_P(HostThenUser, TheUsersChangesAfterTheHostsAreTheUsers) {
  const UserAfterHost& c = GetParam();
  ASSERT_TRUE(sim::selectAsUser(c.start));
  Host host;
  host.waitUntilReady();
  host.request({{"cmd", "set"}, {"lang", c.requested}, {"id", 1}});
  if (c.requestChanges) {
    auto messages = host.readTwoMessages();
    EXPECT_EQ(messages["changed"]["byUser"], false);
  } else {
    EXPECT_EQ(host.readMessage()["switched"], false);
  }
  for (const std::string& choice : c.usersChoices) {
    ASSERT_TRUE(sim::selectAsUser(choice));
    json changed = host.readMessage();
    EXPECT_EQ(changed["type"], "changed");
    EXPECT_EQ(changed["lang"], choice == korean ? "ko" : "en");
    EXPECT_EQ(changed["byUser"], true) << "to " << choice;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HostThenUser,
    ::testing::Values(
        UserAfterHost{"BackToKoreanAfterTheHostsSwitch", abc, "ko", true, {abc, korean}},
        UserAfterHost{"EnglishAskedWhileCurrent", abc, "en", false, {korean, abc}},
        UserAfterHost{"KoreanAskedWhileCurrent", korean, "ko", false, {abc, korean}}),
    testing_support::caseName);

// Without zorvel beside it, the host logs the failed start and goes on.
TEST_F(HostTest, ReportsAMissingZorvel) {
  std::string alone = home.path() + "/alone";
  copyHostInto(alone);
  setFocus(sim::FocusBehaviour::errorValue);

  Host host(alone + "/morvanty-host");
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  EXPECT_EQ(host.readMessage()["type"], "set");
  auto messages = logMessages();
  auto failed = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
    return message.starts_with("zorvel 실행 실패: ");
  });
  ASSERT_NE(failed, messages.end());
  EXPECT_GT(failed->size(), std::string("zorvel 실행 실패: ").size());
  ASSERT_NE(failed + 1, messages.end());
  EXPECT_EQ(*(failed + 1), "한글 전환: 앱에 직접 요청 실패 → zorvel 보조 실행");
  EXPECT_TRUE(journalOf("windowShown").empty());
}

// A stand-in zorvel beside a copy of the host records how it was started.
const char* const recordingZorvel = testing_support::kRecordingProgram;

std::map<std::string, std::string> readRecord(const std::string& path) {
  std::map<std::string, std::string> record;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    auto separator = line.find_first_of("=:");
    if (separator != std::string::npos)
      record[line.substr(0, separator)] = line.substr(separator + 1);
  }
  return record;
}

// Bit of SIGPIPE in a /proc status signal mask.
bool ignoresSigpipe(const std::string& mask) {
  return (std::stoull(mask, nullptr, 16) >> (SIGPIPE - 1)) & 1;
}

struct ZorvelRun {
  const char* name;
  std::optional<std::string> koreanId;  // nothing: a Korean source without one
};

class HostZorvelRun : public HostTest, public ::testing::WithParamInterface<ZorvelRun> {};

// zorvel gets one argument, the Korean identifier even when it is empty, and
// the host's input, environment and directory; its output goes nowhere and it
// holds no other descriptor of the host's.
TEST_P(HostZorvelRun, StartsZorvelWithOneArgumentAndNoOutput) {
  sim::SourceSpec english{"com.apple.keylayout.ABC", std::vector<std::string>{"en"}, true,
                          platform::kTISCategoryKeyboardInputSource,
                          platform::kTISTypeKeyboardLayout};
  sim::SourceSpec hangul{GetParam().koreanId, std::vector<std::string>{"ko"}, true,
                         platform::kTISCategoryKeyboardInputSource,
                         platform::kTISTypeKeyboardInputMode};
  sim::setSources({english, hangul}, 0);
  setFocus(sim::FocusBehaviour::errorValue);

  std::string dir = home.path() + "/app";
  copyHostInto(dir);
  std::ofstream(dir + "/zorvel") << recordingZorvel;
  fs::permissions(dir + "/zorvel", fs::perms::owner_all);

  // A descriptor the host inherits without close-on-exec.
  ASSERT_EQ(dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 37), 37);
  Host host(dir + "/morvanty-host");
  close(37);
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  EXPECT_EQ(host.readMessage()["type"], "set") << "nothing of zorvel's output is on the channel";

  auto record = readRecord(home.path() + "/zorvel-run.txt");
  std::string hostInput = testing_support::descriptorTarget(host.pid(), 0);
  ASSERT_NE(hostInput, "");
  EXPECT_EQ(record["args"], "1");
  EXPECT_EQ(record["arg1"], GetParam().koreanId.value_or(""));
  EXPECT_EQ(record["stdin"], hostInput);
  EXPECT_EQ(record["stdout"], "/dev/null");
  EXPECT_EQ(record["stderr"], "/dev/null");
  EXPECT_EQ(record["cwd"], fs::current_path().string());
  EXPECT_EQ(record["fd37"], "closed");
  EXPECT_FALSE(ignoresSigpipe(record["SigIgn"]));
  EXPECT_TRUE(logHas("한글 전환: 앱에 직접 요청 실패 → zorvel 보조 실행"));
}

INSTANTIATE_TEST_SUITE_P(Tables, HostZorvelRun,
                         ::testing::Values(ZorvelRun{"KoreanId", korean},
                                           ZorvelRun{"EmptyId", std::nullopt}),
                         testing_support::caseName);

}  // namespace
}  // namespace host::test_support
