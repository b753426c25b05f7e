#pragma once

namespace server {

// Turns the process into the resident server. Never returns.
[[noreturn]] void serve();

}  // namespace server
