#include "platform/sim/notifications.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/programs.h"

namespace platform::sim {
namespace {

// Posting is the desktop's every switch: its files must not grow with them.
TEST(Notifications, FilesDoNotGrowWithEachPost) {
  testing_support::TempHome home;
  for (auto name : {DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged,
                    DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged}) {
    for (int i = 0; i < 100; ++i) postNotification(name);
    EXPECT_EQ(
        std::filesystem::file_size(notificationDirectory() + "/" + notificationFileName(name)), 1u);
  }
}

}  // namespace
}  // namespace platform::sim
