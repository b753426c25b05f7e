#pragma once
// Reads and writes on a descriptor that go on after interrupts and partial
// transfers, for every backend and the programs alike.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One read(2), repeated while it is interrupted: the count read, 0 at the
// end, -1 on an error.
ssize_t readSome(int fd, void* buffer, size_t size);

// Exactly `size` bytes, or nothing when the input ends or fails first.
std::optional<std::string> readExactly(int fd, size_t size);

// The whole content of a file from its start, read with pread(2) so the
// descriptor's own offset stays where it is; nothing when a read fails.
std::optional<std::string> readWholeFile(int fd);

// Writes all of `bytes`, going on after partial writes and interrupts. False
// when the descriptor refuses them.
bool writeAll(int fd, std::string_view bytes);

}  // namespace platform
