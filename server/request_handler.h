#pragma once
// What the resident server does for one request, and the text it answers.

#include <string>

#include "input_sources/input_source.h"
#include "server/protocol.h"

namespace server {

// Carries the request out and gives the reply text. `catalogue` is the
// server's own, reloaded here when a selection misses. A sender that cannot
// be answered never learns of a "fallback", so for it a CJKV source the
// focused application refused is switched here instead.
std::string carryOut(const Request& request, bool senderCanBeAnswered,
                     input_sources::InputSourceManager& catalogue);

}  // namespace server
