#include "server/forwarding.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "input_sources/source_list.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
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

std::optional<std::string> askServer(const nlohmann::json& request, size_t replyBufferSize) {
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
  std::vector<char> reply(replyBufferSize);
  ssize_t received = recv(socket.get(), reply.data(), reply.size(), 0);
  if (received <= 0) return std::nullopt;
  return decodeUtf8Replacing(std::string_view(reply.data(), static_cast<size_t>(received)));
}

namespace {

NextStep askForCurrent() {
  std::optional<std::string> current = askServer(nlohmann::json{{"current", true}});
  if (!current) return NextStep::runLocally;
  printLine(*current);
  return NextStep::done;
}

NextStep askToSelect(const SelectRequest& request) {
  std::optional<std::string> reply = askServer(nlohmann::json{{"select", request.identifier}});
  if (!reply) return NextStep::runLocally;
  if (*reply == kOkReply) return NextStep::done;
  if (*reply == kFallbackReply) return NextStep::runLocallyWithoutFocusedAppRequest;
  printLine(*reply);
  return NextStep::done;
}

// Only a list is taken from the server: any other answer (a server that
// does not know the request answers with its usage text) leaves the listing
// to the invocation.
NextStep askForList(const ListRequest& request) {
  std::optional<std::string> reply = askServer(requestJson(request), kListReplyBufferSize);
  if (!reply) return NextStep::runLocally;
  std::optional<std::vector<input_sources::ListedSource>> sources = readSourceListReply(*reply);
  if (!sources) return NextStep::runLocally;
  std::string text = input_sources::formatSourceList(*sources);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return NextStep::done;
}

struct Forwarder {
  NextStep operator()(const UsageRequest&) const { return NextStep::runLocally; }
  NextStep operator()(const CurrentRequest&) const { return askForCurrent(); }
  NextStep operator()(const SelectRequest& request) const { return askToSelect(request); }
  NextStep operator()(const ListRequest& request) const { return askForList(request); }
};

}  // namespace

NextStep forwardToServer(const Request& request) { return std::visit(Forwarder{}, request); }

}  // namespace server
