// The window in front on sway, inside scripts/im-session sway or
// sway_fcitx5: a native Wayland window's process and an Xwayland window's
// are named as in front, asked once (the tree read) and while the process
// observes the desktop (the window and workspace events keep the answer); a
// stopped compositor holds nobody past the call bound, and a restarted one
// is found again. The focused node of a tree, by the shapes sway gives.

#include "platform/linux/sway/sway_front_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/linux/test_support/front_window_test_support.h"
#include "platform/linux/test_support/test_window.h"
#include "testing/bounds.h"
#include "testing/programs.h"

namespace {

using nlohmann::json;
using platform::linux_backend::sway::focusedPidOfTree;
using platform::linux_backend::test_support::expectFrontFollowsTwoWindows;
using platform::linux_backend::test_support::sessionPid;
using platform::linux_backend::test_support::showWindow;
using testing_support::eventually;
using testing_support::programPath;
using testing_support::run;

bool inSwaySession() {
  const char* compositor = std::getenv("IM_SESSION_COMPOSITOR");
  return compositor != nullptr && std::string(compositor) == "sway";
}

// What a user does at sway: a command over its IPC, as a key binding runs it.
bool swaymsg(const std::string& command) {
  return run("/usr/bin/swaymsg", {"-s", std::getenv("SWAYSOCK"), command}).exitStatus == 0;
}

bool nothingInFront() { return !platform::frontmostApplicationPid(); }

TEST(SwayTree, TheFocusedNodesPid) {
  auto window = [](int pid, bool focused, const char* type = "con") {
    return json{{"type", type}, {"pid", pid}, {"focused", focused}, {"nodes", json::array()}};
  };
  auto workspace = [](bool focused, json nodes, json floating = json::array()) {
    return json{{"type", "workspace"},
                {"focused", focused},
                {"nodes", std::move(nodes)},
                {"floating_nodes", std::move(floating)}};
  };
  auto tree = [](json workspaces) {
    return json{
        {"type", "root"},
        {"focused", false},
        {"nodes", json::array({json{
                      {"type", "output"}, {"focused", false}, {"nodes", std::move(workspaces)}}})}};
  };
  struct Case {
    const char* name;
    json tree;
    std::optional<pid_t> pid;
  } cases[] = {
      {"a tiled window", tree({workspace(false, {window(11, false), window(12, true)})}), 12},
      {"a floating window",
       tree({workspace(false, {window(11, false)}, {window(13, true, "floating_con")})}), 13},
      {"on another workspace",
       tree({workspace(false, {window(11, false)}), workspace(false, {window(14, true)})}), 14},
      {"an empty workspace",
       tree({workspace(false, {window(11, false)}), workspace(true, json::array())}), 0},
      {"a split container",
       tree({workspace(
           false, {json{{"type", "con"}, {"focused", true}, {"nodes", {window(11, false)}}}})}),
       0},
      {"nothing focused", tree({workspace(false, {window(11, false)})}), 0},
      {"not a tree", json::array(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(focusedPidOfTree(c.tree), c.pid) << c.name;
}

class SwayFrontWindow : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!inSwaySession()) GTEST_SKIP() << "runs inside scripts/im-session sway";
  }
};

TEST_P(SwayFrontWindow, TheFocusedWindowsProcessIsInFront) {
  ASSERT_TRUE(eventually(nothingInFront)) << "no window yet";
  auto window = showWindow(GetParam());
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == window->pid(); },
                         std::chrono::seconds(20)));
  window.reset();
  EXPECT_TRUE(eventually(nothingInFront, std::chrono::seconds(20)));
}

// Observed, the answer comes from the events: each focused window, the
// focus back on the first when the second goes, and none on an empty
// workspace, which sway tells by a workspace event alone.
TEST_P(SwayFrontWindow, WhileObservedSwayPushesEachFocusChange) {
  platform::Registration observing = platform::linux_backend::observeSession([](auto) {});
  EXPECT_TRUE(eventually(nothingInFront));
  auto first = expectFrontFollowsTwoWindows(GetParam());
  ASSERT_TRUE(swaymsg("workspace 2"));
  EXPECT_TRUE(eventually(nothingInFront));
  ASSERT_TRUE(swaymsg("workspace 1"));
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == first->pid(); }));
}

INSTANTIATE_TEST_SUITE_P(WaylandAndXwayland, SwayFrontWindow, ::testing::Values("wayland", "x11"));

// A stopped compositor keeps its socket and takes connections into its
// backlog, and answers nothing: the question costs at most the call bound,
// and the next ones, within the quiet time after it, nothing.
TEST(SwayFrontWindowBound, AStoppedCompositorHoldsTheQuestionNoLongerThanTheBound) {
  if (!inSwaySession()) GTEST_SKIP() << "runs inside scripts/im-session sway";
  auto window = showWindow("wayland");
  ASSERT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == window->pid(); },
                         std::chrono::seconds(20)));
  pid_t sway = sessionPid("sway");
  ASSERT_GT(sway, 0);
  ASSERT_EQ(kill(sway, SIGSTOP), 0);
  std::optional<pid_t> answer;
  auto first = testing_support::timeOf([&] { answer = platform::frontmostApplicationPid(); });
  auto next = testing_support::timeOf([&] { platform::frontmostApplicationPid(); });
  kill(sway, SIGCONT);
  EXPECT_LE(first, std::chrono::milliseconds(platform::linux_backend::dbus::kCallTimeoutMs) +
                       testing_support::kBoundSlack);
  EXPECT_LE(next,
            std::chrono::milliseconds(platform::linux_backend::dbus::kUnansweredCallTimeoutMs) +
                testing_support::kBoundSlack);
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == window->pid(); }))
      << "answered again once it goes on";
}

// "$IM_SESSION" stop and start: sway ends and starts again at the same
// socket; the connections of the process before it are found closed and
// made anew. Its Xwayland may come back on another display than the
// session's DISPLAY: the restarts run in a session of their own.
TEST(SwayFrontWindowRestart, ARestartedCompositorIsAskedAgain) {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  if (framework == nullptr || std::string(framework) != "sway")
    GTEST_SKIP() << "runs inside scripts/im-session sway";
  platform::Registration observing = platform::linux_backend::observeSession([](auto) {});
  EXPECT_TRUE(eventually(nothingInFront));
  ASSERT_EQ(run(std::getenv("IM_SESSION"), {"stop"}, "", std::chrono::seconds(90)).exitStatus, 0);
  EXPECT_TRUE(nothingInFront());
  ASSERT_EQ(run(std::getenv("IM_SESSION"), {"start"}, "", std::chrono::seconds(90)).exitStatus, 0);
  auto window = showWindow("wayland");
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == window->pid(); },
                         std::chrono::seconds(20)));
}

}  // namespace
