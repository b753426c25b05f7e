// morvanty-host run by a person rather than a browser: from a terminal, or
// with --version or --help, it describes itself and ends; started as a
// browser starts it (the extension's origin or id as argument, a pipe on
// standard input), it serves frames as ever.

#include <gtest/gtest.h>
// forkpty: <util.h> on macOS, <pty.h> with glibc.
#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/programs.h"

namespace {

using testing_support::programPath;
using testing_support::RunResult;

const std::string kFirstLine = "morvanty-host 1.0.0\n";

void expectDescription(const std::string& out, const std::string& home) {
  EXPECT_EQ(out.substr(0, kFirstLine.size()), kFirstLine) << out;
  EXPECT_NE(out.find("started by the browser through native messaging"), std::string::npos) << out;
  EXPECT_NE(out.find("Manifest: com.morvanty.host.json"), std::string::npos) << out;
  EXPECT_NE(out.find("Log: " + home + "/"), std::string::npos) << out;
}

TEST(HostByHand, VersionOrHelpDescribesTheHostAndEnds) {
  testing_support::TempHome home;
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"--help"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--help"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    // Standard input stays open: the host must not wait for it.
    testing_support::Child host(programPath("morvanty-host"), arguments);
    std::optional<int> status = host.wait();
    ASSERT_TRUE(status) << "still waiting";
    EXPECT_EQ(*status, 0);
  }
  RunResult result = testing_support::run(programPath("morvanty-host"), {"--version"});
  EXPECT_EQ(result.exitStatus, 0);
  expectDescription(result.out, home.path());
}

// The child's output through the terminal it runs on, until it ends.
struct TerminalRun {
  std::string out;
  int status = -1;
};

TerminalRun runOnTerminal(const std::string& program) {
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  TerminalRun run;
  if (child < 0) return run;
  char buffer[4096];
  // A terminal whose other side has gone reads as an error (EIO), not an end.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) run.out.append(buffer, got);
  close(terminal);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST(HostByHand, ATerminalOnStandardInputGetsTheDescription) {
  testing_support::TempHome home;
  TerminalRun run = runOnTerminal(programPath("morvanty-host"));
  EXPECT_EQ(run.status, 0);
  // The terminal turns each line feed into a carriage return and a line feed.
  std::string out;
  for (char c : run.out)
    if (c != '\r') out += c;
  expectDescription(out, home.path());
}

std::string helloFrame() {
  std::string body = R"({"cmd":"hello"})";
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(4, '\0');
  std::memcpy(frame.data(), &length, 4);
  return frame + body;
}

TEST(HostByHand, AsTheBrowserStartsItTheHostAnswersFrames) {
  testing_support::TempHome home;
  const std::vector<std::vector<std::string>> cases = {
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {home.path() + "/com.morvanty.host.json", "morvanty@example.org"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    testing_support::Child host(programPath("morvanty-host"), arguments);
    host.write(helloFrame());
    std::optional<std::string> prefix = host.read(4);
    ASSERT_TRUE(prefix) << "no frame";
    uint32_t length = 0;
    std::memcpy(&length, prefix->data(), 4);
    std::optional<std::string> body = host.read(length);
    ASSERT_TRUE(body);
    nlohmann::json reply = nlohmann::json::parse(*body, nullptr, false);
    EXPECT_EQ(reply.value("type", ""), "hello") << *body;
    EXPECT_EQ(reply.value("version", ""), "1.0.0");
    host.closeInput();
    EXPECT_EQ(host.wait(), std::optional<int>(0));
  }
}

}  // namespace
