#pragma once
// What the programs promise about time is asserted like any other property:
// a call bounded by B must come back within B + kBoundSlack. The slack covers
// a loaded 2-core machine's scheduling (a build beside the tests, a browser),
// and stays well under the 1 s a client gives the resident server, so a
// wait that doubled its bound still fails.
//
// A test that cannot run for want of a tool skips on a developer's machine,
// where the tool may simply be missing, and fails in CI (CI=true), where
// scripts/install-deps installs every tool and a skip would hide a hole.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace testing_support {

inline constexpr std::chrono::milliseconds kBoundSlack{250};

// How long `work()` took.
template <typename Work>
std::chrono::milliseconds timeOf(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  std::forward<Work>(work)();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

inline bool inContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace testing_support

// Skips the test for a missing tool, or fails it under CI=true.
#define SKIP_FOR_MISSING_TOOL(what)                      \
  do {                                                   \
    if (::testing_support::inContinuousIntegration()) {  \
      GTEST_FAIL() << "missing under CI=true: " << what; \
    }                                                    \
    GTEST_SKIP() << "needs " << what;                    \
  } while (0)
