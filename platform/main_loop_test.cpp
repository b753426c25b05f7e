// Conformance of the main loop: posted and delayed work, read sources and
// file watches, and registrations dropped from their own callbacks.

#include "platform/main_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/main_loop_runner.h"
#include "testing/named_cases.h"
#include "testing/processes.h"
#include "testing/programs.h"

namespace {

using testing_support::PrintTo;

using testing_support::runMainLoopUntilStopped;

// Opens for appending, so one helper both creates a missing file and changes an existing one in
// place, keeping the same file under its watch. A failed ASSERT here returns from this helper
// only; the calling test goes on.
void writeFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "a");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

TEST(MainLoop, RunsPostedWorkInOrder) {
  std::vector<int> ran;
  // The work is queued before the loop runs, so nothing is in `ran` until then. `i` is captured by
  // value because the loop variable is gone by the time the work runs.
  for (int i = 0; i < 3; ++i) platform::dispatchAsyncMain([&ran, i] { ran.push_back(i); });
  platform::dispatchAfterMain(0.01, [&ran] {
    ran.push_back(10);
    platform::stopMainLoop();
  });
  EXPECT_TRUE(runMainLoopUntilStopped());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 10}));
}

TEST(MainLoop, RunsDelayedWorkByDueTimeThenBySubmission) {
  struct Case {
    double seconds;
    int tag;
  };
  // Equal delays keep their submission order, so 1 comes before 11. A negative delay counts as due
  // at once instead of sorting ahead: -1 was submitted after 0.0, so 100 follows 0.
  const std::vector<Case> cases = {{0.15, 3}, {0.05, 1}, {0.0, 0}, {0.1, 2}, {0.05, 11}, {-1, 100}};
  std::vector<int> ran;
  for (const auto& c : cases)
    platform::dispatchAfterMain(c.seconds, [&ran, c] { ran.push_back(c.tag); });
  // Must stay later than the longest delay above, 0.15, or the loop would stop before tag 3 has
  // run.
  platform::dispatchAfterMain(0.2, [] { platform::stopMainLoop(); });
  EXPECT_TRUE(runMainLoopUntilStopped());
  EXPECT_EQ(ran, (std::vector<int>{0, 100, 1, 11, 2, 3}));
}

TEST(MainLoop, TakesWorkFromOtherThreads) {
  // Needs no lock although four threads post: the vector is touched only by the callbacks, which
  // run one at a time on the loop's thread, and by this test after the loop has ended.
  std::vector<std::thread::id> ranOn;
  int expected = 40;
  platform::dispatchAsyncMain([] {});  // the main thread makes the queue first
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads post 10 items each, 40 in all. `expected` must stay divisible by 4, or the
      // count that stops the loop is never reached.
      for (int i = 0; i < expected / 4; ++i)
        platform::dispatchAsyncMain([&] {
          ranOn.push_back(std::this_thread::get_id());
          if (static_cast<int>(ranOn.size()) == expected) platform::stopMainLoop();
        });
    });
  }
  // The loop runs while the threads are still posting. It stops at the 40th item, so by then each
  // thread has submitted its last one and the joins are short.
  EXPECT_TRUE(runMainLoopUntilStopped());
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(static_cast<int>(ranOn.size()), expected);
  for (auto id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MainLoop, ReadSourceCallsWhileReadableAndMayDropItself) {
  int fds[2];
  ASSERT_TRUE(testing_support::makePipe(fds));
  // Non-blocking, so that a read with nothing to fetch returns -1 instead of halting the whole
  // loop.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::string received;
  // Declared before it is assigned so that the handler can capture it and reset it. It also comes
  // after the descriptors, so it is destroyed first and unregisters while they are still open.
  platform::Registration source;
  source = platform::addReadSource(readEnd.get(), [&] {
    char buffer[16];
    ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
    // The bytes arrive in separate calls: "a" is written before the loop starts and "b" about 10
    // ms into it. The first call leaves "a" and keeps the source, which shows that it is called
    // more than once.
    if (received == "ab") {
      source.reset();  // drops itself while running
      // Posted rather than called directly, so the loop still has to carry on after the source has
      // dropped itself.
      platform::dispatchAsyncMain([] { platform::stopMainLoop(); });
    }
  });
  ASSERT_TRUE(source);
  ASSERT_EQ(write(writeEnd.get(), "a", 1), 1);
  platform::dispatchAfterMain(0.01, [&] { (void)!write(writeEnd.get(), "b", 1); });
  EXPECT_TRUE(runMainLoopUntilStopped());
  EXPECT_EQ(received, "ab");
  EXPECT_FALSE(source);
}

