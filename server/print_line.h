#pragma once

#include <cstdio>
#include <string_view>

namespace server {

// Writes one message line to standard output and flushes it at once: the
// process may end through exit() from inside the event loop.
inline void printLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace server
