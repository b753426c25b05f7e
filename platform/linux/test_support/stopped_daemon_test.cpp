// The session's framework daemon stopped (SIGSTOP), inside a private session
// (scripts/im-session): a daemon that is neither gone nor answering. Every
// call of the programs ends by itself, as with no framework, and is served
// again once the daemon goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

using nlohmann::json;
using testing_support::programPath;
using testing_support::run;

// Far past any bound of the programs, far short of a daemon stopped for good.
constexpr std::chrono::seconds kEndsWithin{20};

// A forwarded call waits at most the client's 1 s for the server, which
// gives up on the daemon well within it; a second of slack for a loaded
// machine.
constexpr std::chrono::milliseconds kForwardedCallBound{1000 + 1000};

// Stops the session's daemon and lets it go on when dropped, whatever the
// test's outcome: the session's other tests share the daemon.
class StoppedDaemon {
 public:
  StoppedDaemon() {
    const char* dir = std::getenv("IM_SESSION_DIR");
    if (dir == nullptr) return;
    std::ifstream(std::string(dir) + "/daemon.pid") >> pid_;
  }
  StoppedDaemon(const StoppedDaemon&) = delete;
  StoppedDaemon& operator=(const StoppedDaemon&) = delete;
  ~StoppedDaemon() { resume(); }

  bool available() const { return pid_ > 0; }
  bool stop() {
    stopped_ = ::kill(pid_, SIGSTOP) == 0;
    return stopped_;
  }
  void resume() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_ = 0;
  bool stopped_ = false;
};

std::string frame(const json& message) {
  std::string body = message.dump();
  auto length = static_cast<uint32_t>(body.size());
  std::string prefix(4, '\0');
  std::memcpy(prefix.data(), &length, 4);
  return prefix + body;
}

// A new host's answer to "hello"; nothing when it said nothing in time or
// did not end once its input did.
std::optional<json> hello() {
  testing_support::Child host(programPath("morvanty-host"), {});
  host.write(frame({{"cmd", "hello"}, {"id", 1}}));
  std::optional<std::string> prefix = host.read(4, kEndsWithin);
  if (!prefix) return std::nullopt;
  uint32_t length = 0;
  std::memcpy(&length, prefix->data(), 4);
  std::optional<std::string> body = host.read(length, kEndsWithin);
  host.closeInput();
  if (!body || host.wait(kEndsWithin) != 0) return std::nullopt;
  return json::parse(*body, nullptr, false);
}

class StoppedDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!daemon_.available()) GTEST_SKIP() << "needs scripts/im-session";
    driver_ = testing_support::makeDesktopDriver();
  }
  // Starts the resident server while the daemon answers, `current` being
  // current. It listens once its catalogue is loaded: from then on every
  // call is forwarded to it, and it has what it asks the daemon for.
  void startServerOn(const std::string& current) {
    run(zorvel_, {});
    ASSERT_TRUE(testing_support::eventually(
        [] { return std::filesystem::is_socket(platform::stateDirectory() + "/zorvel/sock"); }));
    ASSERT_EQ(run(zorvel_, {}).out, current + "\n");
  }

  StoppedDaemon daemon_;
  std::unique_ptr<testing_support::DesktopDriver> driver_;
  testing_support::TempHome home_;
  const std::string zorvel_ = programPath("zorvel");
};

TEST_F(StoppedDaemonTest, EveryCallEndsAndIsServedAgainOnceItGoesOn) {
  const std::string korean = driver_->koreanInputMethod();
  const std::string english = driver_->englishLayout();
  ASSERT_TRUE(driver_->selectAsUser(english));
  // The resident server holds its connection to the daemon from before.
  ASSERT_NO_FATAL_FAILURE(startServerOn(english));

  ASSERT_TRUE(daemon_.stop());
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Call> calls = {
      {"query", {}},
      {"switch", {korean}},
      {"switch without the focused input context", {korean, "--no-tsm"}},
      {"query again", {}},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(zorvel_, call.args, "", kEndsWithin).exitStatus, 0) << "-1: it hung";
    EXPECT_LT(std::chrono::steady_clock::now() - start, kForwardedCallBound);
  }
  std::optional<json> stoppedHello = hello();
  ASSERT_TRUE(stoppedHello) << "the host hung or said nothing";
  EXPECT_EQ((*stoppedHello)["type"], "hello");
  // Callers at once, as several editors' mode switches would come.
  std::vector<int> statuses(8, -2);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < statuses.size(); ++i) {
    callers.emplace_back([&, i] {
      std::vector<std::string> args;
      if (i % 2 == 1) args = {korean, i % 4 == 1 ? "--no-tsm" : "0"};
      statuses[i] = run(zorvel_, args, "", kEndsWithin).exitStatus;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 0)) << "-1: it hung";

  daemon_.resume();
  // The daemon first carries out what was queued for it meanwhile. A query
  // answered through the server's connection comes after the server's
  // queued calls, and on the session bus after everybody's.
  ASSERT_TRUE(testing_support::eventually([&] { return run(zorvel_, {}).out != "\n"; }));
  // Every switch asked for meanwhile was to Korean: its engine stands once
  // the daemon has worked through them (on GNOME the shell finishes a switch
  // to an engine with modes only when the engine has told its mode). Its
  // mode may be the one the engine starts in: a caller that gave up on the
  // server switched by itself, and ended before the daemon's reply could
  // tell it to set the mode.
  ASSERT_TRUE(
      testing_support::eventually([&] { return driver_->currentId().rfind(korean, 0) == 0; }));
  // The shell may still hold requests of the stopped time that it has not
  // carried out (it carries out the last one once): one more switch, whose
  // end is waited for, comes after them, so the user's switch below is the
  // last.
  ASSERT_EQ(run(zorvel_, {korean}).out, "");
  ASSERT_TRUE(driver_->selectAsUser(english));
  EXPECT_EQ(run(zorvel_, {}).out, english + "\n");
  EXPECT_EQ(run(zorvel_, {korean}).out, "");
  EXPECT_EQ(driver_->currentId(), korean);
  EXPECT_EQ(run(zorvel_, {english, "--no-tsm"}).out, "");
  EXPECT_EQ(driver_->currentId(), english);
  std::optional<json> served = hello();
  ASSERT_TRUE(served);
  EXPECT_EQ((*served)["ko"], korean);
  EXPECT_EQ((*served)["en"], english);
}