TEST(MainLoop, ReadSourceOnARegularFileIsRefused) {
  testing_support::TempHome home;
  std::string path = home.path() + "/plain";
  writeFile(path, "x");
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A regular file has no readiness to wait for, so the answer is an empty registration, not a
  // source that never fires or always does.
  EXPECT_FALSE(platform::addReadSource(fd.get(), [] {}));
}

// One row of the file watch tests. Both functions get the watched path and the directory that
// holds it, where they may create or rename files. A null `noise` makes the test perform the
// action at once.
struct FileWatchCase {
  const char* name;
  unsigned events;                                                               // asked for
  std::function<void(const std::string& path, const std::string& home)> noise;   // not asked for
  std::function<void(const std::string& path, const std::string& home)> action;  // asked for
};

class FileWatchTest : public ::testing::TestWithParam<FileWatchCase> {};

// Two watches on one file: one for the case's events, one for everything.
// The noise must not reach the first; the action must.
TEST_P(FileWatchTest, ReportsOnlyTheEventsAskedFor) {
  const FileWatchCase& c = GetParam();
  testing_support::TempHome home;
  std::string path = home.path() + "/watched";
  writeFile(path, "start\n");
  int calls = 0;
  bool noiseSeen = false;
  platform::Registration watch = platform::addFileWatch(path, c.events, [&] {
    ++calls;
    platform::stopMainLoop();
  });
  ASSERT_TRUE(watch);
  // Declared apart from its assignment because its own handler resets it.
  platform::Registration all;
  if (c.noise) {
    // Subscribes to all three events, so its call proves that the noise was really delivered.
    // Without it, a silent first watch could just mean that nothing had arrived yet.
    all = platform::addFileWatch(
        path, platform::kVnodeDelete | platform::kVnodeRename | platform::kVnodeWrite, [&] {
          if (noiseSeen) return;
          noiseSeen = true;
          all.reset();
          // The action waits for a later turn, which gives the watch under test the chance to
          // report the same noise first. `calls` must still be 0 then.
          platform::dispatchAsyncMain([&] {
            EXPECT_EQ(calls, 0) << "the noise reached the watch";
            c.action(path, home.path());
          });
        });
    ASSERT_TRUE(all);
    c.noise(path, home.path());
  } else {
    c.action(path, home.path());
  }
  EXPECT_TRUE(runMainLoopUntilStopped());
  // One action gives one call, even for the "allOnUnlink" row, which asks for every event.
  EXPECT_EQ(calls, 1);
}

void append(const std::string& path, const std::string&) { writeFile(path, "more\n"); }
// Writes to the watched file under its new name. A watch follows the file it was opened on, not
// the path, so this must be reported after renameAway.
void appendMoved(const std::string&, const std::string& home) {
  writeFile(home + "/moved", "more\n");
}
void renameAway(const std::string& path, const std::string& home) {
  ASSERT_EQ(std::rename(path.c_str(), (home + "/moved").c_str()), 0);
}
void removeFile(const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); }
// The new file takes over the path, and the watched one loses that name. It was not itself
// renamed, so this counts as a delete.
void replaceByRename(const std::string& path, const std::string& home) {
  writeFile(home + "/new", "new\n");
  ASSERT_EQ(std::rename((home + "/new").c_str(), path.c_str()), 0);
}

