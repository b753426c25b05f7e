// Times what an editor and a browser pay on a real desktop, in one
// interleaved run: a forwarded `zorvel` query and a forwarded `zorvel <korean>`
// switch beside /bin/true, the framework's own command-line tool and, where
// one is given, a resident client of the framework; then queries alone,
// switches from rest, and how soon a user's switch reaches the browser as a
// "changed" message.
//
// First, what watching costs while nothing happens: a resident server and a
// browser host, each observing the framework (Fcitx5 without the project's
// addon has to be polled for that), beside the framework's daemon.
//
// Runs inside a desktop session (scripts/im-session) on a private home with
// its own resident server; the desktop is driven through the backend's
// desktop driver. Usage:
//   desktop_bench <zorvel> <morvanty-host> [<rounds>] [-- <query tool...> -- <switch tool...>
//                 [-- <resident switcher...>]]
// The tools are run as given, the switch tool with the Korean identifier
// appended (for IBus: `ibus engine` and `ibus engine`; for Fcitx5:
// `fcitx5-remote` and `fcitx5-remote -s`, with framework_client as the
// resident switcher of both; for GNOME, gdbus calls of the extension's
// methods and extension_client as the resident switcher).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/datagram_round_trips.h"
#include "bench/process_cpu_time.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall time of one invocation from spawn to exit, standard streams on
// /dev/null, in milliseconds.
double timeInvocation(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0].c_str());
    std::exit(1);
  }
  waitpid(pid, nullptr, 0);
  double elapsed = millisecondsSince(start);
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

// Milliseconds until a resident switcher answers that `id` is current; the
// switcher's "n" or silence counts in `failures`.
double timeResidentSwitch(testing_support::Child& switcher, const std::string& id, int& failures) {
  auto start = Clock::now();
  switcher.write(id + "\n");
  std::optional<std::string> answer = switcher.read(1, std::chrono::seconds(5));
  double elapsed = millisecondsSince(start);
  if (answer != "y") ++failures;
  return elapsed;
}

std::string frame(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string prefix(4, '\0');
  std::memcpy(prefix.data(), &length, 4);
  return prefix + body;
}

json readMessage(testing_support::Child& host) {
  auto prefix = host.read(4, std::chrono::seconds(2));
  if (!prefix) return json();
  uint32_t length = 0;
  std::memcpy(&length, prefix->data(), 4);
  auto body = host.read(length);
  return body ? json::parse(*body, nullptr, false) : json();
}

