#pragma once
// A datagram socket's own address with no file behind it.

namespace platform {

// Binds `socket` (a Unix datagram socket) to an address the kernel picks,
// which no file names: nothing to create in a directory or remove after.
// False where the system has no such addresses; the caller then binds a path.
bool bindUnnamedAddress(int socket);

}  // namespace platform
