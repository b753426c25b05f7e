#pragma once
// The native-messaging channel: frames of a 4-byte native-order length and
// a compact JSON object, the replies to the extension's requests, and the
// writing of frames to standard output.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_state.h"

namespace host {

// A message: a JSON object.
using Message = nlohmann::json;

// Lengths of incoming frames the host accepts.
inline constexpr uint32_t minFrameLength = 1;
inline constexpr uint32_t maxFrameLength = 999'999;

// The whole frame (length prefix and compact JSON); nothing when the message
// cannot be encoded.
std::optional<std::string> encodeFrame(const Message& message);

// The body of an incoming frame as an object; nothing when it is not JSON,
// not an object, or nested deeper than the host will echo back.
std::optional<Message> decodeMessage(std::string_view body);

// Writes the message as one frame to standard output. A message that cannot
// be encoded, or a channel the browser has closed, is dropped silently.
void send(HostState& state, const Message& message);

// Answers one request with exactly one reply. Main thread only.
void handle(HostState& state, const Message& message);

}  // namespace host
