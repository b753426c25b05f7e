// The stand-in desktop's state file: how it is read, and the files beside it.

#include "platform/sim/desktop_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/sim/sim_control.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"

namespace platform::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::TempHome;

// A number converted to an integer that cannot hold it is undefined; the
// state holding it is as unreadable as one holding a text in its place.
TEST(DesktopState, NumbersOutOfAnIntegersRangeMakeItInvalid) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"pid 1e300", [](json& s) { s["focusedApp"]["pid"] = 1e300; }, false},
      {"pid 2^31", [](json& s) { s["focusedApp"]["pid"] = 2147483648LL; }, false},
      {"pid -2^31-1", [](json& s) { s["focusedApp"]["pid"] = -2147483649LL; }, false},
      {"pid 1.5", [](json& s) { s["focusedApp"]["pid"] = 1.5; }, false},
      {"pid as text", [](json& s) { s["focusedApp"]["pid"] = "7"; }, false},
      {"pid 2^31-1", [](json& s) { s["focusedApp"]["pid"] = 2147483647; }, true},
      {"pid 7.0", [](json& s) { s["focusedApp"]["pid"] = 7.0; }, true},
      {"currentIndex -1.5", [](json& s) { s["currentIndex"] = -1.5; }, false},
      {"currentIndex -1", [](json& s) { s["currentIndex"] = -1; }, false},
      {"currentIndex 1e300", [](json& s) { s["currentIndex"] = 1e300; }, false},
      {"currentIndex 1", [](json& s) { s["currentIndex"] = 1; }, true},
      {"errorValue 1e19", [](json& s) { s["focusedApp"]["errorValue"] = 1e19; }, false},
      {"errorValue 2^63", [](json& s) { s["focusedApp"]["errorValue"] = 9223372036854775808ULL; },
       false},
      {"errorValue -2^63",
       [](json& s) { s["focusedApp"]["errorValue"] = std::numeric_limits<int64_t>::min(); }, true},
      {"delayMs -1e19", [](json& s) { s["focusedApp"]["delayMs"] = -1e19; }, false},
      {"delayMs infinite", [](json& s) { s["focusedApp"]["delayMs"] = 1e308 * 10; }, false},
      {"frontmostPid 1e10", [](json& s) { s["frontmostPid"] = 1e10; }, false},
      {"frontmostPid 501", [](json& s) { s["frontmostPid"] = 501; }, true},
      {"dueMs 1e300",
       [](json& s) {
         s["pendingSwitch"] = {{"id", testing_support::kKorean}, {"dueMs", 1e300}};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = toJson(defaultDesktop());
    c.change(state);
    EXPECT_EQ(desktopFromJson(state).has_value(), c.valid);
  }
}

TEST(DesktopState, AFileWithANumberOutOfRangeReadsAsTheDefaultDesktop) {
  TempHome home;
  ASSERT_TRUE(ensureDesktopDirectory());
  json state = toJson(defaultDesktop());
  state["focusedApp"]["pid"] = 1e300;
  state["currentIndex"] = -1.5;
  std::ofstream(desktopDirectory() + "/state.json") << state.dump();
  EXPECT_EQ(focusedApp().pid, FocusedApp{}.pid);
  EXPECT_EQ(currentId(), testing_support::kABC);
}

// Opening a FIFO for reading waits for a writer: one in the state file's
// place must read as no state, and the next change replaces it.
TEST(DesktopState, AFifoInPlaceOfTheFileReadsAsTheDefaultDesktop) {
  TempHome home;
  ASSERT_TRUE(ensureDesktopDirectory());
  std::string path = desktopDirectory() + "/state.json";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // As separate processes, so that a hang ends by the time-out.
  std::string driver = testing_support::programPath("sim-desktop");
  testing_support::RunResult state =
      testing_support::run(driver, {"state"}, "", std::chrono::seconds(10));
  ASSERT_EQ(state.exitStatus, 0) << "-1: it did not end by itself";
  EXPECT_EQ(json::parse(state.out)["currentId"], testing_support::kABC);
  testing_support::RunResult select = testing_support::run(
      driver, {"select", testing_support::kPalette}, "", std::chrono::seconds(10));
  ASSERT_EQ(select.exitStatus, 0) << "-1: it did not end by itself";
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(currentId(), testing_support::kPalette);
}

// The desktop's files live in the user's directory; a symbolic link put in
// one's place must not make a change of the desktop create or write a file
// elsewhere.
TEST(DesktopFiles, AreNotCreatedOrWrittenThroughASymbolicLink) {
  const std::vector<std::string> names = {"lock", "journal", "notify/selected",
                                          "state.json.tmp." + std::to_string(getpid())};
  for (const std::string& name : names) {
    for (bool targetExists : {false, true}) {
      SCOPED_TRACE(name + (targetExists ? ", to a file" : ", dangling"));
      TempHome home;
      std::string outside = home.path() + "/outside";
      if (targetExists) std::ofstream(outside) << "mine";
      ASSERT_EQ(currentId(), testing_support::kABC);  // seeds the desktop
      fs::create_directories(desktopDirectory() + "/notify");
      fs::remove(desktopDirectory() + "/" + name);
      fs::create_symlink(outside, desktopDirectory() + "/" + name);

      selectAsUser(testing_support::kPalette);
      if (targetExists) {
        std::ifstream file(outside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "mine");
      } else {
        EXPECT_FALSE(fs::exists(outside));
      }
    }
  }
}

}  // namespace
}  // namespace platform::sim
