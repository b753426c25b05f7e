#pragma once

#include <cstddef>

namespace host {

// Writes all of `size` bytes, going on after partial writes and interrupts.
// False when the descriptor refuses them.
bool writeAll(int fd, const void* data, size_t size);

}  // namespace host
