// Times the window in front as the browser host asks for it on each change
// (platform::frontmostApplicationPid()), asked once (the desktop asked each
// time) and while the process observes the desktop (answered from what the
// desktop pushed), and how soon a focus change is known while observed.
//
// Runs inside a desktop session with a compositor that knows its windows
// (scripts/im-session sway), with two GTK windows of its own; the focus moves
// between them by the compositor's command (swaymsg focus), as a user's key
// binding moves it (swaymsg "[pid=N] focus"). Usage: front_window_bench [<rounds>]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/test_window.h"
#include "testing/programs.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::linux_backend::test_support::showWindow;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<double> timeQueries(int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    (void)platform::frontmostApplicationPid();
    times.push_back(microsecondsSince(start));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* socket = std::getenv("SWAYSOCK");
  if (socket == nullptr) {
    std::fprintf(stderr, "runs inside scripts/im-session sway\n");
    return 2;
  }
  auto first = showWindow("wayland", "zorvel bench");
  if (!testing_support::eventually(
          [&] { return platform::frontmostApplicationPid() == first->pid(); },
          std::chrono::seconds(20))) {
    std::fprintf(stderr, "the first window never came in front\n");
    return 1;
  }
  auto second = showWindow("x11", "zorvel bench");
  if (!testing_support::eventually(
          [&] { return platform::frontmostApplicationPid() == second->pid(); },
          std::chrono::seconds(20))) {
    std::fprintf(stderr, "the second window never came in front\n");
    return 1;
  }
  std::vector<double> once = timeQueries(rounds);
  platform::Registration observing = platform::linux_backend::observeSession([](auto) {});
  (void)platform::frontmostApplicationPid();
  std::vector<double> watched = timeQueries(rounds);
  std::printf(
      "the window in front, %d questions each, medians: asked once %.1f us, "
      "while observed %.1f us\n",
      rounds, median(once), median(watched));

  // A focus change made by the compositor's command, and the first
  // question after which the answer names the window now in front.
  std::vector<double> known;
  for (int i = 0; i < 50; ++i) {
    pid_t target = i % 2 == 0 ? first->pid() : second->pid();
    auto start = Clock::now();
    testing_support::run("/usr/bin/swaymsg",
                         {"-s", socket, i % 2 == 0 ? "focus left" : "focus right"});
    while (platform::frontmostApplicationPid() != target) {
      if (microsecondsSince(start) > 2e6) break;
    }
    known.push_back(microsecondsSince(start) / 1000.0);
  }
  std::printf(
      "a focus change (swaymsg focus, its process included) known while observed after: "
      "median %.2f ms, slowest %.2f ms over %zu changes\n",
      median(known), *std::max_element(known.begin(), known.end()), known.size());
  return 0;
}
