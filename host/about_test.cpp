/*
 * Calls the two functions of about.h directly, with the terminal given as a flag, so no process or
 * real terminal is needed.
 */
#include "host/about.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(About, OnlyAPersonsWayOfStartingTheHostGetsTheDescription) {
  struct Case {
    std::vector<std::string> arguments;
    bool terminal;
    bool byHand;
  } cases[] = {
      {{"morvanty-host"}, true, true},
      {{"morvanty-host", "--version"}, false, true},
      {{"morvanty-host", "--help"}, false, true},
      {{"morvanty-host", "chrome-extension://abc/", "--help"}, false, true},
      {{"morvanty-host", "chrome-extension://abc/"}, true, true},
      {{"morvanty-host", "chrome-extension://abc/"}, false, false},
      {{"morvanty-host", "/home/u/.mozilla/com.morvanty.host.json", "morvanty@example.org"},
       false,
       false},
      {{"morvanty-host"}, false, false},
      {{"--version"}, false, false},  // the program path is no option
      {{"morvanty-host", "--Version", "-h", "--help=1"}, false, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    // The trace names the row, since the expectation itself would only show true against false.
    SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.terminal ? " terminal" : " pipe"));
    EXPECT_EQ(runByHand(c.arguments, c.terminal), c.byHand);
  }
}

TEST(About, TellsTheVersionHowTheHostStartsAndWhereItsFilesAre) {
  std::string text = aboutText("/home/u/Library/Logs/MorvantyAuto.log");
  // rfind from position 0 can match only at the start, so this demands that the text opens with
  // the version line.
  EXPECT_EQ(text.rfind("morvanty-host 1.0.0\n", 0), 0u) << text;
  EXPECT_NE(text.find("started by the browser through native messaging"), std::string::npos);
  // The leading newline pins the match to the start of a line; the check stops at the name because
  // what follows depends on whether the build has manifest folders.
  EXPECT_NE(text.find("\nManifest: com.morvanty.host.json"), std::string::npos);
  EXPECT_NE(text.find("\nLog: /home/u/Library/Logs/MorvantyAuto.log\n"), std::string::npos);
}

}  // namespace
}  // namespace host
