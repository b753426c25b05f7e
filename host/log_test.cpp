#include "host/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "testing/programs.h"

namespace host {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so the text
// is in the file before the caller goes on.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(LogLine, IsTheUtcTimestampThenTheMessage) {
  // The 1999 case carries 999 ms, which must be cut off: rounding up would give 2000-01-01
  // 00:00:00.
  struct Case {
    WallClockTime at;
    std::string message;
    std::string line;
  } cases[] = {
      {sys_days{2024y / March / 5} + 7h + 8min + 9s, "도우미 시작 v1.0.0, parent pid 501",
       "2024-03-05 07:08:09 +0000 도우미 시작 v1.0.0, parent pid 501\n"},
      {sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms, "요청 ko: 전환 함, 지금 en",
       "1999-12-31 23:59:59 +0000 요청 ko: 전환 함, 지금 en\n"},
      {sys_days{2030y / January / 1}, "", "2030-01-01 00:00:00 +0000 \n"},
      {sys_days{2024y / June / 1} + 12h, "a\tb \"c\"", "2024-06-01 12:00:00 +0000 a\tb \"c\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logLine(c.message, c.at), c.line);
}

TEST(LogLine, IgnoresTheLocalTimeZone) {
  const char* old = getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  // Seoul is nine hours ahead of UTC, so 23:00 taken as local time would read 2024-03-06 08:00:00,
  // wrong in both day and hour.
  setenv("TZ", "Asia/Seoul", 1);
  tzset();
  std::string line = logLine("x", sys_days{2024y / March / 5} + 23h);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(line, "2024-03-05 23:00:00 +0000 x\n");
}

class LogFile : public ::testing::Test {
 protected:
  void makeLogFolder() { fs::create_directories(folder); }
  std::vector<fs::path> folderEntries() {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    return entries;
  }

  testing_support::TempHome home;
  HostState state;  // made after the home, so the log is under it
  // Members are built in the order they are declared: this needs state, and folder needs this.
  std::string path = state.logURL;
  std::string folder = fs::path(path).parent_path().string();
  void log(std::string_view message) { host::log(state.logURL, message); }
};

// "YYYY-MM-DD hh:mm:ss +0000 ", a digit wherever the shape has a letter.
bool isTimestamp(const std::string& text) {
  const std::string shape = "YYYY-MM-DD hh:mm:ss +0000 ";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because isalpha and isdigit are undefined for negative char values, which
    // bytes of Korean text can be.
    bool digit = std::isalpha(static_cast<unsigned char>(shape[i])) != 0;
    if (digit ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

TEST_F(LogFile, IsCreatedOnFirstUseThenAppended) {
  makeLogFolder();
  EXPECT_EQ(state.logURL, path);
  log("브라우저 연결 종료");
  std::string first = readFile(path);
  // substr throws when its offset lies past the end, so the length is settled before the text is
  // cut.
  ASSERT_EQ(first.size(), 26u + std::string("브라우저 연결 종료\n").size());
  EXPECT_TRUE(isTimestamp(first.substr(0, 26))) << first;
  EXPECT_EQ(first.substr(26), "브라우저 연결 종료\n");

  log("입력기 없음: ko");
  std::string both = readFile(path);
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size() + 26), "입력기 없음: ko\n");
  EXPECT_EQ(folderEntries(), std::vector<fs::path>{path}) << "no temporary file is left";
}

// Others must not read when and how the user types; a mode the user chose
// for an existing log stays.
TEST_F(LogFile, IsCreatedForTheUserAloneAndKeepsAModeGivenIt) {
  struct Case {
    std::optional<mode_t> existing;
    mode_t after;
  } cases[] = {{std::nullopt, 0600}, {0644, 0644}, {0640, 0640}, {0600, 0600}};
  makeLogFolder();
  // With no umask in force, the 0600 expected of a new file can only come from the mode the host
  // asks for.
  mode_t umaskBefore = umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing ? std::to_string(*c.existing) : "new");
    fs::remove(path);
    if (c.existing) {
      writeFile(path, "earlier\n");
      ASSERT_EQ(chmod(path.c_str(), *c.existing), 0);
    }
    log("line");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after);
  }
  umask(umaskBefore);
}