// What zorvel says of a switch that the stopped daemon did not answer.
std::string notAnswered(const std::string& id) {
  return "Input source " + id + " not selected yet: the input method service does not answer!\n";
}

// Two switches asked for while the daemon is stopped: neither is reported
// done, neither as a source that does not exist, and once the daemon goes
// on the last one stands, not the first, which the daemon had already been
// sent when it stopped.
TEST_F(StoppedDaemonTest, TheLastSwitchAskedForStandsOnceItGoesOn) {
  const std::string korean = driver_->koreanInputMethod();
  const std::string english = driver_->englishLayout();
  ASSERT_TRUE(driver_->selectAsUser(english));
  ASSERT_NO_FATAL_FAILURE(startServerOn(english));

  ASSERT_TRUE(daemon_.stop());
  for (const std::string& id : {korean, english}) {
    SCOPED_TRACE(id);
    auto start = std::chrono::steady_clock::now();
    testing_support::RunResult result = run(zorvel_, {id}, "", kEndsWithin);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, notAnswered(id));
    EXPECT_LT(took, kForwardedCallBound);
  }
  daemon_.resume();

  // The server's query reaches the daemon after the server's switches: once
  // answered, the daemon has taken them all in.
  ASSERT_TRUE(testing_support::eventually([&] { return run(zorvel_, {}).out != "\n"; }));
  EXPECT_TRUE(testing_support::eventually([&] { return driver_->currentId() == english; }));
  // The Korean switch would land right after the daemon took it in.
  EXPECT_FALSE(testing_support::eventually([&] { return driver_->currentId() == korean; },
                                           std::chrono::seconds(1)));
  EXPECT_EQ(run(zorvel_, {}).out, english + "\n");
}

// Switches asked for while the daemon is stopped, the last one in a mode of
// an engine with modes (on IBus, ibus-hangul starts in its Latin mode): once
// the daemon goes on, the last one stands in the mode it asked for, which
// the daemon's reply to that switch lets the server set; an earlier one's
// reply sets nothing.
TEST_F(StoppedDaemonTest, TheLastSwitchStandsInItsModeOnceItGoesOn) {
  const std::string korean = driver_->koreanInputMethod();
  const std::string english = driver_->englishLayout();
  const std::string latinMode = korean + "@latin";
  std::vector<std::vector<std::string>> cases = {{korean}};
  std::vector<std::string> enabled = driver_->enabledIds();
  if (std::find(enabled.begin(), enabled.end(), latinMode) != enabled.end())
    cases.push_back({korean, latinMode});
  ASSERT_TRUE(driver_->selectAsUser(english));
  ASSERT_NO_FATAL_FAILURE(startServerOn(english));
  for (const std::vector<std::string>& switches : cases) {
    const std::string& last = switches.back();
    SCOPED_TRACE(last);
    ASSERT_TRUE(driver_->selectAsUser(english));
    ASSERT_TRUE(
        testing_support::eventually([&] { return run(zorvel_, {}).out == english + "\n"; }));
    ASSERT_TRUE(daemon_.stop());
    for (const std::string& id : switches)
      EXPECT_EQ(run(zorvel_, {id}, "", kEndsWithin).out, notAnswered(id));
    daemon_.resume();
    EXPECT_TRUE(testing_support::eventually([&] { return driver_->currentId() == last; }))
        << driver_->currentId();
    EXPECT_TRUE(testing_support::eventually([&] { return run(zorvel_, {}).out == last + "\n"; }));
  }
}

}  // namespace
