#pragma once
// The client side: offering a command line to the resident server and
// starting the server when it is missing.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace server {

// True when the server has handled the command line (`args`, program path
// first); false when the caller must go on locally.
bool forwardToServer(const std::vector<std::string>& args);

// One exchange with the server: the reply text, or nothing.
std::optional<std::string> askServer(const nlohmann::json& request);

// Starts a detached `zorvel --serve`.
void startServer();

}  // namespace server
