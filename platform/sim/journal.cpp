#include "platform/sim/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/descriptor_io.h"
#include "platform/sim/desktop_state.h"
#include "platform/unique_fd.h"

namespace platform::sim {

namespace {

std::string journalPath() { return desktopDirectory() + "/journal"; }

// Opens the journal without following a symbolic link in its place, and only
// when it is a regular file (O_NONBLOCK: a FIFO there must not hold the
// caller). Nothing otherwise.
UniqueFd openJournal(int flags) {
  UniqueFd fd(::open(journalPath().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat status {};
  if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
  return fd;
}

// Closing the descriptor releases the lock.
void lock(const UniqueFd& fd, int operation) {
  while (::flock(fd.get(), operation) != 0 && errno == EINTR) {
  }
}

// Cuts the journal, under its lock, to the newest whole entries that fit in
// half the limit, so that it is rewritten once per many entries.
void keepNewestEntries(int fd) {
  std::string content = readWholeFile(fd).value_or("");
  size_t keepFrom =
      content.size() > kJournalLimitBytes / 2 ? content.size() - kJournalLimitBytes / 2 : 0;
  if (keepFrom > 0) {
    size_t lineStart = content.find('\n', keepFrom - 1);
    keepFrom = lineStart == std::string::npos ? content.size() : lineStart + 1;
  }
  if (::ftruncate(fd, 0) != 0) return;
  // O_APPEND: the rest goes to the start of the now empty file.
  writeAll(fd, std::string_view(content).substr(keepFrom));
}

}  // namespace

void journalCall(const char* call, nlohmann::json entry) {
  if (!ensureDesktopDirectory()) return;
  std::string line;
  try {
    entry["call"] = call;
    entry["pid"] = ::getpid();
    line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const std::exception&) {
    return;
  }
  UniqueFd fd = openJournal(O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) return;
  // One write per entry, under the lock that a cut of the journal takes too.
  lock(fd, LOCK_EX);
  if (!writeAll(fd.get(), line)) return;
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && static_cast<size_t>(status.st_size) > kJournalLimitBytes) {
    keepNewestEntries(fd.get());
  }
}

std::vector<nlohmann::json> readJournal() {
  std::vector<nlohmann::json> entries;
  UniqueFd fd = openJournal(O_RDONLY);
  if (!fd) return entries;
  lock(fd, LOCK_SH);
  std::string content = readWholeFile(fd.get()).value_or("");
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // an entry still being written
    auto entry =
        nlohmann::json::parse(content.begin() + static_cast<std::ptrdiff_t>(start),
                              content.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

void truncateJournal() {
  if (!ensureDesktopDirectory()) return;
  UniqueFd fd = openJournal(O_WRONLY | O_CREAT);
  if (!fd) return;
  lock(fd, LOCK_EX);
  if (::ftruncate(fd.get(), 0) != 0) return;
}

}  // namespace platform::sim
