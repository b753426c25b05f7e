// zorvel run as a user runs it, each test on a desktop and home of its own.
// Whether an invocation is forwarded to a resident server (one is started in
// the background by the first invocation that finds none) or handled by the
// process itself, what the user sees must be the same; the expectations below
// hold either way.

#include "command_line/zorvel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bounds.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"
#include "testing/sim_desktop.h"

namespace command_line {
namespace {

using testing_support::kABC;
using testing_support::kKorean;

using testing_support::RunResult;
using testing_support::sim::FocusBehaviour;

// The other fields of the focused application keep their defaults, and the whole record is
// replaced, so an earlier setting does not survive. Tests that never call this run against the
// default application, which accepts the request.
void setFocus(FocusBehaviour behaviour) {
  testing_support::sim::FocusedApp app;
  app.behaviour = behaviour;
  testing_support::sim::setFocusedApp(app);
}

// GoogleTest builds a new fixture for each test, so `home` exists before the first run and is
// destroyed after the test body. Inside one test the runs share it: the first may work locally and
// later ones through the server it started. Loops over cases therefore have to reset the current
// source and the journal themselves wherever a case changes them.
class ZorvelTest : public ::testing::Test {
 protected:
  // Runs the built program as a process of its own, so results come back only as exit status,
  // output and what the simulated desktop recorded. `arguments` leaves out the program path, which
  // `run` takes separately.
  RunResult zorvel(const std::vector<std::string>& arguments) {
    return testing_support::run(testing_support::programPath("zorvel"), arguments);
  }

  testing_support::TempHome home;
};

TEST_F(ZorvelTest, PrintsTheCurrentSource) {
  RunResult first = zorvel({});
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.out, std::string(kABC) + "\n");

  // The switch happens behind zorvel's back, after the first run may have left a server behind.
  // The second query must give the new identifier, whichever process answers it.
  ASSERT_TRUE(testing_support::sim::selectAsUser("com.apple.inputmethod.SCIM.ITABC"));
  RunResult second = zorvel({});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.out, "com.apple.inputmethod.SCIM.ITABC\n");
}

TEST_F(ZorvelTest, VersionWinsOverEverythingElse) {
  // Version is tested in `Zorvel::main` before help, serving and forwarding, so its position and
  // letter case do not matter. With "--serve" beside it the run still returns, because
  // `server::serve` is not reached.
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"--VERSION"},
      {"--Version", kKorean},
      {"com.apple.keylayout.Nope", "--vErSiOn"},
      {kKorean, "0", "--no-tsm", "--version"},
      {"--serve", "--version"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    // The journal adds up over runs. Clearing it here makes the two emptiness checks below speak
    // of this case alone.
    testing_support::sim::clearJournal();
    RunResult result = zorvel(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "v4.0.0\n");
    EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
    EXPECT_TRUE(testing_support::sim::journalEntries("focusedAppRequest").empty());
  }
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
}

// Help comes after the version and before everything else; nothing is
// selected or started.
TEST_F(ZorvelTest, HelpPrintsTheUsage) {
  // Help is written as it stands, while the version goes through `printLine`, which is why only
  // the version's expected text adds a newline to its constant. The last row shows the order of
  // the two tests: with both options given, the version is printed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, std::string(kHelpText)},
      {{"-h"}, std::string(kHelpText)},
      {{kKorean, "-h"}, std::string(kHelpText)},
      {{"--list", "--help", "--no-tsm"}, std::string(kHelpText)},
      {{"--serve", "--help"}, std::string(kHelpText)},
      {{"--help", "--version"}, "v4.0.0\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    RunResult result = zorvel(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, expected);
  }
  // The loop compares the output with the same constant the program prints, so it would pass
  // whatever the text said. This check pins one line of the content itself.
  EXPECT_NE(std::string(kHelpText).find("zorvel --list [--all]"), std::string::npos);
  EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
  EXPECT_TRUE(testing_support::sim::journalEntries("focusedAppRequest").empty());
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
}

