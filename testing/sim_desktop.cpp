/*
 * Turns each call into one run of the sim-desktop driver and reads any answer back from its
 * standard output. Calls go through drive(), which builds on desktop(); state() and journal()
 * parse what it prints, and the queries filter that. Nothing is cached here, so two queries in a
 * row are two runs and may see different desktops.
 */
#include "testing/sim_desktop.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/sim/desktop_state.h"
#include "testing/programs.h"

namespace testing_support::sim {

namespace {

using nlohmann::json;

// Runs the driver; a command it refuses fails the test that made it, except
// where the caller expects a refusal.
RunResult drive(const std::vector<std::string>& args, bool mayFail = false) {
  RunResult result = desktop(args);
  if (!mayFail) {
    EXPECT_EQ(result.exitStatus, 0) << "sim-desktop " << args.front() << ": " << result.err;
  }
  return result;
}

json state() {
  // With exceptions off, unparsable output gives a discarded value, which is no object. The test
  // is then marked failed but goes on with an empty object, so currentId() gives "" and sources()
  // an empty list.
  json parsed = json::parse(drive({"state"}).out, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << "sim-desktop state printed no JSON object";
  return parsed.is_object() ? parsed : json::object();
}

// Seventeen significant digits bring any finite double back exactly when parsed: 0.1 is written as
// 0.10000000000000001, where std::to_string would cut it to six decimals.
std::string number(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

}  // namespace

void reset() { drive({"reset"}); }

// An index past the end means that no source is current: with two sources, 1 marks the second and
// 2 marks none. An empty list therefore always takes the --no-current path.
void setSources(const std::vector<SourceSpec>& sources, size_t currentIndex) {
  json list = json::array();
  for (size_t index = 0; index < sources.size(); ++index) {
    json object = platform::sim::sourceToJson(sources[index]);
    object["current"] = index == currentIndex;
    list.push_back(std::move(object));
  }
  if (currentIndex >= sources.size()) {
    drive({"sources", list.dump(), "--no-current"});
  } else {
    drive({"sources", list.dump()});
  }
}

std::vector<SourceSpec> sources() {
  std::vector<SourceSpec> result;
  // The driver prints them as the desktop keeps them.
  for (const json& object : state().value("sources", json::array())) {
    std::optional<SourceSpec> source = platform::sim::sourceFromJson(object);
    if (source) result.push_back(std::move(*source));
  }
  return result;
}

// A refusal is an answer here, returned as false without failing the test.
bool setEnabled(const std::string& id, bool enabled) {
  return drive({enabled ? "enable" : "disable", id}, true).exitStatus == 0;
}

bool selectAsUser(const std::string& id) { return drive({"select", id}, true).exitStatus == 0; }

std::string currentId() { return state().value("currentId", ""); }

// The table supplies the driver's word for the behaviour. The value or delay must directly follow
// that word, and only the behaviour that uses it sends one.
void setFocusedApp(const FocusedApp& app) {
  for (const auto& mode : platform::sim::kFocusBehaviours) {
    if (mode.behaviour != app.behaviour) continue;
    std::vector<std::string> args{"focus", mode.commandName};
    if (app.behaviour == FocusBehaviour::errorValue) args.push_back(std::to_string(app.errorValue));
    if (app.behaviour == FocusBehaviour::acceptAfterDelay)
      args.push_back(std::to_string(app.delayMs));
    args.insert(args.end(), {"--pid", std::to_string(app.pid)});
    drive(args);
  }
}

void setMissingFunction(const std::optional<std::string>& name) {
  drive({"missing-function", name.value_or("none")});
}

void setMainScreen(const std::optional<platform::Rect>& frame) {
  if (!frame) {
    drive({"screen", "off"});
    return;
  }
  drive(
      {"screen", number(frame->x), number(frame->y), number(frame->width), number(frame->height)});
}

void setFrontmost(const std::optional<pid_t>& pid) {
  drive({"front", pid ? std::to_string(*pid) : "none"});
}

void setActivation(Activation activation) {
  for (const auto& entry : platform::sim::kActivations)
    if (entry.activation == activation) drive({"activation", entry.name});
}

void stopService() { drive({"service", "stop"}); }
void continueService() { drive({"service", "continue"}); }

std::vector<json> journal() {
  std::vector<json> entries;
  // The journal is read as one JSON value per line; lines that do not parse are skipped without
  // failing the test.
  std::istringstream lines(drive({"journal"}).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<json> journalEntries(const std::string& call) {
  std::vector<json> entries;
  for (auto& entry : journal())
    if (entry.value("call", "") == call) entries.push_back(std::move(entry));
  return entries;
}

void clearJournal() { drive({"journal", "--clear"}); }

}  // namespace testing_support::sim
