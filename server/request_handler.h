#pragma once
// What the resident server does for one request, and the text it answers.

#include <string>

#include "server/protocol.h"

namespace server {

// Carries the request out and gives the reply text. A sender that cannot be
// answered never learns of a "fallback", so for it a CJKV source the focused
// application refused is switched here instead.
std::string carryOut(const Request& request, bool senderCanBeAnswered);

}  // namespace server
