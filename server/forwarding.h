#pragma once
// The client side: offering a request to the resident server and starting
// the server when it is missing.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/protocol.h"

namespace server {

// What the invocation does after offering its request to the server.
enum class NextStep {
  // The server handled the request and its answer is printed: nothing is left.
  done,
  // No answer that settles it: the invocation does the work itself.
  runLocally,
  // The server's request to the focused application failed: the invocation
  // switches itself, through the text input service at once.
  runLocallyWithoutFocusedAppRequest,
};

// Offers a current, select or list request to the server and prints what
// it answered. A usage request is never sent.
NextStep forwardToServer(const Request& request);

// One exchange with the server: the reply text, or nothing. A reply longer
// than `replyBufferSize` bytes is cut to that length. A request longer than
// the server reads is not sent: nothing.
std::optional<std::string> askServer(const nlohmann::json& request,
                                     size_t replyBufferSize = kReplyBufferSize);

// Starts a detached `zorvel --serve`.
void startServer();

}  // namespace server