TEST_F(ZorvelTest, ListsTheSelectableSourcesWithTheCurrentOneMarked) {
  const std::string& enabled = testing_support::kSeededList;
  // "--list" is tested first both when a request is built and in the local path, so the identifier
  // and "--no-tsm" in the second row change nothing and nothing is selected. The third row puts
  // "--all" first to show that order is free; the source that is installed but not enabled follows
  // the enabled ones, marked "- ".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--list"}, enabled},
      {{"--list", kKorean, "--no-tsm"}, enabled},
      {{"--all", "--list"}, enabled + "- com.apple.keylayout.US\tU.S.\ten\n"},
  };
  // The first call lists locally and starts the server, which lists for the
  // calls after it; both give the same lines.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [arguments, expected] : cases) {
      SCOPED_TRACE(testing::PrintToString(arguments));
      RunResult result = zorvel(arguments);
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.out, expected);
    }
  }
  EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
}

TEST_F(ZorvelTest, ReportsAMissingOrUnknownIdentifier) {
  // The first two rows have an option but no identifier: a bare `zorvel` would print the current
  // source instead. Unknown "--" options are dropped, so "--unknown" is not taken for an
  // identifier. The next two rows differ from real identifiers only in letter case, which shows
  // that the lookup is exact. Rows with "--no-tsm" run locally, the others can be forwarded, and
  // the wording must agree.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--no-tsm"}, "No input source name provided!\n"},
      {{"--unknown", "--no-tsm"}, "No input source name provided!\n"},
      {{"com.apple.keylayout.abc"}, "Input source com.apple.keylayout.abc does not exist!\n"},
      {{"COM.APPLE.INPUTMETHOD.KOREAN.2SETKOREAN", "0"},
       "Input source COM.APPLE.INPUTMETHOD.KOREAN.2SETKOREAN does not exist!\n"},
      {{"com.apple.inputmethod.Korean"},  // enabled but not select-capable
       "Input source com.apple.inputmethod.Korean does not exist!\n"},
      {{"--no-tsm", "com.apple.keylayout.US"},  // installed but disabled
       "Input source com.apple.keylayout.US does not exist!\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    RunResult result = zorvel(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, expected);
  }
  EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
}

TEST_F(ZorvelTest, AcceptingFocusedApplicationSwitchesWithoutAWindow) {
  RunResult result = zorvel({kKorean});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kKorean);
  // Exactly one request: the application must not be asked by one process and then again by
  // another. Its acceptance completes the switch, so neither the service call nor the window
  // follows.
  EXPECT_EQ(testing_support::sim::journalEntries("focusedAppRequest").size(), 1u);
  EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
  EXPECT_TRUE(testing_support::sim::journalEntries("windowShown").empty());
}

TEST_F(ZorvelTest, RefusingFocusedApplicationGetsTheServiceAndTheWindow) {
  // With this behaviour the application does not take the request, so the selection has to go on
  // to the service and then show the window.
  setFocus(FocusBehaviour::errorValue);
  RunResult result = zorvel({kKorean, "400"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kKorean);
  EXPECT_FALSE(testing_support::sim::journalEntries("focusedAppRequest").empty());

  auto selects = testing_support::sim::journalEntries("TISSelectInputSource");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0].value("id", ""), kKorean);
  auto shown = testing_support::sim::journalEntries("windowShown");
  ASSERT_EQ(shown.size(), 1u);
  const nlohmann::json& window = shown[0];
  EXPECT_EQ(window["rect"], nlohmann::json({1429, 33, 3, 3}));
  EXPECT_EQ(window["styleMask"], 1);
  EXPECT_EQ(window["backing"], 2);
  EXPECT_EQ(window["defer"], false);
  EXPECT_EQ(window["opaque"], true);
  EXPECT_EQ(window["backgroundColor"], "purple");
  EXPECT_EQ(window["titlebarAppearsTransparent"], true);
  EXPECT_EQ(window["level"], 1000);
  EXPECT_EQ(window["collectionBehavior"], 17);

  // The calls around the window come from the process that showed it.
  auto fromWindowProcess = [&](const std::string& call) {
    std::vector<nlohmann::json> found;
    for (auto& entry : testing_support::sim::journalEntries(call)) {
      // The journal holds entries from more than one process, the resident server among them, so
      // calls are matched to the window by process id before they are counted.
      if (entry["pid"] == window["pid"]) found.push_back(entry);
    }
    return found;
  };
  auto policies = fromWindowProcess("setActivationPolicy");
  ASSERT_FALSE(policies.empty());
  // The policy may be set more than once; the last one set is what counts.
  EXPECT_EQ(policies.back()["policy"], 1);
  EXPECT_EQ(fromWindowProcess("activate").size(), 1u);
  EXPECT_EQ(fromWindowProcess("terminate").size(), 1u);
  auto closed = fromWindowProcess("windowClosed");
  ASSERT_EQ(closed.size(), 1u);
  // A missing `shownMs` reads as 0 and fails the check. Only a lower bound is tested, since a
  // loaded machine can keep the window longer than the 400 ms asked for.
  EXPECT_GE(closed[0].value("shownMs", 0.0), 400.0);
}

