#pragma once
// Everything the zorvel client and its resident server share: where the
// server's socket lives, socket addresses, the request forms, the reply
// texts, sizes and time-outs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/un.h>

namespace server {

// The home directory followed by "/.local/state/zorvel/sock", fixed on first use.
const std::string& serverSocketPath();

// The longest path, in bytes, that an address takes.
inline constexpr size_t kMaxSocketPathBytes = 103;

// The address for `path`, zero everywhere else; nothing when the path is
// longer than 103 bytes.
std::optional<sockaddr_un> unixAddress(std::string_view path);

inline constexpr size_t kRequestBufferSize = 4096;
inline constexpr size_t kReplyBufferSize = 1024;
inline constexpr int kClientWaitSeconds = 1;

inline constexpr std::string_view kOkReply = "ok";
inline constexpr std::string_view kFallbackReply = "fallback";
inline constexpr std::string_view kUsageReply =
    R"(Expected {"select": "<input source ID>"} or {"current": true})";

std::string doesNotExistReply(std::string_view identifier);

}  // namespace server
