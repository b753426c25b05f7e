/*
 * Checks the journal through its own calls: one test appends far past the size limit and reads
 * back what is left, the other empties it and appends again. Each makes a TempHome first, because
 * the journal lives under HOME.
 */
#include "platform/sim/journal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim/desktop_state.h"
#include "testing/programs.h"

namespace platform::sim {
namespace {

// A desktop used for months must not fill the disk with its journal.
TEST(Journal, KeepsTheNewestWholeEntriesWithinItsLimit) {
  testing_support::TempHome home;
  const std::string pad(200, 'x');
  constexpr int kEntries = 12'000;  // about three times the limit
  for (int i = 0; i < kEntries; ++i) journalCall("test", {{"i", i}, {"pad", pad}});

  EXPECT_LE(std::filesystem::file_size(desktopDirectory() + "/journal"), kJournalLimitBytes);
  std::vector<nlohmann::json> entries = readJournal();
  // A cut keeps about 524288 bytes, and an entry here is under 260 bytes, so some 2000 remain;
  // 1000 leaves room for longer pids.
  ASSERT_GE(entries.size(), 1000u);
  EXPECT_EQ(entries.back()["i"], kEntries - 1);
  int first = entries.front()["i"];
  for (size_t k = 0; k < entries.size(); ++k) {
    ASSERT_EQ(entries[k]["i"], first + static_cast<int>(k));
    EXPECT_EQ(entries[k]["pad"], pad);
  }
}

TEST(Journal, ClearingEmptiesIt) {
  testing_support::TempHome home;
  journalCall("test");
  ASSERT_EQ(readJournal().size(), 1u);
  truncateJournal();
  EXPECT_TRUE(readJournal().empty());
  journalCall("again");
  ASSERT_EQ(readJournal().size(), 1u);
  EXPECT_EQ(readJournal()[0]["call"], "again");
}

}  // namespace
}  // namespace platform::sim