TEST_F(ZorvelTest, WaitTimeDecidesHowLongTheWindowStays) {
  struct Case {
    std::vector<std::string> wait;
    std::optional<double> shownAtLeastMs;  // nothing: no window at all
  };
  // "0" is a valid time and means no window. "-1" begins with a single dash, so it is positional
  // and reads as a number, yet the default of 150 ms applies. "abc" does not read as a number and
  // leaves the option untouched. "250" with "extra" makes three positionals, so the run stays
  // local and skips the wait time, which is read only when there are exactly two. "+200" shows
  // that a sign is accepted.
  const std::vector<Case> cases = {
      {{"0"}, std::nullopt}, {{"-1"}, 150},           {{}, 150},
      {{"abc"}, 150},        {{"250", "extra"}, 150},  // with three positionals no wait is taken
      {{"+200"}, 200},
  };
  setFocus(FocusBehaviour::errorValue);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.wait));
    // Going back to the first source makes each round a real switch; otherwise the check for
    // Korean would already hold before the run. The journal is cleared after this step, so the
    // counts below cover only the run.
    ASSERT_TRUE(testing_support::sim::selectAsUser(kABC));
    testing_support::sim::clearJournal();
    std::vector<std::string> arguments{kKorean};
    arguments.insert(arguments.end(), c.wait.begin(), c.wait.end());

    RunResult result = zorvel(arguments);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(testing_support::sim::currentId(), kKorean);
    EXPECT_EQ(testing_support::sim::journalEntries("TISSelectInputSource").size(), 1u);
    auto closed = testing_support::sim::journalEntries("windowClosed");
    EXPECT_EQ(testing_support::sim::journalEntries("windowShown").size(),
              c.shownAtLeastMs ? 1u : 0u);
    // This one is an assertion because `closed[0]` is read below and must exist whenever a window
    // was expected.
    ASSERT_EQ(closed.size(), c.shownAtLeastMs ? 1u : 0u);
    if (c.shownAtLeastMs) {
      EXPECT_GE(closed[0].value("shownMs", 0.0), *c.shownAtLeastMs);
    }
  }
}

