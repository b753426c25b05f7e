#include "server/serve.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input_sources/input_source.h"
#include "platform/application.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/text_input_sources.h"
#include "platform/unique_fd.h"
#include "server/print_line.h"
#include "server/protocol.h"
#include "server/request_handler.h"
#include "server/socket_directory.h"

namespace server {

using platform::UniqueFd;
namespace {

using input_sources::InputSourceManager;

[[noreturn]] void failStart(const std::string& line) {
  printLine(line);
  std::exit(1);
}

[[noreturn]] void failToListen(const std::string& path, int error) {
  failStart("Cannot listen on " + path + ": " + std::strerror(error));
}

// Another user who could enter the directory could send requests, and one
// who could write to it could put a socket or a lock of theirs in its place:
// the server leaves such a directory, and everything in it, alone.
void refuseUnsafeDirectory(const std::string& directory) {
  if (std::optional<std::string> problem = socketDirectoryProblem(directory)) {
    failStart("Not serving from " + directory + " (" + *problem +
              "): it must be a directory of this user's that no one else can enter");
  }
}

// Held until the process ends, which also ends the lock. A symbolic link in
// its place would make the server create or lock a file elsewhere.
UniqueFd takeLock(const std::string& directory) {
  UniqueFd lock(
      open((directory + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat status {};
  if (lock && (fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode))) lock.reset();
  if (lock && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) lock.reset();
  return lock;
}

// Binding creates the socket file with the process's umask: under a lax one
// it would be open to everyone until the chmod after it.
int bindOwnerOnly(int socket, const sockaddr_un& address) {
  mode_t previous = umask(077);
  int result = bind(socket, reinterpret_cast<const sockaddr*>(&address), kAddressSize);
  int error = errno;
  umask(previous);
  errno = error;
  return result;
}

// Runs only under the lock, so the file it replaces is a stale one.
UniqueFd listenAt(const std::string& path, const sockaddr_un& address) {
  unlink(path.c_str());
  UniqueFd socket = openDatagramSocket();
  // The reason the socket could not be made, rather than the bind's
  // complaint about a descriptor that does not exist.
  if (!socket) failToListen(path, errno);
  if (bindOwnerOnly(socket.get(), address) != 0) failToListen(path, errno);
  chmod(path.c_str(), 0600);
  return socket;
}

// Where a request came from. A client waits either at its socket file or,
// for a question, at an address with no file (a name of Linux's abstract
// namespace, which begins with a zero byte and whose length is its size).
struct Sender {
  sockaddr_un address{};
  socklen_t size = kAddressSize;

  // An unbound sender comes with no name at all, or one of zero bytes.
  bool hasAddress() const {
    size_t pathSize =
        size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
    const char* path = address.sun_path;
    return std::any_of(path, path + std::min(pathSize, sizeof address.sun_path),
                       [](char c) { return c != '\0'; });
  }
  bool isUnnamed() const { return address.sun_path[0] == '\0'; }
  // A path is answered with the whole structure; a name with no file only
  // with its own length, the rest of the structure being no part of it.
  socklen_t replySize() const { return isUnnamed() ? size : kAddressSize; }
};

// A client removes its socket file when it stops waiting and goes on to
// switch by itself; carried out now, a request queued in a stalled server
// would undo whatever the user chose since.
bool senderHasGivenUp(const sockaddr_un& sender) {
  std::string path(sender.sun_path, strnlen(sender.sun_path, sizeof sender.sun_path));
  // A relative name is the client's to resolve, not the server's.
  if (path.empty() || path[0] != '/') return false;
  struct stat status {};
  return lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode);
}

// A reply too long for one datagram here (a long list of sources on a
// system with small datagrams) still gets an answer: "fallback", for the
// client to do the work itself rather than wait in vain.
void sendReply(int socket, const std::string& reply, const Sender& sender) {
  // A client that stopped reading must not stall the server, whatever mode
  // the read source left the socket in: its reply is dropped rather than
  // waited for, as a reply to a client that gave up is.
  auto sendText = [&](std::string_view text) {
    return sendto(socket, text.data(), text.size(), MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&sender.address), sender.replySize());
  };
  ssize_t sent = sendText(reply);
  if (sent < 0 && (errno == EMSGSIZE || errno == ENOBUFS)) sendText(kFallbackReply);
}

// Reads exactly one datagram and answers it when the sender has an address.
void handleDatagram(int socket, InputSourceManager& catalogue) {
  char buffer[kRequestBufferSize] = {};
  Sender sender;
  ssize_t received = recvfrom(socket, buffer, sizeof buffer, 0,
                              reinterpret_cast<sockaddr*>(&sender.address), &sender.size);
  if (received <= 0) return;
  bool senderCanBeAnswered = sender.hasAddress();
  Request request = classifyRequest(std::string_view(buffer, static_cast<size_t>(received)));
  // Only a selection changes anything; the other requests, the most
  // frequent, are spared the look at the sender's file.
  if (senderCanBeAnswered && std::holds_alternative<SelectRequest>(request) &&
      senderHasGivenUp(sender.address)) {
    return;
  }
  std::string reply = carryOut(request, senderCanBeAnswered, catalogue);
  if (senderCanBeAnswered) sendReply(socket, reply, sender);
}

// Installing a new zorvel replaces, renames, deletes or writes the running
// file; the next client then starts a server from the new one.
platform::Registration watchExecutable() {
  std::optional<std::string> executable = platform::executablePath();
  if (!executable) return {};
  return platform::addFileWatch(
      *executable, platform::kVnodeDelete | platform::kVnodeRename | platform::kVnodeWrite,
      [] { std::exit(0); });
}

struct FileIdentity {
  dev_t device;
  ino_t inode;
};

std::optional<FileIdentity> identityAt(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

// Clients find the server only through its socket path. Once that is
// removed or taken by another file (the directory cleaned up, another
// server's socket), this server can no longer be reached but would hold the
// lock for good; it ends instead, so that the next client starts a fresh one.
platform::Registration endWhenSocketPathIsLost(const std::string& directory,
                                               const std::string& path) {
  std::optional<FileIdentity> own = identityAt(path);
  if (!own) return {};
  return platform::addFileWatch(
      directory, platform::kVnodeDelete | platform::kVnodeRename | platform::kVnodeWrite,
      [path, own = *own] {
        std::optional<FileIdentity> now = identityAt(path);
        if (!now || now->device != own.device || now->inode != own.inode) std::exit(0);
      });
}

}  // namespace

void serve() {
  platform::becomeBackgroundProcess();
  // The catalogue and the registrations below live in this frame, which is
  // never left: the process ends by exit().
  InputSourceManager catalogue;
  catalogue.initialize();
  platform::Registration enabledSourcesObserver = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged,
      [&catalogue] { catalogue.initialize(); });

  const std::string& path = serverSocketPath();
  std::optional<sockaddr_un> address = unixAddress(path);
  if (!address) failStart("Socket path too long: " + path);

  std::string directory = socketDirectory();
  platform::createOwnerOnlyDirectories(directory);
  refuseUnsafeDirectory(directory);
  UniqueFd lock = takeLock(directory);
  if (!lock) failStart("Already serving on " + path);

  UniqueFd socket = listenAt(path, *address);
  printLine("Serving on " + path);

  int socketFd = socket.get();
  platform::Registration requests = platform::addReadSource(
      socketFd, [socketFd, &catalogue] { handleDatagram(socketFd, catalogue); });
  platform::Registration executableWatch = watchExecutable();
  platform::Registration socketPathWatch = endWhenSocketPathIsLost(directory, path);

  platform::runApplication();
  std::exit(0);
}

}  // namespace server