// The framework daemon of the session (scripts/im-session keeps its pid).
std::optional<pid_t> sessionDaemonPid() {
  const char* directory = std::getenv("IM_SESSION_DIR");
  if (directory == nullptr) return std::nullopt;
  std::ifstream file(std::string(directory) + "/daemon.pid");
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Percent of one core each process used over `seconds` of idle time.
std::vector<double> idleLoad(const std::vector<std::optional<pid_t>>& pids, double seconds) {
  auto cpu = [](const std::optional<pid_t>& pid) {
    return pid ? testing_support::processCpuSeconds(*pid).value_or(0.0) : 0.0;
  };
  std::vector<double> before;
  for (const auto& pid : pids) before.push_back(cpu(pid));
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double wall = millisecondsSince(start) / 1000.0;
  std::vector<double> load;
  for (size_t i = 0; i < pids.size(); ++i)
    load.push_back(100.0 * (cpu(pids[i]) - before[i]) / wall);
  return load;
}

void printIdleCost(const std::string& zorvel, const std::string& host) {
  constexpr double kWindowSeconds = 20;
  testing_support::TempHome home;
  std::optional<pid_t> daemon = sessionDaemonPid();
  double unobserved = idleLoad({daemon}, kWindowSeconds)[0];
  testing_support::Child server(zorvel, {"--serve"});
  testing_support::Child browserHost(host, {});
  browserHost.write(frame(json{{"cmd", "get"}, {"id", "ready"}}.dump()));
  readMessage(browserHost);
  // Both have settled into their main loops.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> observed =
      idleLoad({server.pid(), browserHost.pid(), daemon}, kWindowSeconds);
  std::printf(
      "idle for %.0f s, %% of one core: zorvel --serve %.2f, morvanty-host %.2f, "
      "the framework's daemon %.2f (%.2f while nobody observes)\n",
      kWindowSeconds, observed[0], observed[1], observed[2], unobserved);
}

// The resident server's own part of a query: datagram round trips from a
// client that stays running, a query against the reply to an unknown request
// (the same datagrams and loop, no desktop), in turns.
void printServerTimePerRequest(const std::string& homePath) {
  constexpr auto kRoundTime = std::chrono::milliseconds(200);
  const std::string server = homePath + "/.local/state/zorvel/sock";
  const std::string client = homePath + "/bench-client";
  std::vector<double> query, usage;
  for (int round = 0; round < 7; ++round) {
    query.push_back(
        testing_support::roundTripsPerSecond(client, server, R"({"current":true})", kRoundTime));
    usage.push_back(testing_support::roundTripsPerSecond(client, server, "x", kRoundTime));
  }
  double queryUs = 1e6 / median(query), usageUs = 1e6 / median(usage);
  std::printf(
      "the server's own time per request (round trips from a running client): query %.1f us, "
      "a reply with no desktop call %.1f us, so %.1f us for the desktop's part\n",
      queryUs, usageUs, queryUs - usageUs);
}

struct Row {
  std::string label;
  std::vector<double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <zorvel> <morvanty-host> [<rounds>] [-- <query tool> -- <switch tool> "
                 "[-- <resident switcher>]]\n",
                 argv[0]);
    return 2;
  }
  std::string zorvel = std::filesystem::absolute(argv[1]).string();
  std::string host = std::filesystem::absolute(argv[2]).string();
  int rounds = argc > 3 && std::strcmp(argv[3], "--") != 0 ? std::atoi(argv[3]) : 100;
  // A resident switcher stays running: each line on its input names a
  // source, and one byte answers once it is current ("y") or not ("n").
  std::vector<std::string> queryTool, switchTool, residentTool;
  std::vector<std::vector<std::string>*> toolSlots = {&queryTool, &switchTool, &residentTool};
  std::vector<std::string>* tool = nullptr;
  size_t toolsSeen = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      tool = toolsSeen < toolSlots.size() ? toolSlots[toolsSeen++] : nullptr;
    } else if (tool != nullptr) {
      tool->push_back(argv[i]);
    }
  }

  printIdleCost(zorvel, host);

  testing_support::TempHome home;
  auto driver = testing_support::makeDesktopDriver();
  const std::string korean = driver->koreanInputMethod();
  const std::string english = driver->englishLayout();

  // The first call starts the resident server; wait until it answers.
  timeInvocation({zorvel});
  if (!testing_support::eventually([&] {
        return std::filesystem::exists(home.path() + "/.local/state/zorvel/sock") &&
               testing_support::run(zorvel, {}).out == driver->currentId() + "\n";
      })) {
    std::fprintf(stderr, "the resident server did not answer\n");
    return 1;
  }

  std::vector<Row> rows = {{"/bin/true", {}},
                           {"zorvel (forwarded query)", {}},
                           {"zorvel " + korean + " (forwarded switch)", {}},
                           {"zorvel --version (no server, no desktop)", {}}};
  bool tools = !queryTool.empty() && !switchTool.empty();
  std::string queryLabel, switchLabel;
  if (tools) {
    for (const auto& word : queryTool) queryLabel += (queryLabel.empty() ? "" : " ") + word;
    for (const auto& word : switchTool) switchLabel += (switchLabel.empty() ? "" : " ") + word;
    switchLabel += " " + korean;
    rows.push_back({queryLabel + " (query)", {}});
    rows.push_back({switchLabel + " (switch)", {}});
  }
  std::vector<std::string> switchCommand = switchTool;
  switchCommand.push_back(korean);
  std::unique_ptr<testing_support::Child> resident;
  size_t residentRow = rows.size();
  if (!residentTool.empty()) {
    std::vector<std::string> arguments(residentTool.begin() + 1, residentTool.end());
    resident = std::make_unique<testing_support::Child>(residentTool.front(), arguments);
    rows.push_back({"a resident client's switch to " + korean, {}});
  }
  int residentFailures = 0;

  int notCurrentAfterSwitch = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round: whatever a switch of the
    // round before leaves running weighs on both alike.
    if (round % 2 == 0) rows[0].times.push_back(timeInvocation({"/bin/true"}));
    rows[1].times.push_back(timeInvocation({zorvel}));
    if (round % 2 == 1) rows[0].times.push_back(timeInvocation({"/bin/true"}));
    rows[3].times.push_back(timeInvocation({zorvel, "--version"}));
    driver->selectAsUser(english);
    rows[2].times.push_back(timeInvocation({zorvel, korean}));
    if (driver->currentId() != korean) ++notCurrentAfterSwitch;
    if (tools) {
      rows[4].times.push_back(timeInvocation(queryTool));
      driver->selectAsUser(english);
      rows[5].times.push_back(timeInvocation(switchCommand));
    }
    if (resident) {
      driver->selectAsUser(english);
      rows[residentRow].times.push_back(timeResidentSwitch(*resident, korean, residentFailures));
    }
  }

  double base = median(rows[0].times);
  std::printf("%d interleaved rounds, medians:\n", rounds);
  std::printf("| command | ms | x /bin/true |\n|---|---|---|\n");
  for (const auto& row : rows)
    std::printf("| %s | %.2f | %.2f |\n", row.label.c_str(), median(row.times),
                median(row.times) / base);
  std::printf("forwarded switches after which %s was not yet current: %d of %d\n", korean.c_str(),
              notCurrentAfterSwitch, rounds);
  if (resident) {
    // What a switch through zorvel costs over starting a process and the
    // desktop's own switch.
    double own = base + median(rows[residentRow].times);
    std::printf(
        "forwarded switch against /bin/true + a resident client's switch (%.2f ms): %.2f x; "
        "the resident client failed %d of %d\n",
        own, median(rows[2].times) / own, residentFailures, rounds);
  }

  // Queries alone: a switch leaves the desktop busy for a while after it
  // answers (the shell saves its recent sources, the engine changes), and
  // the queries above pay for that in waking the server.
  std::vector<double> trueAlone, queryAlone, versionAlone;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) trueAlone.push_back(timeInvocation({"/bin/true"}));
    queryAlone.push_back(timeInvocation({zorvel}));
    versionAlone.push_back(timeInvocation({zorvel, "--version"}));
    if (round % 2 == 1) trueAlone.push_back(timeInvocation({"/bin/true"}));
  }
  std::printf(
      "%d queries with no switch among them: /bin/true %.2f ms, zorvel --version %.2f ms "
      "(%.2f x), zorvel %.2f ms (%.2f x)\n",
      rounds, median(trueAlone), median(versionAlone), median(versionAlone) / median(trueAlone),
      median(queryAlone), median(queryAlone) / median(trueAlone));
  printServerTimePerRequest(home.path());

  // Starting a process right after a switch, while the desktop still works
  // on it: what a forwarded switch pays beyond the desktop's own switch.
  std::vector<double> trueAfterSwitch;
  for (int round = 0; round < rounds; ++round) {
    driver->selectAsUser(round % 2 == 0 ? korean : english);
    trueAfterSwitch.push_back(timeInvocation({"/bin/true"}));
  }
  std::printf("/bin/true right after a user's switch: %.2f ms\n", median(trueAfterSwitch));
  if (resident) {
    double own = median(trueAfterSwitch) + median(rows[residentRow].times);
    std::printf("forwarded switch against that + a resident client's switch (%.2f ms): %.2f x\n",
                own, median(rows[2].times) / own);
  }

  // Switches from rest, as a user makes them (a few a minute): each timed
  // command starts once the desktop has finished with the switch back to
  // English, so none of them waits for a core the desktop still uses.
  if (resident) {
    constexpr auto kSettle = std::chrono::milliseconds(100);
    auto fromRest = [&](const std::string& id) {
      driver->selectAsUser(id);
      std::this_thread::sleep_for(kSettle);
    };
    std::vector<double> trueAtRest, forwardedAtRest, residentAtRest;
    int restRounds = std::max(1, rounds / 2);
    int restFailures = 0;
    for (int round = 0; round < restRounds; ++round) {
      fromRest(english);
      trueAtRest.push_back(timeInvocation({"/bin/true"}));
      // Each switch goes first in every other round.
      for (int turn = 0; turn < 2; ++turn) {
        fromRest(english);
        if ((turn + round) % 2 == 0)
          forwardedAtRest.push_back(timeInvocation({zorvel, korean}));
        else
          residentAtRest.push_back(timeResidentSwitch(*resident, korean, restFailures));
      }
    }
    double own = median(trueAtRest) + median(residentAtRest);
    std::printf(
        "%d switches from rest, medians: /bin/true %.2f ms, a resident client's switch %.2f ms, "
        "zorvel %s %.2f ms: %.2f x /bin/true + the resident client's switch; the resident "
        "client failed %d\n",
        restRounds, median(trueAtRest), median(residentAtRest), korean.c_str(),
        median(forwardedAtRest), median(forwardedAtRest) / own, restFailures);
  }

  // A user's switch, as the browser hears of it.
  driver->selectAsUser(english);
  testing_support::Child browserHost(host, {});
  browserHost.write(frame(json{{"cmd", "get"}, {"id", "ready"}}.dump()));
  readMessage(browserHost);
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < 100; ++i) {
    bool toKorean = i % 2 == 0;
    auto start = Clock::now();
    driver->selectAsUser(toKorean ? korean : english);
    json message;
    do {
      message = readMessage(browserHost);
    } while (!message.is_null() && message.value("type", "") != "changed");
    if (message.is_null()) {
      ++missed;
      continue;
    }
    latencies.push_back(millisecondsSince(start));
  }
  std::printf(
      "\"changed\" after a user's switch: median %.2f ms, slowest %.2f ms over %zu switches",
      median(latencies),
      latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()),
      latencies.size());
  std::printf(missed > 0 ? ", %d missed\n" : "\n", missed);
  return 0;
}
