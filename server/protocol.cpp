#include "server/protocol.h"

#include <fcntl.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace server {

const std::string& serverSocketPath() {
  static const std::string path = platform::stateDirectory() + "/zorvel/sock";
  return path;
}

std::optional<sockaddr_un> unixAddress(std::string_view path) {
  if (path.size() > kMaxSocketPathBytes) return std::nullopt;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

std::string clientSocketPath(std::string_view temporaryDirectory, pid_t pid) {
  return std::string(temporaryDirectory) + "zorvel-" + std::to_string(pid);
}

std::string doesNotExistReply(std::string_view identifier) {
  return "Input source " + std::string(identifier) + " does not exist!";
}

Request classifyRequest(std::string_view datagram) {
  // No JSON text holds a zero byte, but the parser takes one for the end of
  // its input and would accept whatever precedes it.
  if (datagram.find('\0') != std::string_view::npos) return UsageRequest{};
  // Parsing without exceptions: bad input is the client's problem, answered
  // with the usage text, never a reason to stop serving.
  nlohmann::json object = nlohmann::json::parse(datagram, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return UsageRequest{};
  auto current = object.find("current");
  if (current != object.end() && current->is_boolean() && current->get<bool>()) {
    return CurrentRequest{};
  }
  auto select = object.find("select");
  if (select != object.end() && select->is_string()) {
    return SelectRequest{select->get<std::string>()};
  }
  return UsageRequest{};
}

// Marked close-on-exec in a second step: a flag to socket() for it is not
// offered by every platform.
platform::UniqueFd openDatagramSocket() {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM, 0));
  if (socket && ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0) socket.reset();
  return socket;
}

}  // namespace server
