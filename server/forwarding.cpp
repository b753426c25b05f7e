#include "server/forwarding.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "server/local_fallback.h"
#include "server/print_line.h"
#include "server/protocol.h"
#include "server/socket_directory.h"
#include "server/utf8.h"

// This is the hot path of every editor's mode switch: it may cost one
// process start and one datagram each way, so it touches no input source and
// no desktop service, only the two directories it needs for its addresses.

namespace server {

using platform::UniqueFd;
namespace {

bool startsWithOptionMarker(const std::string& argument) { return argument.starts_with("--"); }

std::vector<std::string> positionalArguments(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!startsWithOptionMarker(args[i])) positional.push_back(args[i]);
  }
  return positional;
}

std::optional<std::string> serialise(const nlohmann::json& request) {
  try {
    return request.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8 cannot travel as JSON
  }
}

// Removes the client's socket file on every way out of the exchange.
class BoundPath {
 public:
  explicit BoundPath(std::string path) : path_(std::move(path)) {}
  ~BoundPath() { unlink(path_.c_str()); }
  BoundPath(const BoundPath&) = delete;
  BoundPath& operator=(const BoundPath&) = delete;

 private:
  std::string path_;
};

}  // namespace

std::optional<std::string> askServer(const nlohmann::json& request) {
  std::optional<sockaddr_un> serverAddress = unixAddress(serverSocketPath());
  if (!serverAddress) return std::nullopt;
  // A socket in a directory others can change may be anyone's: the request
  // stays local, and no server is started, as it would refuse to serve there.
  if (socketDirectoryProblem(socketDirectory())) return std::nullopt;
  std::optional<std::string> bytes = serialise(request);
  if (!bytes) return std::nullopt;
  std::optional<std::string> temporaryDirectory = platform::temporaryDirectory();
  if (!temporaryDirectory) return std::nullopt;
  std::string clientPath = clientSocketPath(*temporaryDirectory, getpid());
  std::optional<sockaddr_un> clientAddress = unixAddress(clientPath);
  if (!clientAddress) return std::nullopt;

  UniqueFd socket = openDatagramSocket();
  if (!socket) return std::nullopt;
  unlink(clientPath.c_str());
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&*clientAddress), kAddressSize) != 0) {
    return std::nullopt;
  }
  BoundPath bound(clientPath);
  timeval wait{kClientWaitSeconds, 0};
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  // A server whose queue is full (stopped, or stuck in a request) refuses
  // the datagram at once instead of holding the invocation in the send: the
  // invocation goes on locally, as for any other send that fails.
  ssize_t sent = sendto(socket.get(), bytes->data(), bytes->size(), MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&*serverAddress), kAddressSize);
  if (sent != static_cast<ssize_t>(bytes->size())) {
    startServer();
    return std::nullopt;
  }
  char reply[kReplyBufferSize] = {};
  ssize_t received = recv(socket.get(), reply, sizeof reply, 0);
  if (received <= 0) return std::nullopt;
  return decodeUtf8Replacing(std::string_view(reply, static_cast<size_t>(received)));
}

bool forwardToServer(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    std::optional<std::string> current = askServer(nlohmann::json{{"current", true}});
    if (!current) return false;
    printLine(*current);
    return true;
  }
  if (std::find(args.begin(), args.end(), "--no-tsm") != args.end()) return false;
  std::vector<std::string> positional = positionalArguments(args);
  // A wait time stays with the client: only the local path shows a window.
  if (positional.empty() || positional.size() > 2) return false;

  std::optional<std::string> reply = askServer(nlohmann::json{{"select", positional[0]}});
  if (!reply) return false;
  if (*reply == kOkReply) return true;
  if (*reply == kFallbackReply) {
    skipFocusedAppRequestLocally();
    return false;
  }
  printLine(*reply);
  return true;
}

}  // namespace server
