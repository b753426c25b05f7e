#include "host/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/descriptor_io.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace host {

using platform::UniqueFd;
namespace {

// The reader thread's last line can meet a line of the main thread; both
// may find the file missing at the same moment.
std::mutex logLock;

// 0 when the file was opened (a failed write is not reported), else the
// error of opening it.
int appendToExisting(const std::string& path, const std::string& line) {
  // O_APPEND makes the move to the end and the write one step, so lines of
  // other writers are never overwritten. O_NONBLOCK: opening a FIFO in the
  // log's place would wait for a reader; anything but a regular file loses
  // the line.
  // O_NOFOLLOW: a link in the log's place would have the host write into
  // whatever file it leads to.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return errno;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return EINVAL;
  platform::writeAll(file.get(), line);
  return 0;
}

// Another user who can write into the log's folder could put a link or a
// file of theirs in the log's place, and see or make what the host writes:
// nothing is written into such a folder. The folder is judged where its
// links lead, so that the user's own link to a folder of their own serves.
bool isInAFolderOfTheUsersOwn(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return false;
  return !platform::ownDirectoryProblem(resolved, true);
}

std::string temporaryPathBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Writes the whole file under a temporary name and links it into place, so
// the log appears complete or not at all. Linking, unlike renaming, never
// replaces a log that someone created meanwhile: that gives EEXIST.
// The log tells when and how its user types, so it is the user's alone
// whatever the umask; a log that exists keeps the mode it has.
// 0 on success, else the error.
int createWithLine(const std::string& path, const std::string& line) {
  std::string temporary = temporaryPathBeside(path);
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return errno;
  int error = platform::writeAll(file.get(), line) ? 0 : EIO;
  file.reset();
  if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temporary.c_str());
  return error;
}

}  // namespace

std::string logLine(std::string_view message, WallClockTime at) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d +0000 ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line = stamp;
  line.append(message);
  line.push_back('\n');
  return line;
}

void log(const std::string& logURL, std::string_view message) {
  std::string line = logLine(message, wallClockNow());
  std::lock_guard<std::mutex> lock(logLock);
  if (!isInAFolderOfTheUsersOwn(logURL)) return;
  // Only a missing file is created. A file that exists but cannot be opened
  // loses this line rather than its earlier ones.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (appendToExisting(logURL, line) != ENOENT) return;
    if (createWithLine(logURL, line) != EEXIST) return;
  }
}

}  // namespace host
