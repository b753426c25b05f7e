#include "host/changes.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using std::chrono::milliseconds;

TEST(IsOwnSwitch, TellsTheHostsSwitchesFromTheUsers) {
  const WallClockTime requestedAt = wallClockNow();
  struct Case {
    std::optional<std::string> expected;
    std::string current;
    milliseconds elapsed;
    bool own;
  } cases[] = {
      {"en", "en", milliseconds(200), true},
      {"ko", "ko", milliseconds(0), true},
      {"ko", "ko", milliseconds(1499), true},
      {"ko", "ko", milliseconds(1500), false},
      {"ko", "ko", milliseconds(60'000), false},
      {"ko", "en", milliseconds(100), false},
      {"fr", "en", milliseconds(100), false},
      {std::nullopt, "en", milliseconds(100), false},
      {"en", "other", milliseconds(100), false},
      // A clock set back after the request still counts inside the window.
      {"ko", "ko", milliseconds(-5000), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOwnSwitch(c.expected, c.current, requestedAt, requestedAt + c.elapsed), c.own)
        << c.expected.value_or("(none)") << " -> " << c.current << " after " << c.elapsed.count()
        << " ms";
  }
}

TEST(IsOwnSwitch, NothingRequestedYetIsAlwaysTheUser) {
  EXPECT_FALSE(isOwnSwitch(std::nullopt, "ko", distantPast, wallClockNow()));
  EXPECT_FALSE(isOwnSwitch("ko", "ko", distantPast, wallClockNow()));
}

}  // namespace
}  // namespace host