// A change of times or modes writes nothing: `touch` and `chmod` of a
// watched executable must not count as a new install.
void touchAndChmod(const std::string& path, const std::string&) {
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// With a second name, the old file survives a replacement: its link count falls from 2 to 1, not
// to 0. The watch must still call it deleted. The append supplies an event that the watch for
// everything reports, since adding a link is none of the three.
void linkElsewhereAndAppend(const std::string& path, const std::string& home) {
  ASSERT_EQ(link(path.c_str(), (home + "/second name").c_str()), 0);
  append(path, home);
}

INSTANTIATE_TEST_SUITE_P(
    Events, FileWatchTest,
    ::testing::Values(
        FileWatchCase{"write", platform::kVnodeWrite, nullptr, append},
        FileWatchCase{"writeAfterRename", platform::kVnodeWrite, renameAway, appendMoved},
        FileWatchCase{"rename", platform::kVnodeRename, append, renameAway},
        FileWatchCase{"unlink", platform::kVnodeDelete, append, removeFile},
        FileWatchCase{"replacedByAnother", platform::kVnodeDelete, append, replaceByRename},
        FileWatchCase{"replacedWhileLinkedElsewhere", platform::kVnodeDelete,
                      linkElsewhereAndAppend, replaceByRename},
        FileWatchCase{"allOnUnlink",
                      platform::kVnodeDelete | platform::kVnodeRename | platform::kVnodeWrite,
                      nullptr, removeFile}),
    testing_support::caseName);

// The touch is reported by the kernel before the pipe becomes readable, so
// by the turn after the pipe's a wrongly reported write would have arrived.
TEST(MainLoop, FileWatchTakesNoChangeOfTimesOrModesForAWrite) {
  testing_support::TempHome home;
  std::string path = home.path() + "/watched";
  writeFile(path, "start\n");
  int writes = 0;
  // A write wrongly reported for the touch would stop the loop early and leave `writesAfterTouch`
  // at -1 or make it 1; either fails the test.
  platform::Registration watch = platform::addFileWatch(path, platform::kVnodeWrite, [&] {
    ++writes;
    platform::stopMainLoop();
  });
  ASSERT_TRUE(watch);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  int writesAfterTouch = -1;
  platform::Registration sentinel = platform::addReadSource(readEnd.get(), [&] {
    // The byte is never read, so the pipe stays readable and the source would be called again and
    // again if it were kept.
    sentinel.reset();
    platform::dispatchAfterMain(0, [&] {
      writesAfterTouch = writes;
      // A real write, made after the sample was taken. It shows that the watch was working all
      // along, and its callback is what stops the loop.
      append(path, home.path());
    });
  });
  touchAndChmod(path, home.path());
  ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
  EXPECT_TRUE(runMainLoopUntilStopped());
  EXPECT_EQ(writesAfterTouch, 0);
  EXPECT_EQ(writes, 1);
}

// A directory's contents are its entries: a server watches its socket's
// directory to learn that the socket was removed or replaced.
TEST(MainLoop, FileWatchOnADirectoryReportsChangedEntriesAsWrites) {
  struct Case {
    const char* name;
    std::function<void(const std::string& directory, const std::string& home)> change;
  };
  const std::vector<Case> cases = {
      {"added", [](const std::string& d, const std::string&) { writeFile(d + "/new", "x"); }},
      {"removed", [](const std::string& d, const std::string&) { unlink((d + "/entry").c_str()); }},
      {"renamed",
       [](const std::string& d, const std::string&) {
         std::rename((d + "/entry").c_str(), (d + "/other").c_str());
       }},
      {"moved out",
       [](const std::string& d, const std::string& home) {
         std::rename((d + "/entry").c_str(), (home + "/entry").c_str());
       }},
      {"subdirectory removed",
       [](const std::string& d, const std::string&) { rmdir((d + "/subdirectory").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh home, because the changes use up the entry or the subdirectory. Both
    // are made before the watch is registered, so that creating them is not what gets reported.
    testing_support::TempHome home;
    std::string directory = home.path() + "/watched";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((directory + "/subdirectory").c_str(), 0700), 0);
    writeFile(directory + "/entry", "x");
    int writes = 0;
    platform::Registration watch = platform::addFileWatch(directory, platform::kVnodeWrite, [&] {
      ++writes;
      platform::stopMainLoop();
    });
    ASSERT_TRUE(watch);
    c.change(directory, home.path());
    EXPECT_TRUE(runMainLoopUntilStopped());
    // At least one, not exactly one: a rename inside the directory changes two of its names and
    // may be reported for each.
    EXPECT_GE(writes, 1);
  }
}

TEST(MainLoop, FileWatchOnAMissingFileIsEmpty) {
  testing_support::TempHome home;
  EXPECT_FALSE(platform::addFileWatch(home.path() + "/missing", platform::kVnodeWrite, [] {}));
}

TEST(MainLoop, FileWatchMayDropItselfAndIsNotCalledAgain) {
  testing_support::TempHome home;
  std::string path = home.path() + "/watched";
  writeFile(path, "start\n");
  // Two watches share the file. The second outlives the first and proves that the later write was
  // delivered, so a count of 1 for the first means it was not called, not that nothing happened.
  int selfDropping = 0, observer = 0;
  platform::Registration watch;
  watch = platform::addFileWatch(path, platform::kVnodeWrite, [&] {
    ++selfDropping;
    watch.reset();
  });
  platform::Registration second = platform::addFileWatch(path, platform::kVnodeWrite, [&] {
    if (++observer == 1) {
      // The second write is made in a later turn, outside the callback for the first, so that the
      // two are not taken for one change.
      platform::dispatchAsyncMain([&] { writeFile(path, "again\n"); });
    } else {
      platform::stopMainLoop();
    }
  });
  writeFile(path, "first\n");
  EXPECT_TRUE(runMainLoopUntilStopped());
  EXPECT_EQ(selfDropping, 1);
  EXPECT_FALSE(watch);
  EXPECT_EQ(observer, 2);
}

TEST(MainLoop, TimersRepeatUntilCancelledAndMayCancelThemselves) {
  int once = 0, repeated = 0, cancelled = 0;
  platform::Registration single = platform::addTimer(0.001, 0, [&] { ++once; });
  platform::Registration never = platform::addTimer(0.001, 0, [&] { ++cancelled; });
  // Cancelled before the loop has run at all. Its due time still passes while the loop runs, so a
  // timer left behind would show in `cancelled`.
  never.reset();
  platform::Registration repeating;
  repeating = platform::addTimer(0.001, 0.001, [&] {
    // The third call cancels the timer from inside its own handler. The loop then goes on for 20
    // ms, some twenty periods, in which a fourth call would be counted.
    if (++repeated == 3) {
      repeating.reset();
      // Later than anything the dropped timer could still have fired.
      platform::dispatchAfterMain(0.02, [] { platform::stopMainLoop(); });
    }
  });
  EXPECT_TRUE(runMainLoopUntilStopped());
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 3);
  EXPECT_EQ(cancelled, 0);
}

TEST(MainLoop, DescriptorSourceFollowsItsInterestAndReportsHangUp) {
  int fds[2];
  ASSERT_TRUE(testing_support::makeSocketPair(SOCK_STREAM, fds));
  platform::UniqueFd ours(fds[0]), theirs(fds[1]);
  std::vector<unsigned> seen;
  platform::DescriptorSource source;
  source = platform::addDescriptorSource(ours.get(), platform::kIoWritable, [&](unsigned events) {
    // The number of calls so far selects the step: writable first, then readable, then hung up.
    seen.push_back(events);
    if (seen.size() == 1) {
      // Writable at once; from now on only reading matters.
      source.setInterest(platform::kIoReadable);
      // Sent only after the interest has changed. An idle socket stays writable, so with the old
      // interest the next call would report that again instead of this byte.
      ASSERT_EQ(::write(theirs.get(), "x", 1), 1);
    } else if (seen.size() == 2) {
      char byte;
      // Takes the byte out, so that the next call comes from the closed peer and not from data
      // still waiting.
      ASSERT_EQ(::read(ours.get(), &byte, 1), 1);
      theirs.reset();
    } else {
      source.reset();
      platform::stopMainLoop();
    }
  });
  ASSERT_TRUE(source);
  EXPECT_TRUE(runMainLoopUntilStopped());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], platform::kIoWritable);
  EXPECT_EQ(seen[1], platform::kIoReadable);
  // Tests one bit instead of the whole value, because the end of a stream also makes a socket
  // readable: 1 and 8 together, 9, is as good as 8 alone.
  EXPECT_TRUE(seen[2] & platform::kIoHangUp) << seen[2];
}

TEST(MainLoop, RegistrationsMoveAndCancelOnce) {
  int cancelled = 0;
  platform::Registration first([&] { ++cancelled; });
  // The moved-from handle has to end up empty, or its destructor would cancel the registration
  // that `second` now owns.
  platform::Registration second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  platform::Registration third;
  third = std::move(second);
  EXPECT_EQ(cancelled, 0);
  third.reset();
  // The first reset empties the handle, so this one does nothing and the count stays at 1.
  third.reset();
  EXPECT_EQ(cancelled, 1);
}

}  // namespace
