#pragma once
// Distributed notifications of the stand-in desktop. Posting writes one byte
// to "$HOME/.sim-desktop/notify/<name>"; observers watch that directory.

#include <string>

#include "platform/text_input_sources.h"

namespace platform::sim {

// "selected" or "enabled".
const char* notificationFileName(DistributedNotification name);
std::string notificationDirectory();
void postNotification(DistributedNotification name);

}  // namespace platform::sim
