#pragma once
// What the tests of a compositor's keyboard layouts as the session's
// framework share (sway's, Plasma's; inside scripts/im-session sway or kwin,
// with the layouts us, kr, de, de(nodeadkeys), the first current): the
// sources listed, zorvel's switches and the user's.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/text_input_sources.h"
#include "testing/programs.h"

namespace platform::linux_backend::test_support {

// The layouts of the compositor's framework (`kind`) are the sources, and
// `zorvel --list` names them with their languages.
inline void expectTheUsersLayoutsAreTheSources(FrameworkKind kind) {
  using testing_support::programPath;
  ASSERT_NE(sessionFramework(), nullptr);
  ASSERT_EQ(sessionFramework()->kind(), kind);
  EXPECT_EQ(enabledIds(), (std::vector<std::string>{"us", "kr", "de", "de(nodeadkeys)"}));
  struct Case {
    std::string line;
  } cases[] = {{"* us\tEnglish (US)\ten"},
               {"  kr\tKorean\tko"},
               {"  de\tGerman\tde"},
               {"  de(nodeadkeys)\tGerman (no dead keys)\tde"}};
  auto listed = testing_support::run(programPath("zorvel"), {"--list"});
  for (const Case& c : cases)
    EXPECT_NE(listed.out.find(c.line + "\n"), std::string::npos) << listed.out;
}

// `zorvel ID` makes the layout current in the compositor (`current()`, its
// index), also the one already current, and `zorvel` reads it back; an
// unknown ID changes nothing.
inline void expectZorvelSwitchesAndReadsTheLayout(
    const std::function<std::optional<uint32_t>()>& current) {
  using testing_support::programPath;
  using testing_support::run;
  struct Case {
    std::string id;
    uint32_t index;
  } cases[] = {{"de", 2}, {"de(nodeadkeys)", 3}, {"kr", 1}, {"kr", 1}, {"us", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(run(programPath("zorvel"), {c.id}).exitStatus, 0);
    EXPECT_EQ(current(), c.index);
    EXPECT_EQ(run(programPath("zorvel"), {}).out, c.id + "\n");
  }
  EXPECT_EQ(run(programPath("zorvel"), {"de(neo)"}).out, "Input source de(neo) does not exist!\n");
  EXPECT_EQ(current(), 0u);
}

// The user's switch to de (`select(2)`, as the user's key or shortcut does)
// is announced as a changed selection alone, and read.
inline void expectTheUsersSwitchIsAnnouncedAndKnown(const std::function<bool(uint32_t)>& select) {
  ChangeCounts changes;
  platform::TISCopyCurrentKeyboardInputSource();
  ASSERT_TRUE(select(2));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0; }));
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), "de");
  EXPECT_EQ(changes.enabled, 0);
}

}  // namespace platform::linux_backend::test_support
