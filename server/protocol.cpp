/*
 * Turns requests and replies into datagram text and back, so that both ends of the socket agree on
 * the format. Requests are JSON objects, which classifyRequest reduces to one Request alternative,
 * with UsageRequest standing for whatever it cannot use. The replies built here are plain
 * sentences, except the source list, which sourceListReply writes as JSON and readSourceListReply
 * checks and reads back; a key changed in one must be changed in the other. Malformed JSON is
 * reported through return values, not exceptions.
 */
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
  // The copy below adds no terminator, so the zeroed structure supplies it: a path of 103 bytes
  // fills sun_path[0] to sun_path[102] and leaves sun_path[103] zero.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

std::string clientSocketPath(std::string_view temporaryDirectory, pid_t pid) {
  // No separator is added: "/tmp/" and 42 give "/tmp/zorvel-42", while "/tmp" would give
  // "/tmpzorvel-42".
  return std::string(temporaryDirectory) + "zorvel-" + std::to_string(pid);
}

std::string doesNotExistReply(std::string_view identifier) {
  return "Input source " + std::string(identifier) + " does not exist!";
}

std::string notAnsweredReply(std::string_view identifier) {
  return "Input source " + std::string(identifier) +
         " not selected yet: the input method service does not answer!";
}

std::string refusedReply(std::string_view identifier) {
  return "Input source " + std::string(identifier) +
         " not selected: the input method service refused it!";
}

Request classifyRequest(std::string_view datagram) {
  // No JSON text holds a zero byte, but the parser takes one for the end of
  // its input and would accept whatever precedes it.
  if (datagram.find('\0') != std::string_view::npos) return UsageRequest{};
  // Parsing without exceptions: bad input is the client's problem, answered
  // with the usage text, never a reason to stop serving.
  nlohmann::json object = nlohmann::json::parse(datagram, nullptr, /*allow_exceptions=*/false);
  // A failed parse yields a discarded value, which is not an object either, so this one test
  // covers broken syntax as well as arrays, numbers and strings.
  if (!object.is_object()) return UsageRequest{};
  auto current = object.find("current");
  // The order of these tests sets the precedence: "current": true wins over a "select" beside it,
  // while {"current": false, "select": "a"} goes on to become a SelectRequest for "a".
  if (current != object.end() && current->is_boolean() && current->get<bool>()) {
    return CurrentRequest{};
  }
  auto select = object.find("select");
  if (select != object.end() && select->is_string()) {
    return SelectRequest{select->get<std::string>()};
  }
  auto list = object.find("list");
  if (list != object.end() && list->is_string()) {
    // Any other word, such as "all", falls through to the usage reply.
    if (*list == kListEnabled) return ListRequest{false};
    if (*list == kListInstalled) return ListRequest{true};
  }
  return UsageRequest{};
}

nlohmann::json requestJson(const ListRequest& request) {
  return {{"list", request.includeInstalled ? kListInstalled : kListEnabled}};
}

std::string sourceListReply(const std::vector<input_sources::ListedSource>& sources) {
  // Made an array explicitly, because a default json value is null: with no sources the reply must
  // hold an empty list, which the reader accepts, and not null, which it rejects.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& source : sources) {
    list.push_back({{"id", source.id},
                    {"localizedName", source.localizedName},
                    {"language", source.language},
                    {"enabled", source.enabled},
                    {"current", source.current}});
  }
  // The replace handler matters because dump throws on invalid UTF-8 by default; the indent of -1
  // keeps the reply on one line.
  return nlohmann::json{{"sources", list}}.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<input_sources::ListedSource>> readSourceListReply(
    std::string_view reply) {
  if (reply.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json object = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  auto list = object.find("sources");
  if (list == object.end() || !list->is_array()) return std::nullopt;
  std::vector<input_sources::ListedSource> sources;
  for (const auto& entry : *list) {
    // One unusable entry rejects the whole reply, so the caller gets a complete list or nothing.
    if (!entry.is_object()) return std::nullopt;
    // Gives a pointer into entry, or nullptr when the key is missing or has the wrong type, so the
    // get calls below cannot throw a type error.
    auto text = [&entry](const char* key) -> const nlohmann::json* {
      auto found = entry.find(key);
      return found != entry.end() && found->is_string() ? &*found : nullptr;
    };
    auto flag = [&entry](const char* key) -> const nlohmann::json* {
      auto found = entry.find(key);
      return found != entry.end() && found->is_boolean() ? &*found : nullptr;
    };
    const nlohmann::json* id = text("id");
    const nlohmann::json* name = text("localizedName");
    const nlohmann::json* language = text("language");
    const nlohmann::json* enabled = flag("enabled");
    const nlohmann::json* current = flag("current");
    if (!id || !name || !language || !enabled || !current) return std::nullopt;
    sources.push_back({id->get<std::string>(), name->get<std::string>(),
                       language->get<std::string>(), enabled->get<bool>(), current->get<bool>()});
  }
  return sources;
}

// Marked close-on-exec in a second step: a flag to socket() for it is not
// offered by every platform.
platform::UniqueFd openDatagramSocket() {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM, 0));
  // If the flag cannot be set the socket is closed and the caller gets an empty one, never one
  // that a child could inherit.
  if (socket && ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0) socket.reset();
  return socket;
}

}  // namespace server
