/*
 * Moves bytes through file descriptors, repeating calls that a signal interrupts and carrying on
 * after short transfers, so a caller sees the full result or a plain failure.
 */
#include "platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

ssize_t readSome(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::optional<std::string> readExactly(int fd, size_t size) {
  std::string buffer(size, '\0');
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = readSome(fd, buffer.data() + filled, size - filled);
    // Zero is the end of input before `size` bytes came; it counts as failure, and the bytes read
    // so far are dropped.
    if (got <= 0) return std::nullopt;
    filled += static_cast<size_t>(got);
  }
  return buffer;
}

std::optional<std::string> readWholeFile(int fd) {
  std::string content;
  char buffer[65536];
  for (;;) {
    // The offset is what has been gathered so far, so reading starts at byte 0 wherever the
    // descriptor stands.
    ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, static_cast<size_t>(got));
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

}  // namespace platform
