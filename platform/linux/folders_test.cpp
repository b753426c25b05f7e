// Where the Linux backend keeps state and logs: the XDG base directories.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "testing/programs.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempHome;

TEST(LinuxFolders, StateDirectoryFollowsAnAbsoluteXdgStateHome) {
  TempHome home;
  struct Case {
    std::optional<std::string> stateHome;
    std::string expected;
  } cases[] = {
      {std::nullopt, home.path() + "/.local/state"},
      {"", home.path() + "/.local/state"},
      {"relative/state", home.path() + "/.local/state"},
      {"/srv/state", "/srv/state"},
      {"/srv/state//", "/srv/state"},
  };
  for (const auto& c : cases) {
    ScopedEnv stateHome("XDG_STATE_HOME", c.stateHome);
    EXPECT_EQ(platform::stateDirectory(), c.expected) << c.stateHome.value_or("(unset)");
  }
}

// The host logs how the user types: its folder is made for the user alone,
// and a folder the user made keeps the mode given it.
TEST(LinuxFolders, LogDirectoryIsCreatedForTheUserAlone) {
  TempHome home;
  ScopedEnv stateHome("XDG_STATE_HOME", home.path() + "/state");
  std::string directory = platform::logDirectory("morvanty");
  EXPECT_EQ(directory, home.path() + "/state/morvanty");
  for (const std::string& path : {home.path() + "/state", directory}) {
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << path;
  }
  ASSERT_EQ(chmod(directory.c_str(), 0750), 0);
  platform::logDirectory("morvanty");
  struct stat status {};
  ASSERT_EQ(stat(directory.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
}

}  // namespace
