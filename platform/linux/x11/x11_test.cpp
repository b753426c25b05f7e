// The application services on X11 against a real X server with a window
// manager, through a connection of the test's own that acts as the user and
// their other applications (run it under scripts/x11-session). The
// conversions and the frontmost rule, which need no server, are
// x11_geometry_test.cpp's.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/application.h"
#include "platform/linux/test_support/x11_test_display.h"
#include "platform/linux/x11/x11_frontmost.h"
#include "platform/linux/x11/x11_geometry.h"
#include "platform/linux/x11/x11_window.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "testing/bounds.h"
#include "testing/programs.h"

namespace {

using platform::Rect;
using platform::x11::TopLeftRect;
using platform::x11::testing::TestDisplay;
using testing_support::eventually;

// The focus window as platform::showFocusWindow shows it, for the test to
// drop when it likes; nothing without a connection.
std::unique_ptr<platform::x11::X11Window> showWindow(Rect contentRect) {
  std::shared_ptr<platform::x11::Connection> connection = platform::x11::Connection::current();
  if (!connection) return nullptr;
  auto window = std::make_unique<platform::x11::X11Window>(std::move(connection), contentRect);
  window->show();
  return window;
}

std::optional<std::string> programOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= directories.size();) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A display number of this test's own, on the abstract socket name X11
// clients try first: one whose server takes connections and never says a
// word (what a stopped server looks like to a client), or one where nobody
// takes them.
class FakeDisplay {
 public:
  enum Kind { silentServer, noServer };

  explicit FakeDisplay(Kind kind) {
    // Numbers far above those of real sessions; the first one free is ours.
    for (int number = 4900; number < 5000 && number_ < 0; ++number) {
      platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                 "/tmp/.X11-unix/X%d", number);
      auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
      if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) {
        continue;
      }
      // A bound socket that does not listen refuses every connection.
      if (kind == silentServer && ::listen(socket.get(), 8) != 0) continue;
      socket_ = std::move(socket);
      number_ = number;
    }
  }
  bool ok() const { return number_ >= 0; }
  std::string display() const {
    char text[16];
    std::snprintf(text, sizeof text, ":%d", number_);
    return text;
  }

 private:
  platform::UniqueFd socket_;
  int number_ = -1;
};

// Sets DISPLAY (or unsets it) until dropped.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::optional<std::string>& display) {
    if (const char* saved = getenv("DISPLAY")) saved_ = saved;
    set(display);
  }
  ~ScopedDisplay() { set(saved_); }
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  static void set(const std::optional<std::string>& display) {
    if (display) {
      setenv("DISPLAY", display->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  std::optional<std::string> saved_;
};

// A rectangle's fields, for comparing two rectangles at once.
std::tuple<double, double, double, double> fieldsOf(const Rect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "needs an X display with a window manager: run under scripts/x11-session";
    }
    user_ = std::make_unique<TestDisplay>();
    ASSERT_TRUE(user_->ok());
  }

  TestDisplay& user() { return *user_; }

  // A window of another application, shown and active.
  xcb_window_t activeWindowOf(std::optional<uint32_t> pid) {
    xcb_window_t window = user().makeWindow(pid);
    user().map(window);
    user().activate(window);
    EXPECT_TRUE(eventually([&] { return user().activeWindow() == window; }));
    return window;
  }

 private:
  std::unique_ptr<TestDisplay> user_;
};

TEST_F(X11Session, FrontmostApplicationFollowsActivation) {
  xcb_window_t browser = activeWindowOf(4001);
  xcb_window_t editor = activeWindowOf(4002);
  xcb_window_t withoutPid = activeWindowOf(std::nullopt);

  struct Step {
    const char* name;
    std::function<void()> act;
    std::optional<pid_t> expected;
  };
  const Step steps[] = {
      {"browser activated", [&] { user().activate(browser); }, 4001},
      {"editor activated", [&] { user().activate(editor); }, 4002},
      {"cleared between two activations", [&] { user().clearActiveWindow(); }, 4002},
      {"a window that does not tell its process", [&] { user().activate(withoutPid); },
       std::nullopt},
      {"browser activated again", [&] { user().activate(browser); }, 4001},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == step.expected; }));
  }
  // A moment without an active window is already over for the caller that
  // asks after it: nothing to wait for.
  user().clearActiveWindow();
  EXPECT_EQ(platform::frontmostApplicationPid(), 4001);
}

