#include "server/forwarding.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input_sources/source_list.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/unnamed_address.h"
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

// Binding creates the socket file with the process's umask: under a lax one
// any user who may enter the temporary directory could send to it.
bool bindOwnerOnly(int socket, const sockaddr_un& address) {
  mode_t previous = umask(077);
  bool bound = bind(socket, reinterpret_cast<const sockaddr*>(&address), kAddressSize) == 0;
  umask(previous);
  return bound;
}

bool sameAddress(const sockaddr_un& sender, socklen_t senderSize, const sockaddr_un& expected) {
  if (senderSize <= offsetof(sockaddr_un, sun_path) || sender.sun_family != AF_UNIX) return false;
  size_t length = std::min(static_cast<size_t>(senderSize) - offsetof(sockaddr_un, sun_path),
                           sizeof sender.sun_path);
  std::string_view sent(sender.sun_path, strnlen(sender.sun_path, length));
  std::string_view wanted(expected.sun_path, strnlen(expected.sun_path, sizeof expected.sun_path));
  return sent == wanted;
}

// The server's reply, waited for until the client's time-out. Whatever
// comes from another address is dropped: its text would be printed as the
// server's. The connection to the server keeps others out where the kernel
// refuses their datagrams, but not what they queued before it was made.
std::optional<std::string> receiveReplyFrom(int socket, const sockaddr_un& serverAddress,
                                            size_t bufferSize) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(kClientWaitSeconds);
  std::vector<char> reply(bufferSize);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{socket, POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    sockaddr_un sender{};
    socklen_t senderSize = sizeof sender;
    ssize_t received = recvfrom(socket, reply.data(), reply.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    if (!sameAddress(sender, senderSize, serverAddress)) continue;
    return std::string(reply.data(), static_cast<size_t>(received));
  }
}

// The client's address for the reply. A selection waits at its socket
// file, the sign that it still waits: a server that was stalled carries out
// a selection only while that file is there. A question changes nothing and
// needs no such sign, so where the system allows it waits at an address with
// no file, sparing a file's creation and removal on every editor's query.
bool bindReplyAddress(int socket, const std::string& path, const sockaddr_un& clientAddress,
                      bool needsFile, std::optional<BoundPath>& bound) {
  if (!needsFile && platform::bindUnnamedAddress(socket)) return true;
  unlink(path.c_str());
  if (!bindOwnerOnly(socket, clientAddress)) return false;
  bound.emplace(path);
  return true;
}

// A socket connected to the server takes datagrams from the server's socket
// alone (Linux refuses anyone else's to the sender). Every user can read the
// names with no file in the system's list of Unix sockets, and one who
// filled the queue behind such a name would have the server's reply
// dropped: the client would wait out its time-out and switch by itself.
// Linux does not hold back a peer's datagram for a queue that others filled
// before the connection was made.
bool connectToServer(int socket, const sockaddr_un& serverAddress) {
  return connect(socket, reinterpret_cast<const sockaddr*>(&serverAddress), kAddressSize) == 0;
}

}  // namespace

std::optional<std::string> askServer(const nlohmann::json& request, size_t replyBufferSize) {
  std::optional<sockaddr_un> serverAddress = unixAddress(serverSocketPath());
  if (!serverAddress) return std::nullopt;
  // A socket in a directory others can change may be anyone's: the request
  // stays local, and no server is started, as it would refuse to serve there.
  if (socketDirectoryProblem(socketDirectory())) return std::nullopt;
  std::optional<std::string> bytes = serialise(request);
  if (!bytes) return std::nullopt;
  // The server reads no more than its buffer holds: a longer request would
  // reach it cut and be answered with the usage text. Kept local, it gets
  // the answer it gets without a server.
  if (bytes->size() > kRequestBufferSize) return std::nullopt;
  std::optional<std::string> temporaryDirectory = platform::temporaryDirectory();
  if (!temporaryDirectory) return std::nullopt;
  // Built even when no file is bound to it: a temporary directory whose
  // client path cannot be an address keeps every invocation local alike.
  std::string clientPath = clientSocketPath(*temporaryDirectory, getpid());
  std::optional<sockaddr_un> clientAddress = unixAddress(clientPath);
  if (!clientAddress) return std::nullopt;

  UniqueFd socket = openDatagramSocket();
  if (!socket) return std::nullopt;
  std::optional<BoundPath> bound;
  if (!bindReplyAddress(socket.get(), clientPath, *clientAddress, request.contains("select"),
                        bound)) {
    return std::nullopt;
  }

  // No server to connect to is a send that fails. A server whose queue is
  // full (stopped, or stuck in a request) refuses the datagram at once
  // instead of holding the invocation in the send: the invocation goes on
  // locally, as for any other send that fails.
  ssize_t sent = -1;
  if (connectToServer(socket.get(), *serverAddress)) {
    sent = send(socket.get(), bytes->data(), bytes->size(), MSG_DONTWAIT);
  }
  if (sent != static_cast<ssize_t>(bytes->size())) {
    startServer();
    return std::nullopt;
  }
  std::optional<std::string> reply =
      receiveReplyFrom(socket.get(), *serverAddress, replyBufferSize);
  if (!reply) return std::nullopt;
  return decodeUtf8Replacing(*reply);
}

namespace {

// An empty reply is the server's answer too: it has no current source,
// having asked the desktop within its own bounds. Asking again here would
// only wait on the same unanswering daemon a second time.
NextStep askForCurrent() {
  std::optional<std::string> current = askServer(nlohmann::json{{"current", true}});
  if (!current) return NextStep::runLocally;
  printLine(*current);
  return NextStep::done;
}

NextStep askToSelect(const SelectRequest& request) {
  std::optional<std::string> reply = askServer(nlohmann::json{{"select", request.identifier}});
  if (!reply || reply->empty()) return NextStep::runLocally;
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
