// zorvel on the desktop of this build's backend, driven as its user would
// drive it (testing/desktop_driver.h): printing, listing, switching, unknown
// identifiers, and the resident server that follows the desktop's changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

using testing_support::eventually;
using testing_support::programPath;
using testing_support::RunResult;
using testing_support::TempHome;

RunResult zorvel(const std::vector<std::string>& args) {
  return testing_support::run(programPath("zorvel"), args);
}

class ZorvelOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override { driver_ = testing_support::makeDesktopDriver(); }

  std::string korean() const { return driver_->koreanInputMethod(); }
  std::string english() const { return driver_->englishLayout(); }

  // The first call finds no server and starts one; the calls after it are
  // forwarded once it listens.
  void startServer() {
    zorvel({});
    std::string socket = home_.path() + "/.local/state/zorvel/sock";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
  }

  TempHome home_;
  std::unique_ptr<testing_support::DesktopDriver> driver_;
};

TEST_F(ZorvelOnTheDesktop, PrintsTheSourceTheUserSelected) {
  for (bool served : {false, true}) {
    if (served) startServer();
    for (const std::string& id : {korean(), english()}) {
      ASSERT_TRUE(driver_->selectAsUser(id));
      ASSERT_TRUE(eventually([&] { return driver_->currentId() == id; }));
      RunResult result = zorvel({});
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.out, id + "\n") << (served ? "forwarded" : "local");
    }
  }
}

TEST_F(ZorvelOnTheDesktop, SwitchesToTheSourceNamed) {
  for (bool served : {false, true}) {
    if (served) startServer();
    for (const std::string& id : {korean(), english(), korean()}) {
      RunResult result = zorvel({id});
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.out, "") << id;
      EXPECT_TRUE(eventually([&] { return driver_->currentId() == id; }))
          << id << (served ? " forwarded" : " local");
    }
  }
}

TEST_F(ZorvelOnTheDesktop, ReportsAnIdentifierTheDesktopLacks) {
  const std::string unknown = driver_->unknownId();
  for (bool served : {false, true}) {
    if (served) startServer();
    std::string before = driver_->currentId();
    RunResult result = zorvel({unknown});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Input source " + unknown + " does not exist!\n");
    EXPECT_EQ(driver_->currentId(), before);
  }
}

TEST_F(ZorvelOnTheDesktop, TheServerFollowsTheEnabledSet) {
  startServer();
  ASSERT_TRUE(driver_->setEnabled(korean(), false));
  // The server hears of the change when it hears of it: until then it may
  // still switch, so each try starts from English.
  EXPECT_TRUE(eventually([&] {
    driver_->selectAsUser(english());
    return zorvel({korean()}).out == "Input source " + korean() + " does not exist!\n";
  }));
  EXPECT_EQ(driver_->currentId(), english());

  ASSERT_TRUE(driver_->setEnabled(korean(), true));
  RunResult result = zorvel({korean()});
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(eventually([&] { return driver_->currentId() == korean(); }));
}

// The server may answer from what the desktop announced instead of asking
// it. Once the desktop itself says that the user's switch is done, a query at
// once must say so too: each round first queries, so that the server has an
// answer to keep, then the user switches (the Korean engine's other modes
// included, which the engine alone announces) and the query follows at once.
TEST_F(ZorvelOnTheDesktop, AQueryAtOnceAfterTheUsersSwitchIsNeverStale) {
  startServer();
  std::vector<std::string> ids = {korean(), english()};
  for (const std::string& id : driver_->enabledIds()) {
    if (id.rfind(korean() + "@", 0) == 0) ids.insert(ids.begin() + 1, id);
  }
  for (int round = 0; round < 12; ++round) {
    for (const std::string& id : ids) {
      zorvel({});
      ASSERT_TRUE(driver_->selectAsUser(id));
      ASSERT_TRUE(eventually([&] { return driver_->currentId() == id; }));
      EXPECT_EQ(zorvel({}).out, id + "\n") << "round " << round;
    }
  }
}

// One line of `zorvel --list`: its mark and its three fields.
struct ListLine {
  std::string mark, id, name, language;
};

std::vector<ListLine> listLines(const std::string& out) {
  std::vector<ListLine> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    ListLine parsed;
    parsed.mark = line.substr(0, 2);
    std::istringstream fields(line.substr(std::min<size_t>(2, line.size())));
    std::getline(fields, parsed.id, '\t');
    std::getline(fields, parsed.name, '\t');
    std::getline(fields, parsed.language, '\t');
    lines.push_back(parsed);
  }
  return lines;
}

std::vector<std::string> idsOf(const std::vector<ListLine>& lines) {
  std::vector<std::string> ids;
  for (const auto& line : lines) ids.push_back(line.id);
  return ids;
}

TEST_F(ZorvelOnTheDesktop, ListsTheEnabledSourcesWithTheCurrentOneMarked) {
  for (bool served : {false, true}) {
    if (served) startServer();
    SCOPED_TRACE(served ? "forwarded" : "local");
    ASSERT_TRUE(driver_->selectAsUser(korean()));
    ASSERT_TRUE(eventually([&] { return driver_->currentId() == korean(); }));
    RunResult result = zorvel({"--list"});
    EXPECT_EQ(result.exitStatus, 0);
    std::vector<ListLine> lines = listLines(result.out);
    EXPECT_EQ(idsOf(lines), driver_->enabledIds()) << result.out;
    for (const ListLine& line : lines) {
      EXPECT_EQ(line.mark, line.id == korean() ? "* " : "  ") << line.id;
      if (line.id == korean()) {
        EXPECT_FALSE(line.name.empty());
        EXPECT_EQ(line.language.substr(0, 2), "ko");
      }
    }
  }
}

TEST_F(ZorvelOnTheDesktop, ListsInstalledSourcesThatAreNotEnabledWithAll) {
  if (!driver_->knowsDisabledSources()) {
    GTEST_SKIP() << "this desktop forgets the sources the user turns off";
  }
  for (bool served : {false, true}) {
    if (served) startServer();
    SCOPED_TRACE(served ? "forwarded" : "local");
    ASSERT_TRUE(driver_->selectAsUser(english()));
    ASSERT_TRUE(driver_->setEnabled(korean(), false));
    std::vector<std::string> enabled = driver_->enabledIds();
    ASSERT_TRUE(eventually([&] { return idsOf(listLines(zorvel({"--list"}).out)) == enabled; }));

    std::vector<ListLine> all = listLines(zorvel({"--list", "--all"}).out);
    ASSERT_GE(all.size(), enabled.size() + 1);
    std::vector<ListLine> first(all.begin(), all.begin() + enabled.size());
    EXPECT_EQ(idsOf(first), enabled);
    auto disabled = std::find_if(all.begin(), all.end(),
                                 [&](const ListLine& line) { return line.id == korean(); });
    ASSERT_NE(disabled, all.end());
    EXPECT_EQ(disabled->mark, "- ");
    EXPECT_GE(disabled - all.begin(), static_cast<long>(enabled.size()));
    ASSERT_TRUE(driver_->setEnabled(korean(), true));
  }
}

}  // namespace
