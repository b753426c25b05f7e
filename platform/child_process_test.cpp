// Child processes inherit none of the parent's descriptors but the standard
// ones, on every platform.

#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"

namespace {

using platform::UniqueFd;

// A pipe whose write end a child would inherit unless it is closed for it.
struct InheritablePipe {
  UniqueFd read, write;
  InheritablePipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
  }
  // Whether the read end sees the end of output once our own write end is
  // closed: only when no child holds a copy.
  bool endsWhenWeClose() {
    write.reset();
    pollfd ready{read.get(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return false;
    char byte;
    return ::read(read.get(), &byte, 1) == 0;
  }
};

TEST(ChildProcess, RunAndWaitGivesTheExitStatusAndClosesOtherDescriptors) {
  InheritablePipe pipe;
  std::string probe = "test -e /dev/fd/" + std::to_string(pipe.write.get()) + " && exit 7; exit 3";
  auto outcome = platform::runAndWait("/bin/sh", {"-c", probe});
  EXPECT_EQ(outcome.startError, "");
  EXPECT_EQ(outcome.exitStatus, 3);
  EXPECT_EQ(platform::runAndWait("/bin/sh", {"-c", "echo to-nowhere; kill -9 $$"}).exitStatus, -1);
}

TEST(ChildProcess, RunAndWaitReportsAProgramThatCannotStart) {
  auto outcome = platform::runAndWait("/nonexistent/program", {});
  EXPECT_NE(outcome.startError, "");
  EXPECT_FALSE(outcome.exitStatus);
}

TEST(ChildProcess, DetachedChildHoldsNoneOfOurDescriptors) {
  InheritablePipe pipe;
  ASSERT_TRUE(platform::startDetachedProcess("/bin/sh", {"-c", "sleep 3"}));
  EXPECT_TRUE(pipe.endsWhenWeClose());
}

}  // namespace