// From macOS 14 on the desktop activates an application only when the
// active one yields to it. A window that did not get the keyboard focus is
// said so once, and the process ends without waiting out the time.
TEST_F(ZorvelTest, AWindowThatDidNotGetTheFocusIsSaidSoAndEndsAtOnce) {
  using testing_support::sim::Activation;
  // Has to agree with the "2000" passed on the command line below.
  constexpr double kWaitMs = 2000;
  constexpr double kActivationMs = 100;  // what the desktop is given to activate zorvel
  struct Case {
    Activation activation;
    std::string err;
    // Serves twice: as the expected `granted` value in the journal, and to choose which time
    // bounds apply.
    bool waitsItOut;
  };
  const std::vector<Case> cases = {
      {Activation::granted, "", true},
      {Activation::yielded, "", true},
      {Activation::cooperative, "The input window did not get the keyboard focus.\n", false},
  };
  setFocus(FocusBehaviour::errorValue);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ASSERT_TRUE(testing_support::sim::selectAsUser(kABC));
    testing_support::sim::setActivation(c.activation);
    testing_support::sim::clearJournal();

    RunResult result;
    auto took = testing_support::timeOf([&] { result = zorvel({kKorean, "2000"}); });

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // The switch itself does not depend on the focus: the source is selected even where the window
    // failed to get it.
    EXPECT_EQ(testing_support::sim::currentId(), kKorean);
    auto activations = testing_support::sim::journalEntries("activate");
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0]["granted"], c.waitsItOut);
    auto closed = testing_support::sim::journalEntries("windowClosed");
    ASSERT_EQ(closed.size(), 1u);
    double shownMs = closed[0].value("shownMs", 0.0);
    if (c.waitsItOut) {
      EXPECT_GE(shownMs, kWaitMs);
    } else {
      // The window stays at least the 100 ms allowed for activation, and no longer than that plus
      // the test slack. The last bound covers the whole process, so the rest of the 2000 ms cannot
      // be spent waiting after the window has closed either.
      EXPECT_GE(shownMs, kActivationMs);
      EXPECT_LT(shownMs, kActivationMs + testing_support::kBoundSlack.count());
      EXPECT_LT(took.count(), kWaitMs);
    }
  }
}

