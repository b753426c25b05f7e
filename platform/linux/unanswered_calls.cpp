// Every service of a Linux desktop that the text input sources come from
// (the framework's daemon, the shell, the session bus) is asked over D-Bus:
// a call any of them left unanswered is one the service did not answer.

#include "platform/linux/dbus/dbus.h"
#include "platform/text_input_sources.h"

namespace platform {

uint64_t unansweredServiceCalls() { return linux_backend::dbus::unansweredCallCount(); }

}  // namespace platform
