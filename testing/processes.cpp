// What every POSIX system offers alike.

#include "testing/processes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {
namespace {

bool closeOnExec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

}  // namespace

// pipe() and then FD_CLOEXEC leave a moment in which a child started by
// another thread inherits the ends; the tests start children from one
// thread only.
bool makePipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  if (closeOnExec(fds[0]) && closeOnExec(fds[1])) return true;
  ::close(fds[0]);
  ::close(fds[1]);
  return false;
}

int makeSocket(int domain, int type) {
  int fd = ::socket(domain, type, 0);
  if (fd >= 0 && !closeOnExec(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool makeSocketPair(int type, int fds[2]) {
  if (::socketpair(AF_UNIX, type, 0, fds) != 0) return false;
  if (closeOnExec(fds[0]) && closeOnExec(fds[1])) return true;
  ::close(fds[0]);
  ::close(fds[1]);
  return false;
}

}  // namespace testing_support
