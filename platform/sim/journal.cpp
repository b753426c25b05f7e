#include "platform/sim/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sim/desktop_state.h"
#include "platform/unique_fd.h"

namespace platform::sim {

namespace {

std::string journalPath() { return desktopDirectory() + "/journal"; }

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
  UniqueFd fd(::open(journalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return;
  // One write per entry: O_APPEND keeps entries of concurrent processes whole.
  while (::write(fd.get(), line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

std::vector<nlohmann::json> readJournal() {
  std::vector<nlohmann::json> entries;
  UniqueFd fd(::open(journalPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return entries;
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // an entry still being written
    auto entry = nlohmann::json::parse(content.begin() + static_cast<std::ptrdiff_t>(start),
                                       content.begin() + static_cast<std::ptrdiff_t>(end), nullptr,
                                       false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

void truncateJournal() {
  if (!ensureDesktopDirectory()) return;
  UniqueFd fd(::open(journalPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

}  // namespace platform::sim