TEST_F(LogFile, AppendsAfterALastLineWithoutLineFeed) {
  makeLogFolder();
  writeFile(path, "earlier\nunfinished");
  log("next");
  std::string content = readFile(path);
  // The old text is 8 + 10 = 18 bytes, so the stamp fills bytes 18 to 43 and the message starts at
  // 44, on the same line as "unfinished".
  EXPECT_EQ(content.substr(0, 18), "earlier\nunfinished");
  EXPECT_TRUE(isTimestamp(content.substr(18, 26))) << content;
  EXPECT_EQ(content.substr(44), "next\n");
}

TEST_F(LogFile, AMissingFolderIsNotCreatedByLogging) {
  fs::remove_all(folder);
  log("lost");
  EXPECT_FALSE(fs::exists(folder));
}

// What lets someone else put a file of theirs in the log's place (a link
// there, a folder others may write to) gets no line; the folders a user
// normally has, or reaches through a link of their own, get it.
TEST_F(LogFile, IsWrittenOnlyWhereNoOneElseCanPutIt) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool written;
  } cases[] = {
      {"folder of mode 0700", [this] { fs::permissions(folder, fs::perms::owner_all); }, true},
      {"folder of mode 0755",
       [this] {
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
       },
       true},
      {"folder reached through the user's own link",
       [this] {
         fs::rename(folder, home.path() + "/real-logs");
         fs::create_directory_symlink(home.path() + "/real-logs", folder);
       },
       true},
      {"folder of mode 0777", [this] { fs::permissions(folder, fs::perms::all); }, false},
      {"folder its group may write to",
       [this] { fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all); }, false},
      {"a link in the log's place",
       [this] {
         writeFile(home.path() + "/target", "target's own\n");
         fs::create_symlink(home.path() + "/target", path);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() + "/real-logs");
    fs::remove_all(home.path() + "/target");
    if (fs::is_symlink(folder)) fs::remove(folder);
    fs::remove_all(folder);
    makeLogFolder();
    c.make();
    log("line");
    bool isLink = fs::is_symlink(path);
    EXPECT_EQ(!isLink && readFile(path).ends_with(" line\n"), c.written);
    if (isLink) {
      EXPECT_EQ(readFile(home.path() + "/target"), "target's own\n");
    }
    if (!c.written && !isLink) {
      EXPECT_TRUE(folderEntries().empty());
    }
  }
}

// Many threads finding the file missing at once still leave every line.
TEST_F(LogFile, LinesFromSeveralThreadsAreAllKept) {
  makeLogFolder();
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i)
        log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(readFile(path));
  std::set<std::string> messages;
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(isTimestamp(line.substr(0, 26))) << line;
    messages.insert(line.substr(26));
  }
  // 4 threads with 25 distinct messages each; a lost line would leave the set smaller.
  EXPECT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages.count("thread 3 line 24"), 1u);
}

// A log the user cannot write to keeps its earlier lines: the host drops its
// line instead of putting a new file in the old one's place. Run as another
// user, since permissions do not bind root.
TEST_F(LogFile, AFileThatCannotBeOpenedKeepsItsLines) {
  makeLogFolder();
  writeFile(path, "earlier line\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The other user may reach the folder, and owns it, so that only the
  // file itself is out of their reach.
  for (fs::path dir = folder; dir.string().size() >= home.path().size(); dir = dir.parent_path()) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
  }
  if (getuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    log("not written");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(path), "earlier line\n");
  EXPECT_EQ(folderEntries(), std::vector<fs::path>{path});
}

}  // namespace
}  // namespace host
