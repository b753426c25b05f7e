// The home and temporary directories and the executable's path.

#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/programs.h"

namespace {

using testing_support::ScopedEnv;

// A directory at `path` with exactly `mode` (chmod, so the umask cannot
// narrow it).
std::string makeDirectoryWithMode(const std::string& path, mode_t mode) {
  mkdir(path.c_str(), 0700);
  chmod(path.c_str(), mode);
  return path;
}

#ifndef PLATFORM_LINUX_HOSTED
// Foundation names the account's home, which CFFIXED_USER_HOME overrides;
// HOME plays no part.
TEST(Paths, HomeDirectoryIsTheAccountsWithoutTrailingSeparator) {
  struct Case {
    std::string fixedHome;
    std::optional<std::string> home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/Users/tester", std::nullopt, "/Users/tester"},
      {"/Users/tester/", "/elsewhere", "/Users/tester"},
      {"/Users/tester//", "/", "/Users/tester"},
  };
  for (const auto& c : cases) {
    ScopedEnv fixed("CFFIXED_USER_HOME", c.fixedHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::homeDirectory(), c.expected) << c.fixedHome;
  }
}
#else
TEST(Paths, HomeDirectoryIsHomeWithoutTrailingSeparator) {
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/home/user", "/home/user"},
      {"/home/user/", "/home/user"},
      {"/home/user//", "/home/user"},
      {"/", "/"},
      {"", "/"},
      {std::nullopt, "/"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::homeDirectory(), c.expected) << c.home.value_or("(unset)");
  }
}
#endif

#ifndef PLATFORM_LINUX_HOSTED
// Foundation answers with the account's own temporary folder (under
// /var/folders) or TMPDIR: whichever it is, a directory only its owner can
// write to, or nothing at all.
TEST(Paths, TemporaryDirectoryIsPrivate) {
  testing_support::TempHome home;
  std::string base = home.path();
  auto makeDirectory = [&](const std::string& name, mode_t mode) {
    return makeDirectoryWithMode(base + "/" + name, mode);
  };
  const std::vector<std::optional<std::string>> tmpdirs = {
      makeDirectory("private", 0700),
      makeDirectory("world", 01777),
      makeDirectory("group", 0770),
      base + "/missing",
      std::string("tmp"),
      std::nullopt,
  };
  for (const auto& tmpdir : tmpdirs) {
    ScopedEnv variable("TMPDIR", tmpdir);
    auto directory = platform::temporaryDirectory();
    if (!directory) continue;
    ASSERT_FALSE(directory->empty());
    EXPECT_EQ(directory->back(), '/') << *directory;
    struct stat status;
    ASSERT_EQ(stat(directory->c_str(), &status), 0) << *directory;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << *directory;
    EXPECT_EQ(status.st_mode & 022, 0u) << *directory;
    EXPECT_EQ(status.st_uid, geteuid()) << *directory;
  }
}
#else
TEST(Paths, TemporaryDirectoryIsPrivate) {
  testing_support::TempHome home;
  std::string base = home.path();
  auto makeDirectory = [&](const std::string& name, mode_t mode) {
    return makeDirectoryWithMode(base + "/" + name, mode);
  };
  std::string privateDir = makeDirectory("private", 0700);
  std::string xdgDir = makeDirectory("xdg", 0700);
  std::string worldWritable = makeDirectory("world", 01777);
  std::string groupWritable = makeDirectory("group", 0770);
  std::string link = base + "/link";
  ASSERT_EQ(symlink(privateDir.c_str(), link.c_str()), 0);

  struct Case {
    const char* name;
    std::optional<std::string> tmpdir, xdg;
    std::optional<std::string> expected;  // nothing: the fallback under /tmp
  };
  const std::vector<Case> cases = {
      {"private TMPDIR", privateDir, xdgDir, privateDir + "/"},
      {"trailing separator kept single", privateDir + "/", std::nullopt, privateDir + "/"},
      {"world-writable TMPDIR refused", worldWritable, xdgDir, xdgDir + "/"},
      {"group-writable TMPDIR refused", groupWritable, xdgDir, xdgDir + "/"},
      {"symbolic link refused", link, xdgDir, xdgDir + "/"},
      {"missing TMPDIR refused", base + "/missing", xdgDir, xdgDir + "/"},
      {"relative TMPDIR refused", std::string("tmp"), xdgDir, xdgDir + "/"},
      {"neither usable", worldWritable, worldWritable, std::nullopt},
      {"none set", std::nullopt, std::nullopt, std::nullopt},
  };
  // Each backend names its own folder under /tmp.
  std::string fallback;
  {
    ScopedEnv tmpdir("TMPDIR", std::nullopt);
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    fallback = platform::temporaryDirectory().value_or("");
  }
  ASSERT_TRUE(fallback.starts_with("/tmp/")) << fallback;
  EXPECT_NE(fallback.find(std::to_string(geteuid())), std::string::npos) << fallback;
  for (const auto& c : cases) {
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
    auto directory = platform::temporaryDirectory();
    ASSERT_TRUE(directory) << c.name;
    EXPECT_EQ(*directory, c.expected.value_or(fallback)) << c.name;
  }
  struct stat status;
  ASSERT_EQ(lstat(fallback.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 077, 0u);
}
#endif

TEST(Paths, ExecutablePathNamesThisProgram) {
  auto path = platform::executablePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->front(), '/');
  EXPECT_EQ(path->substr(path->rfind('/') + 1), "platform_test");
}

// An install renames the old file aside and puts the new one at its path: a
// process started before must still name the path, so that what it starts
// from there is the new program. The test runs a copy of itself that renames
// its own file.
TEST(Paths, ExecutablePathIsThePathStartedAsAfterARename) {
  auto self = platform::executablePath();
  ASSERT_TRUE(self);
  if (self->ends_with("/started-as")) {
    ASSERT_EQ(std::rename(self->c_str(), (*self + ".moved").c_str()), 0);
    EXPECT_EQ(platform::executablePath(), self);
    return;
  }
  testing_support::TempHome home;
  std::string copy = home.path() + "/started-as";
  {
    std::ifstream in(*self, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
  auto result = testing_support::run(
      copy, {"--gtest_filter=Paths.ExecutablePathIsThePathStartedAsAfterARename"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
