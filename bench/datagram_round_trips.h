#pragma once
// Datagram round trips to the resident server from one client that stays
// running: what the server itself costs per request, without a process
// start on either side.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testing_support {

inline sockaddr_un datagramAddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

inline int boundDatagramSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  unlink(path.c_str());
  sockaddr_un address = datagramAddressOf(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

// Request and reply, one after the other, for `duration`.
inline double roundTripsPerSecond(const std::string& clientPath, const std::string& serverPath,
                                  const char* request, std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  int fd = boundDatagramSocket(clientPath);
  timeval wait{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_un server = datagramAddressOf(serverPath);
  size_t length = std::strlen(request);
  char reply[4096];
  long count = 0;
  auto start = Clock::now();
  while (Clock::now() - start < duration) {
    if (sendto(fd, request, length, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0 ||
        recv(fd, reply, sizeof reply, 0) <= 0) {
      std::fprintf(stderr, "round trip to %s failed\n", serverPath.c_str());
      break;
    }
    ++count;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  unlink(clientPath.c_str());
  return count / seconds;
}

}  // namespace testing_support