TEST_F(ZorvelTest, NoScreenMeansNoWindow) {
  setFocus(FocusBehaviour::errorValue);
  // Without a main screen there is nowhere to put the window. The wait time of 5000 would
  // otherwise call for one, and the selection through the service must still take place.
  testing_support::sim::setMainScreen(std::nullopt);
  RunResult result = zorvel({kKorean, "5000"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(testing_support::sim::currentId(), kKorean);
  EXPECT_EQ(testing_support::sim::journalEntries("TISSelectInputSource").size(), 1u);
  EXPECT_TRUE(testing_support::sim::journalEntries("windowShown").empty());
}

TEST_F(ZorvelTest, NoTsmSkipsTheFocusedApplication) {
  // Options are kept apart from positional arguments, so "--no-tsm" may stand before, between or
  // after them without shifting the identifier or the wait time. The "0" rules out the window,
  // which leaves the service call as the only trace of the switch.
  const std::vector<std::vector<std::string>> cases = {
      {"--no-tsm", kKorean, "0"},
      {kKorean, "--no-tsm", "0"},
      {kKorean, "0", "--no-tsm"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ASSERT_TRUE(testing_support::sim::selectAsUser(kABC));
    testing_support::sim::clearJournal();
    RunResult result = zorvel(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing_support::sim::currentId(), kKorean);
    // The focused application would accept here, so an empty list shows that it was not asked,
    // rather than that it refused.
    EXPECT_TRUE(testing_support::sim::journalEntries("focusedAppRequest").empty());
    EXPECT_EQ(testing_support::sim::journalEntries("TISSelectInputSource").size(), 1u);
    EXPECT_TRUE(testing_support::sim::journalEntries("windowShown").empty());
  }
}

// The program path is read as an argument too: one that begins with "--" is
// an option to the local path (and "--no-tsm" is that option), and the
// first positional argument after it stands where the program path would.
// Every line here runs locally.
TEST_F(ZorvelTest, AProgramPathThatIsAnOptionCountsAsOne) {
  // When the program path is an option, the first positional is dropped. "--zorvel" with only the
  // Korean identifier thus leaves no name and prints the message; with "com.nope" before it,
  // Korean becomes the identifier, and a following "0" is its wait time. In the last row the path
  // is plain, so nothing is dropped and "com.nope" stands as a wait time that cannot be read,
  // which leaves the default and its window.
  struct Case {
    std::string programPath;
    std::vector<std::string> arguments;
    std::string out;
    bool selected, windowShown;
  } cases[] = {
      {"--zorvel", {kKorean, "--no-tsm"}, "No input source name provided!\n", false, false},
      {"--zorvel", {"com.nope", kKorean, "--no-tsm"}, "", true, true},
      {"--zorvel", {"com.nope", kKorean, "0", "--no-tsm"}, "", true, false},
      {"--no-tsm", {kKorean}, "No input source name provided!\n", false, false},
      {"--no-tsm", {"com.nope", kKorean}, "", true, true},
      {"zorvel", {kKorean, "com.nope", "--no-tsm"}, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programPath + " " + testing::PrintToString(c.arguments));
    ASSERT_TRUE(testing_support::sim::selectAsUser(kABC));
    testing_support::sim::clearJournal();
    // After `-c` and the script, bash takes the next word as `$0` and the rest as `$@`. `exec -a
    // "$0"` then starts the real program, the first word of `$@`, with the case's text as its
    // program path. The quotes keep each argument whole.
    std::vector<std::string> line = {"-c", "exec -a \"$0\" \"$@\"", c.programPath,
                                     testing_support::programPath("zorvel")};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    RunResult result = testing_support::run("/bin/bash", line);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(testing_support::sim::currentId(), c.selected ? kKorean : kABC);
    EXPECT_TRUE(testing_support::sim::journalEntries("focusedAppRequest").empty());
    EXPECT_EQ(testing_support::sim::journalEntries("windowShown").size(), c.windowShown ? 1u : 0u);
  }
}

// The desktop's text input service stopped: forwarded or not, a switch it
// does not answer is reported as such, with status 0, never as done or as a
// source that does not exist.
TEST_F(ZorvelTest, ASwitchTheStoppedServiceDoesNotAnswerIsReportedAsSuch) {
  testing_support::sim::stopService();
  // The identifier comes first in each row because the expected message is built from `front()`.
  // The source already current and the unknown one get the same reply: with no answer from the
  // service, neither can be told from a real switch. The local path therefore looks at the count
  // of unanswered calls before it reports a missing source.
  const std::vector<std::vector<std::string>> cases = {
      {kKorean}, {kABC}, {kKorean, "--no-tsm"}, {"com.example.None"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    RunResult result = zorvel(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Input source " + arguments.front() +
                              " not selected yet: the input method service does not answer!\n");
  }
  EXPECT_TRUE(testing_support::sim::journalEntries("windowShown").empty());
  // The service has to run again before the current source is asked for. That the first source is
  // still current shows that no unanswered switch took effect late.
  testing_support::sim::continueService();
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
}

// A mode whose input method the user turned off stays enabled and listed,
// but the service refuses it: said so, with status 0, and no window.
TEST_F(ZorvelTest, ASwitchTheServiceRefusesIsReportedAsSuch) {
  // Only the parent input method is turned off; the mode named by `kKorean` is still found, so the
  // run gets past the lookup and fails at the selection.
  ASSERT_TRUE(testing_support::sim::setEnabled("com.apple.inputmethod.Korean", false));
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{kKorean}, {kKorean, "--no-tsm"}, {kKorean, "2000"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    testing_support::sim::clearJournal();
    RunResult result = zorvel(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out,
              "Input source " + kKorean + " not selected: the input method service refused it!\n");
    // One call per run: a refusal is final, so it is not tried again by the client after the
    // server has met it. It also comes before the window, which is why the "2000" row shows none.
    EXPECT_EQ(testing_support::sim::journalEntries("TISSelectInputSource").size(), 1u);
    EXPECT_TRUE(testing_support::sim::journalEntries("windowShown").empty());
    EXPECT_EQ(testing_support::sim::currentId(), kABC);
  }
}

TEST_F(ZorvelTest, CurrentNonCJKVSourceIsLeftAlone) {
  // "--no-tsm" keeps this run local and rules out the focused application. An empty output then
  // means that the selection counted as done and answered, although the service was not asked to
  // select anything.
  RunResult result = zorvel({kABC, "--no-tsm"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
}

}  // namespace
}  // namespace command_line
