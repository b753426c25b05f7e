// The application services on X11 that need no X server: the conversions
// between X11's geometry and the platform's, and the rule that tells the
// frontmost application from a window manager's answers.

#include "platform/linux/x11/x11_geometry.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <map>
#include <optional>
#include <vector>

#include "platform/application.h"
#include "platform/linux/x11/x11_frontmost.h"
#include "platform/main_loop.h"

namespace {

using platform::Rect;
using platform::x11::TopLeftRect;

// Exact comparison suits these cases: whole numbers of this size have exact doubles, and so do
// their sums and differences. EXPECT rather than ASSERT lets one run report all the fields that
// differ.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
}

// The expected y is 900 minus the area's bottom edge: with panels on top and bottom, 900 - (25 +
// 845) = 30. The last four rows fall back to the whole screen, for instance because 25 + 900 = 925
// lies past the bottom edge.
TEST(X11Geometry, VisibleFrameIsTheWorkAreaFromTheBottomLeft) {
  struct Case {
    const char* name;
    std::optional<TopLeftRect> workArea;
    Rect expected;
  };
  // On a 1440 by 900 screen.
  const Case cases[] = {
      {"no panels", TopLeftRect{0, 0, 1440, 900}, {0, 0, 1440, 900}},
      {"menu bar on top", TopLeftRect{0, 25, 1440, 875}, {0, 0, 1440, 875}},
      {"panel at the bottom", TopLeftRect{0, 0, 1440, 870}, {0, 30, 1440, 870}},
      {"panels on top and bottom", TopLeftRect{0, 25, 1440, 845}, {0, 30, 1440, 845}},
      {"dock on the left", TopLeftRect{64, 0, 1376, 900}, {64, 0, 1376, 900}},
      {"no work area", std::nullopt, {0, 0, 1440, 900}},
      {"empty work area", TopLeftRect{0, 0, 0, 0}, {0, 0, 1440, 900}},
      {"work area past the bottom", TopLeftRect{0, 25, 1440, 900}, {0, 0, 1440, 900}},
      {"work area left of the screen", TopLeftRect{-10, 0, 100, 100}, {0, 0, 1440, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRect(platform::x11::visibleFrame(c.workArea, 1440, 900), c.expected);
  }
}

// Index 2 is the first one past a list of two desktops, so it checks the boundary of the fallback
// to desktop 0. Three values divide into zero whole areas and give nothing, as the empty list
// does.
TEST(X11Geometry, WorkAreaOfTheCurrentDesktop) {
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
    std::optional<uint32_t> desktop;
    std::optional<TopLeftRect> expected;
  };
  const std::vector<uint32_t> twoDesktops{0, 25, 1440, 875, 0, 0, 1440, 900};
  const Case cases[] = {
      {"first desktop", twoDesktops, 0, TopLeftRect{0, 25, 1440, 875}},
      {"second desktop", twoDesktops, 1, TopLeftRect{0, 0, 1440, 900}},
      {"desktop unknown", twoDesktops, std::nullopt, TopLeftRect{0, 25, 1440, 875}},
      {"desktop past the list", twoDesktops, 2, TopLeftRect{0, 25, 1440, 875}},
      {"no whole rectangle", {0, 25, 1440}, 0, std::nullopt},
      {"empty", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::x11::workAreaOf(c.values, c.desktop), c.expected);
  }
}

// In the fractions row the top is 900 - (20.6 + 2.4) = 877, and a width of 2.5 rounds away from
// zero to 3. In the last row the top comes to 1000897 before it is clamped to 32767, while the
// height of 3 stays as it is.
TEST(X11Geometry, WindowPlacementFromTheTopLeft) {
  struct Case {
    const char* name;
    Rect contentRect;
    TopLeftRect expected;
  };
  // On a screen 900 high.
  const Case cases[] = {
      {"temporary window", {1429, 33, 3, 3}, {1429, 864, 3, 3}},
      {"bottom-left corner", {0, 0, 10, 10}, {0, 890, 10, 10}},
      {"top-left corner", {0, 890, 10, 10}, {0, 0, 10, 10}},
      {"fractions round to the nearest pixel", {10.4, 20.6, 2.5, 2.4}, {10, 877, 3, 2}},
      {"no size", {5, 5, 0, 0}, {5, 895, 1, 1}},
      {"beyond X11's coordinates", {1e6, -1e6, 1e6, 3}, {32767, 32767, 65535, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::x11::placementOf(c.contentRect, 900), c.expected);
  }
}

// Half of an eight-bit channel is 127.5, which rounds to 0x80; half of a five-bit one is 15.5,
// which rounds to 16. Red and blue have the same level here, so swapping their masks in the last
// row leaves the pixel at 0x800080.
TEST(X11Geometry, PurpleOnTrueColourVisuals) {
  struct Case {
    const char* name;
    platform::x11::ChannelMasks masks;
    uint32_t expected;
  };
  const Case cases[] = {
      {"24 bits", {0xff0000, 0x00ff00, 0x0000ff}, 0x800080},
      {"16 bits", {0xf800, 0x07e0, 0x001f}, 0x8010},
      {"15 bits", {0x7c00, 0x03e0, 0x001f}, 0x4010},
      {"blue first", {0x0000ff, 0x00ff00, 0xff0000}, 0x800080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::x11::pixelOf(c.masks, 0.5, 0.0, 0.5), c.expected);
  }
}

// The frontmost rule over a window manager whose answers the test gives.
TEST(X11Frontmost, FollowsTheActiveWindowAcrossClearedMoments) {
  // kNoPid stays out of the map below, so asking for its process gives nothing.
  constexpr xcb_window_t kBrowser = 10, kEditor = 20, kNoPid = 30;
  std::map<xcb_window_t, pid_t> pids{{kBrowser, 1001}, {kEditor, 1002}};
  xcb_window_t active = XCB_NONE;
  // Both reads answer before they return, so refresh() has finished its whole chain, observers
  // included, when it comes back and no main loop is needed. They capture the locals by reference,
  // so changing `active` or `pids` changes the next answer.
  platform::x11::FrontmostTracker tracker({
      .activeWindow = [&](auto answer) { answer(active); },
      .processOf =
          [&](xcb_window_t window, auto answer) {
            auto found = pids.find(window);
            answer(found == pids.end() ? std::nullopt : std::optional<pid_t>(found->second));
          },
  });
  // Declared before the registration, so it is destroyed after it and the handler never writes to
  // a dead vector.
  std::vector<std::optional<pid_t>> told;
  platform::Registration observing = platform::x11::observeFrontmostChanges(
      [&](std::optional<pid_t> pid) { told.push_back(pid); });

  struct Step {
    const char* name;
    xcb_window_t active;
    std::optional<pid_t> expected;
    bool toldAChange;
    // Differs only in the row where the editor's window id passes to another process.
    pid_t editorPid = 1002;
  };
  // The order matters: one tracker runs through all the rows, and each expectation builds on the
  // process the earlier rows left in front. A cleared row therefore expects the previous row's
  // process and no call.
  const Step steps[] = {
      {"nothing active yet", XCB_NONE, std::nullopt, false},
      {"browser activated", kBrowser, 1001, true},
      {"cleared between two activations", XCB_NONE, 1001, false},
      {"editor activated", kEditor, 1002, true},
      {"editor again", kEditor, 1002, false},
      {"cleared again", XCB_NONE, 1002, false},
      {"the editor's id given to another application's window", kEditor, 1003, true, 1003},
      {"a window that does not tell its process", kNoPid, std::nullopt, true},
      {"cleared after it", XCB_NONE, std::nullopt, false},
      {"browser again", kBrowser, 1001, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Emptied for each step, so the size below counts this step's calls alone.
    told.clear();
    // Set before refresh(), which looks the process up while it runs.
    pids[kEditor] = step.editorPid;
    active = step.active;
    tracker.refresh();
    EXPECT_EQ(tracker.pid(), step.expected);
    // An exact count, so a change reported twice fails just as a missing one does.
    EXPECT_EQ(told.size(), step.toldAChange ? 1u : 0u);
  }
}

}  // namespace
