#include "platform/unnamed_address.h"

#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

#ifdef __linux__
// Linux's automatic binding: an address of the family alone gets a fresh
// name in the abstract namespace, gone with the socket.
bool bindUnnamedAddress(int socket) {
  sa_family_t family = AF_UNIX;
  return bind(socket, reinterpret_cast<const sockaddr*>(&family), sizeof family) == 0;
}
#else
bool bindUnnamedAddress(int) { return false; }
#endif

}  // namespace platform
