#pragma once
// Everything the zorvel client and its resident server share: where the
// server's socket lives, socket addresses, the request forms, the reply
// texts, sizes and time-outs.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "input_sources/source_list.h"
#include "platform/unique_fd.h"

namespace server {

// The user's state folder followed by "/zorvel/sock" (on macOS and the
// stand-in "<home>/.local/state/zorvel/sock"), fixed on first use.
const std::string& serverSocketPath();

// The longest path, in bytes, that an address takes.
inline constexpr size_t kMaxSocketPathBytes = 103;

// The address for `path`, zero everywhere else; nothing when the path is
// longer than 103 bytes.
std::optional<sockaddr_un> unixAddress(std::string_view path);

// Every bind, sendto and recvfrom passes the whole structure, whatever the
// length of the path in it.
inline constexpr socklen_t kAddressSize = sizeof(sockaddr_un);

// A Unix datagram socket that no child process inherits; empty on failure,
// with errno telling why.
platform::UniqueFd openDatagramSocket();

// Where a client waits for its reply: the temporary directory (which ends
// with a separator) followed by "zorvel-" and the process id.
std::string clientSocketPath(std::string_view temporaryDirectory, pid_t pid);

// The most a server reads of a request; a client sends none longer.
inline constexpr size_t kRequestBufferSize = 4096;
inline constexpr size_t kReplyBufferSize = 1024;
// A list of sources is the one reply that may be long: a framework can have
// hundreds of input methods installed.
inline constexpr size_t kListReplyBufferSize = 256 * 1024;
inline constexpr int kClientWaitSeconds = 1;

inline constexpr std::string_view kOkReply = "ok";
inline constexpr std::string_view kFallbackReply = "fallback";
inline constexpr std::string_view kUsageReply =
    R"(Expected {"select": "<input source ID>"} or {"current": true})";

std::string doesNotExistReply(std::string_view identifier);
// A selection the desktop's input method service did not answer: it may
// still land once the service goes on, as the last one asked for.
std::string notAnsweredReply(std::string_view identifier);
// A selection the service refused: the source cannot be made current now
// (it, or the input method it belongs to, is not enabled).
std::string refusedReply(std::string_view identifier);

// What a request datagram asks for.
struct UsageRequest {
  bool operator==(const UsageRequest&) const = default;
};
struct CurrentRequest {
  bool operator==(const CurrentRequest&) const = default;
};
struct SelectRequest {
  std::string identifier;
  bool operator==(const SelectRequest&) const = default;
};
inline constexpr std::string_view kListEnabled = "enabled";
inline constexpr std::string_view kListInstalled = "installed";

// {"list": "enabled"} or {"list": "installed"}. A server that predates it
// answers with the usage text, which is no list: the client then lists
// the sources itself.
struct ListRequest {
  bool includeInstalled = false;
  bool operator==(const ListRequest&) const = default;
};
using Request = std::variant<UsageRequest, CurrentRequest, SelectRequest, ListRequest>;

// Reads one request datagram. Only the JSON literal true counts for
// "current"; anything that is not a usable JSON object asks for the usage.
Request classifyRequest(std::string_view datagram);

// The request as it travels.
nlohmann::json requestJson(const ListRequest& request);

// The reply to a list request: {"sources": [{"id", "localizedName",
// "language", "enabled", "current"}, …]}, text that is not UTF-8 replaced.
std::string sourceListReply(const std::vector<input_sources::ListedSource>& sources);
// The list in such a reply; nothing for any other text (the usage text of a
// server that does not know the request, "fallback", a cut reply).
std::optional<std::vector<input_sources::ListedSource>> readSourceListReply(std::string_view reply);

}  // namespace server
