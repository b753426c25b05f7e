#pragma once
// Running morvanty-host as the browser does: frames on its standard input,
// frames read from its standard output, on a stand-in desktop of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "testing/programs.h"
#include "testing/sim_desktop.h"

namespace host::test_support {

using nlohmann::json;
using testing_support::Child;
using testing_support::eventually;
using testing_support::programPath;
using testing_support::TempHome;
namespace fs = std::filesystem;
namespace sim = testing_support::sim;

inline const std::string korean = "com.apple.inputmethod.Korean.2SetKorean";
inline const std::string abc = "com.apple.keylayout.ABC";

inline std::string lengthPrefix(uint32_t length) {
  std::string prefix(4, '\0');
  std::memcpy(prefix.data(), &length, 4);
  return prefix;
}

inline std::string frame(const std::string& body) {
  return lengthPrefix(static_cast<uint32_t>(body.size())) + body;
}

// A copy of the host alone in `dir`, without the zorvel built beside it.
inline void copyHostInto(const std::string& dir) {
  fs::create_directories(dir);
  fs::copy_file(programPath("morvanty-host"), dir + "/morvanty-host");
  fs::permissions(dir + "/morvanty-host", fs::perms::owner_all);
}

// The host as its browser sees it.
class Host {
 public:
  explicit Host(const std::string& program = programPath("morvanty-host")) : child_(program, {}) {}

  pid_t pid() const { return child_.pid(); }
  void write(const std::string& bytes) { child_.write(bytes); }
  void request(const json& message) { write(frame(message.dump())); }
  void closeInput() { child_.closeInput(); }
  std::optional<int> wait() { return child_.wait(); }

  // The next frame's body as sent; nothing when the output ended.
  std::optional<std::string> readBody() {
    auto prefix = child_.read(4);
    if (!prefix) return std::nullopt;
    uint32_t length = 0;
    std::memcpy(&length, prefix->data(), 4);
    return child_.read(length);
  }

  json readMessage() {
    auto body = readBody();
    if (!body) return json();
    json message = json::parse(*body, nullptr, false);
    EXPECT_EQ(message.dump(), *body) << "compact JSON";
    return message;
  }

  // Two messages whose order the host does not fix, by their "type".
  std::map<std::string, json> readTwoMessages() {
    std::map<std::string, json> byType;
    for (int i = 0; i < 2; ++i) {
      json message = readMessage();
      byType[message.value("type", "")] = message;
    }
    return byType;
  }

  // Once answered, the host runs its main loop and watches for changes.
  void waitUntilReady() {
    request({{"cmd", "get"}, {"id", "ready"}});
    EXPECT_EQ(readMessage().value("id", ""), "ready");
  }

  // The output ends with nothing more on it, and the host exits with 0.
  void expectEnd() {
    EXPECT_EQ(readBody(), std::nullopt);
    EXPECT_EQ(wait(), 0);
  }

 private:
  Child child_;
};

// A stand-in desktop with its log folder, reset to its defaults.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(logFolder()); }

  std::string logFolder() const { return platform::logDirectory("morvanty"); }
  std::string logPath() const { return logFolder() + "/MorvantyAuto.log"; }

  // The messages of the log's lines, timestamps cut off.
  std::vector<std::string> logMessages() const {
    std::ifstream file(logPath(), std::ios::binary);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(file, line)) messages.push_back(line.size() > 26 ? line.substr(26) : "");
    return messages;
  }

  bool logHas(const std::string& message) const {
    auto messages = logMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  // The messages after the first one equal to `from`.
  std::vector<std::string> logMessagesFrom(const std::string& from) const {
    auto messages = logMessages();
    auto start = std::find(messages.begin(), messages.end(), from);
    return {start, messages.end()};
  }

  static std::vector<json> journalOf(const std::string& call) {
    std::vector<json> entries;
    for (const auto& entry : sim::journal()) {
      if (entry.value("call", "") == call) entries.push_back(entry);
    }
    return entries;
  }

  static void setFocus(sim::FocusBehaviour behaviour) {
    sim::FocusedApp app;
    app.behaviour = behaviour;
    sim::setFocusedApp(app);
  }

  TempHome home;
};

}  // namespace host::test_support
