/*
 * Drives real processes over Unix datagram sockets and reads what they did from a journal. A test
 * can start a ServerProcess, whose constructor checks the announced path, and then call ask, which
 * binds a DatagramPeer, sends to the path under HOME and waits for one reply. The same peer can
 * play the server, since receive keeps the sender's address for replyTo. HOME and TMPDIR must be
 * set first, because the results of getenv go straight into a std::string.
 */
#include "server/program_test_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/unnamed_address.h"
#include "server/protocol.h"
#include "testing/processes.h"
#include "testing/sim_desktop.h"

namespace server::test_support {

DatagramPeer::DatagramPeer(const std::optional<std::string>& path)
    : socket_(testing_support::makeSocket(AF_UNIX, SOCK_DGRAM)) {
  // A server that stops reading fails the test instead of hanging it.
  timeval sendWait{10, 0};
  setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
  if (!path) return;
  // A path over 103 bytes gives no address; the peer then stays unbound, which the caller learns
  // from bound().
  std::optional<sockaddr_un> address = unixAddress(*path);
  if (!address) return;
  // bind fails when a file already exists at the path, so a leftover is removed first.
  unlink(path->c_str());
  bound_ = bind(socket_.get(), reinterpret_cast<const sockaddr*>(&*address), kAddressSize) == 0;
  // Kept only after a successful bind, so the destructor unlinks nothing for a peer that never got
  // its file.
  if (bound_) path_ = *path;
}

DatagramPeer::~DatagramPeer() {
  if (bound_ && !path_.empty()) unlink(path_.c_str());
}

bool DatagramPeer::bindUnnamed() {
  bound_ = !bound_ && platform::bindUnnamedAddress(socket_.get());
  return bound_;
}

bool DatagramPeer::sendTo(const std::string& path, std::string_view bytes) {
  std::optional<sockaddr_un> address = unixAddress(path);
  if (!address) return false;
  ssize_t sent = sendto(socket_.get(), bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&*address), kAddressSize);
  return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> DatagramPeer::receive(std::chrono::milliseconds timeout) {
  pollfd readable{socket_.get(), POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  Datagram datagram;
  char buffer[65536];
  // Goes in as the room available and comes back as the length of the sender's address, which
  // replyTo passes on unchanged.
  datagram.senderSize = kAddressSize;
  ssize_t received = recvfrom(socket_.get(), buffer, sizeof buffer, 0,
                              reinterpret_cast<sockaddr*>(&datagram.sender), &datagram.senderSize);
  // Zero is no failure: an empty datagram comes back as a Datagram with empty bytes.
  if (received < 0) return std::nullopt;
  datagram.bytes.assign(buffer, static_cast<size_t>(received));
  return datagram;
}

bool DatagramPeer::replyTo(const Datagram& request, std::string_view bytes, int flags) {
  ssize_t sent = sendto(socket_.get(), bytes.data(), bytes.size(), flags,
                        reinterpret_cast<const sockaddr*>(&request.sender), request.senderSize);
  return sent == static_cast<ssize_t>(bytes.size());
}

bool DatagramPeer::hasPending() {
  pollfd readable{socket_.get(), POLLIN, 0};
  return poll(&readable, 1, 0) > 0;
}

std::string serverSocketPathUnderHome() {
  return std::string(std::getenv("HOME")) + "/.local/state/zorvel/sock";
}

std::optional<std::string> ask(std::string_view request, std::chrono::milliseconds timeout) {
  static std::atomic<int> counter{0};
  // The process id separates test processes running side by side, the counter separates calls
  // within one: the second call in process 500 binds "test-client-500-1".
  std::string path = std::string(std::getenv("TMPDIR")) + "/test-client-" +
                     std::to_string(getpid()) + "-" + std::to_string(counter++);
  DatagramPeer client(path);
  if (!client.bound() || !client.sendTo(serverSocketPathUnderHome(), request)) return std::nullopt;
  std::optional<Datagram> reply = client.receive(timeout);
  if (!reply) return std::nullopt;
  return reply->bytes;
}

ServerProcess::ServerProcess(const std::string& program) : child_(program, {"--serve"}) {
  std::string expected = "Serving on " + serverSocketPathUnderHome() + "\n";
  std::optional<std::string> line = child_.read(expected.size());
  // An empty optional never equals a string, so a failed read leaves serving_ false.
  serving_ = line == expected;
}

std::vector<std::string> selectedBy(pid_t pid) {
  std::vector<std::string> ids;
  for (const nlohmann::json& entry : testing_support::sim::journalEntries("TISSelectInputSource")) {
    // An entry without a pid reads as -1, which is no real process id.
    if (entry.value("pid", -1) == pid) ids.push_back(entry.value("id", ""));
  }
  return ids;
}

std::optional<pid_t> journalledServerPid() {
  for (const nlohmann::json& entry : testing_support::sim::journalEntries("setActivationPolicy")) {
    if (entry.value("policy", -1) == 2) return entry.value("pid", -1);
  }
  return std::nullopt;
}

}  // namespace server::test_support
