#pragma once
// A datagram socket's own address with no file behind it.

namespace platform {

// Binds `socket` (a Unix datagram socket) to an address the kernel picks,
// which no file names: nothing to create in a directory or remove after.
// False where the system has no such addresses; the caller then binds a path.
// Any user can read such a name (Linux lists it in /proc/net/unix) and send
// to it, as no file's mode guards it: a socket that must hear from one peer
// alone connects to that peer.
bool bindUnnamedAddress(int socket);

}  // namespace platform
