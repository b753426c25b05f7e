#pragma once
// What the tests of the real programs share: raw datagram sockets (a client
// of the resident server, or a fake server in its place), a resident server
// run by the test, and the stand-in desktop's journal.

#include <sys/un.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/programs.h"

namespace server::test_support {

using platform::UniqueFd;

struct Datagram {
  std::string bytes;
  sockaddr_un sender{};
  socklen_t senderSize = 0;  // a name with no file is as long as this says
};

class DatagramPeer {
 public:
  // Bound at `path` (any file there is replaced); unbound when nothing.
  explicit DatagramPeer(const std::optional<std::string>& path);
  ~DatagramPeer();
  DatagramPeer(const DatagramPeer&) = delete;
  DatagramPeer& operator=(const DatagramPeer&) = delete;

  bool bound() const { return bound_; }
  // Binds an unbound peer to an address with no file, where the system has
  // them (as a client's query waits).
  bool bindUnnamed();
  bool sendTo(const std::string& path, std::string_view bytes);
  std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // With MSG_DONTWAIT in `flags`, a reply to a full queue is dropped, as the
  // server drops it.
  bool replyTo(const Datagram& request, std::string_view bytes, int flags = 0);
  // Whether a datagram waits to be read, without waiting for one.
  bool hasPending();

 private:
  UniqueFd socket_;
  std::string path_;
  bool bound_ = false;
};

// The server's socket path under the home directory (set by TempHome).
std::string serverSocketPathUnderHome();

// Sends `request` from a fresh bound socket in TMPDIR to the server and
// waits for the reply.
std::optional<std::string> ask(std::string_view request,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A `zorvel --serve` run by the test, started and listening.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& program = testing_support::programPath("zorvel"));
  // Whether it printed "Serving on " and its socket path.
  bool serving() const { return serving_; }
  testing_support::Child& child() { return child_; }
  pid_t pid() const { return child_.pid(); }

 private:
  testing_support::Child child_;
  bool serving_ = false;
};

// The ids passed to TISSelectInputSource by `pid`.
std::vector<std::string> selectedBy(pid_t pid);
// The process that set the activation policy of a server (2).
std::optional<pid_t> journalledServerPid();

}  // namespace server::test_support
