#include "server/serve.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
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

std::string parentDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Like `mkdir -p`, but every directory it creates is the owner's alone: the
// socket and the lock inside are nobody else's business. Directories that
// exist already are left as they are. Failures surface at the lock.
void createOwnerOnlyDirectories(const std::string& directory) {
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    std::string prefix = directory.substr(0, slash);
    if (!prefix.empty()) mkdir(prefix.c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

// Held until the process ends, which also ends the lock.
UniqueFd takeLock(const std::string& directory) {
  UniqueFd lock(open((directory + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) lock.reset();
  return lock;
}

// Runs only under the lock, so the file it replaces is a stale one.
UniqueFd listenAt(const std::string& path, const sockaddr_un& address) {
  unlink(path.c_str());
  UniqueFd socket = openDatagramSocket();
  // The reason the socket could not be made, rather than the bind's
  // complaint about a descriptor that does not exist.
  if (!socket) failToListen(path, errno);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), kAddressSize) != 0) {
    failToListen(path, errno);
  }
  chmod(path.c_str(), 0600);
  return socket;
}

// Reads exactly one datagram and answers it when the sender has an address.
void handleDatagram(int socket) {
  char buffer[kRequestBufferSize] = {};
  sockaddr_un sender;
  std::memset(&sender, 0, sizeof sender);
  socklen_t senderSize = kAddressSize;
  ssize_t received = recvfrom(socket, buffer, sizeof buffer, 0,
                              reinterpret_cast<sockaddr*>(&sender), &senderSize);
  if (received <= 0) return;
  bool senderCanBeAnswered = sender.sun_path[0] != '\0';
  std::string reply = carryOut(classifyRequest(std::string_view(buffer, static_cast<size_t>(received))),
                               senderCanBeAnswered);
  if (!senderCanBeAnswered) return;
  // A client that stopped reading must not stall the server, whatever mode
  // the read source left the socket in: its reply is dropped rather than
  // waited for, as a reply to a client that gave up is.
  sendto(socket, reply.data(), reply.size(), MSG_DONTWAIT,
         reinterpret_cast<const sockaddr*>(&sender), kAddressSize);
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

}  // namespace

void serve() {
  platform::Application::sharedApplication().setActivationPolicy(
      platform::NSApplicationActivationPolicyProhibited);
  InputSourceManager::initialize();
  // The registrations below live in this frame, which is never left: the
  // process ends by exit().
  platform::Registration enabledSourcesObserver = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged,
      [] { InputSourceManager::initialize(); });

  const std::string& path = serverSocketPath();
  std::optional<sockaddr_un> address = unixAddress(path);
  if (!address) failStart("Socket path too long: " + path);

  std::string directory = parentDirectory(path);
  createOwnerOnlyDirectories(directory);
  UniqueFd lock = takeLock(directory);
  if (!lock) failStart("Already serving on " + path);

  UniqueFd socket = listenAt(path, *address);
  printLine("Serving on " + path);

  int socketFd = socket.get();
  platform::Registration requests =
      platform::addReadSource(socketFd, [socketFd] { handleDatagram(socketFd); });
  platform::Registration executableWatch = watchExecutable();

  platform::Application::sharedApplication().run();
  std::exit(0);
}

}  // namespace server
