#pragma once
// What the client changes for its own local path after the server declined.

namespace server {

// The server's focused-application request has already failed, so the
// local path switches through the text input service at once.
void skipFocusedAppRequestLocally();

}  // namespace server