TEST_F(X11Session, ChangesOfTheFrontmostApplicationReachTheMainLoop) {
  xcb_window_t browser = activeWindowOf(4101);
  ASSERT_TRUE(eventually([] { return platform::frontmostApplicationPid() == 4101; }));
  xcb_window_t editor = user().makeWindow(4102);
  user().map(editor);

  std::optional<pid_t> told;
  platform::Registration observing =
      platform::x11::observeFrontmostChanges([&](std::optional<pid_t> pid) {
        told = pid;
        if (pid == 4102) platform::stopMainLoop();
      });
  platform::Registration giveUp = platform::addTimer(10, 0, [] { platform::stopMainLoop(); });
  user().activate(editor);
  platform::runMainLoop();
  EXPECT_EQ(told, 4102);
  user().activate(browser);
}

TEST_F(X11Session, MainScreenIsTheWorkAreaLeftByPanels) {
  struct Case {
    const char* name;
    uint32_t top, bottom;
    Rect expected;
  };
  const double width = user().width(), height = user().height();
  const Case cases[] = {
      {"no panel", 0, 0, {0, 0, width, height}},
      {"panel on top", 25, 0, {0, 0, width, height - 25}},
      {"panel at the bottom", 0, 30, {0, 30, width, height - 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<xcb_window_t> panel;
    if (c.top + c.bottom > 0) panel = user().makePanel(c.top, c.bottom);
    auto frameIsExpected = [&] {
      auto frame = platform::mainScreenVisibleFrame();
      return frame && frame->x == c.expected.x && frame->y == c.expected.y &&
             frame->width == c.expected.width && frame->height == c.expected.height;
    };
    EXPECT_TRUE(eventually(frameIsExpected));
    if (panel) user().destroy(*panel);
  }
}

// The temporary window as the input-source switch shows it, 11 points left
// of the right edge and 8 above the bottom of the visible frame.
TEST_F(X11Session, WindowShowsWhereAskedBorderlessAboveAndFocused) {
  xcb_window_t other = activeWindowOf(4201);
  std::optional<Rect> frame = platform::mainScreenVisibleFrame();
  ASSERT_TRUE(frame);
  Rect contentRect{frame->maxX() - 3 - 8, frame->minY() + 8, 3, 3};
  auto window = showWindow(contentRect);
  ASSERT_TRUE(window);

  std::optional<xcb_window_t> shown;
  ASSERT_TRUE(eventually([&] { return (shown = user().activeWindowOf(getpid())).has_value(); }));
  EXPECT_EQ(user().focus(), *shown);
  // X11 counts from the top: the window's top edge is 8 + 3 pixels above
  // the visible frame's bottom.
  TopLeftRect expectedPlace{static_cast<int32_t>(frame->maxX()) - 11,
                            static_cast<int32_t>(user().height() - frame->minY()) - 8 - 3, 3, 3};
  EXPECT_TRUE(eventually([&] { return user().placeOnScreen(*shown) == expectedPlace; }))
      << "at " << user().placeOnScreen(*shown).x << "," << user().placeOnScreen(*shown).y;
  EXPECT_EQ(user().cardinals(*shown, "_NET_FRAME_EXTENTS"), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(user().pixelAt(*shown, 1, 1), 0x800080u);
  auto states = user().cardinals(*shown, "_NET_WM_STATE");
  EXPECT_NE(std::find(states.begin(), states.end(), user().atom("_NET_WM_STATE_ABOVE")),
            states.end());

  // Another application activated stays below it.
  user().activate(other);
  ASSERT_TRUE(eventually([&] { return user().activeWindow() == other; }));
  auto stacking = user().cardinals(user().root(), "_NET_CLIENT_LIST_STACKING");
  auto shownAt = std::find(stacking.begin(), stacking.end(), *shown);
  auto otherAt = std::find(stacking.begin(), stacking.end(), other);
  ASSERT_NE(shownAt, stacking.end());
  EXPECT_GT(shownAt, otherAt);

  xcb_window_t id = *shown;
  window.reset();
  EXPECT_TRUE(eventually([&] { return !user().exists(id); }));
}

TEST_F(X11Session, ServerClosingTheConnectionIsSurvived) {
  auto window = showWindow({100, 100, 3, 3});
  ASSERT_TRUE(window);
  std::optional<xcb_window_t> shown;
  ASSERT_TRUE(eventually([&] { return (shown = user().activeWindowOf(getpid())).has_value(); }));
  user().disconnectOwnerOf(*shown);
  EXPECT_TRUE(eventually([&] { return !user().exists(*shown); }));

  activeWindowOf(4301);
  EXPECT_TRUE(eventually([] { return platform::frontmostApplicationPid() == 4301; }));
  EXPECT_TRUE(platform::mainScreenVisibleFrame());
  // The window went with the old connection; dropping it is harmless.
  window.reset();
}

// The temporary window's whole life, in this test program run again as a
// child, because its end ends the process. It ends when its standard input
// does, the way its timer would end it.
TEST(X11Child, ShowsTheTemporaryWindowAndTerminates) {
  if (getenv("X11_TEMPORARY_WINDOW_CHILD") == nullptr) {
    GTEST_SKIP() << "run by X11Session.TemporaryWindowEndsWithTheProcess";
  }
  platform::Registration input =
      platform::addReadSource(STDIN_FILENO, [] { platform::x11::closeShownWindowsAndExit(); });
  platform::showFocusWindow(
      [](const Rect& frame) {
        return Rect{frame.maxX() - 11, frame.minY() + 8, 3, 3};
      },
      3600);
  FAIL() << "showFocusWindow() returned";
}

TEST_F(X11Session, TemporaryWindowEndsWithTheProcess) {
  xcb_window_t before = activeWindowOf(4401);
  setenv("X11_TEMPORARY_WINDOW_CHILD", "1", 1);
  testing_support::Child child(*platform::executablePath(),
                               {"--gtest_filter=X11Child.ShowsTheTemporaryWindowAndTerminates"});
  unsetenv("X11_TEMPORARY_WINDOW_CHILD");

  std::optional<xcb_window_t> shown;
  EXPECT_TRUE(eventually([&] { return (shown = user().activeWindowOf(child.pid())).has_value(); }));
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  if (shown) {
    EXPECT_FALSE(user().exists(*shown));
  }
  EXPECT_TRUE(eventually([&] { return user().activeWindow() == before; }));
}

// With the server stopped each call comes back after a bounded wait, with
// what is known without it; once it runs again, so do its answers. The
// server is this test's own, its process id in X11_STOPPED_SERVER_CHILD.
TEST(X11Child, AnswersWhileTheServerIsStopped) {
  const char* server = getenv("X11_STOPPED_SERVER_CHILD");
  if (server == nullptr) GTEST_SKIP() << "run by X11StoppedServer.CostsBoundedWaits";
  pid_t serverPid = static_cast<pid_t>(std::atol(server));
  TestDisplay user;
  ASSERT_TRUE(user.ok());
  const double width = user.width(), height = user.height();
  // A panel of 30 pixels at the bottom, as a window manager would say.
  user.setCardinals(user.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL,
                    {0, 0, user.width(), user.height() - 30});
  user.sync();
  const Rect workArea{0, 30, width, height - 30};
  auto before = platform::mainScreenVisibleFrame();
  ASSERT_TRUE(before);
  EXPECT_EQ(fieldsOf(*before), fieldsOf(workArea));

  ASSERT_EQ(::kill(serverPid, SIGSTOP), 0);
  std::optional<pid_t> frontmost;
  std::optional<Rect> during;
  // A stopped server costs one reply time-out in all, not one a call.
  auto took = testing_support::timeOf([&] {
    frontmost = platform::frontmostApplicationPid();
    during = platform::mainScreenVisibleFrame();
    auto window = showWindow({10, 10, 3, 3});
  });
  ASSERT_EQ(::kill(serverPid, SIGCONT), 0);
  EXPECT_LE(took, platform::x11::kReplyTimeout + testing_support::kBoundSlack);

  EXPECT_FALSE(frontmost);
  ASSERT_TRUE(during);
  EXPECT_EQ(fieldsOf(*during), fieldsOf({0, 0, width, height}));
  EXPECT_TRUE(eventually([&] {
    auto after = platform::mainScreenVisibleFrame();
    return after && after->y == workArea.y && after->height == workArea.height;
  }));
}

TEST(X11StoppedServer, CostsBoundedWaits) {
  std::optional<std::string> xvfb = programOnPath("Xvfb");
  if (!xvfb) SKIP_FOR_MISSING_TOOL("Xvfb");
  // A server of this test's own, to stop: it writes its display number once
  // it takes clients.
  testing_support::Child server(*xvfb, {"-displayfd", "1", "-nolisten", "tcp"});
  std::string number = ":";
  for (auto digit = server.read(1); digit && *digit != "\n"; digit = server.read(1)) {
    number += *digit;
  }
  ASSERT_GT(number.size(), 1u);

  testing_support::RunResult result;
  {
    ScopedDisplay display(number);
    setenv("X11_STOPPED_SERVER_CHILD", std::to_string(server.pid()).c_str(), 1);
    result = testing_support::run(*platform::executablePath(),
                                  {"--gtest_filter=X11Child.AnswersWhileTheServerIsStopped"});
    unsetenv("X11_STOPPED_SERVER_CHILD");
  }
  // Whatever became of the child, the server ends normally.
  ::kill(server.pid(), SIGCONT);
  ::kill(server.pid(), SIGTERM);
  server.wait();

  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
}

// Without a display (none named, or one that does not answer) there is no
// main screen and no frontmost application, and the focus window shows
// nothing: the call comes back instead of ending the process.
TEST(X11Child, NothingWithoutADisplay) {
  if (getenv("X11_NO_DISPLAY_CHILD") == nullptr) {
    GTEST_SKIP() << "run by X11NoDisplay.HasNoScreenNoFrontmostAndNoWindow";
  }
  EXPECT_FALSE(platform::mainScreenVisibleFrame());
  EXPECT_FALSE(platform::frontmostApplicationPid());
  platform::showFocusWindow([](const Rect&) { return Rect{100, 100, 3, 3}; }, 3600);
  EXPECT_FALSE(platform::frontmostApplicationPid());
}

TEST(X11NoDisplay, HasNoScreenNoFrontmostAndNoWindow) {
  FakeDisplay silent(FakeDisplay::silentServer), refusing(FakeDisplay::noServer);
  ASSERT_TRUE(silent.ok());
  ASSERT_TRUE(refusing.ok());
  struct Case {
    const char* name;
    std::optional<std::string> display;
  };
  const Case cases[] = {
      {"DISPLAY unset", std::nullopt},
      {"DISPLAY empty", ""},
      {"no server at that display", refusing.display()},
      {"a server that never answers", silent.display()},
  };
  setenv("X11_NO_DISPLAY_CHILD", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDisplay display(c.display);
    auto result = testing_support::run(*platform::executablePath(),
                                       {"--gtest_filter=X11Child.NothingWithoutADisplay"});
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
  }
  unsetenv("X11_NO_DISPLAY_CHILD");
}

}  // namespace
