#pragma once
// The peers that did not answer. A daemon that is stopped keeps its name and
// its socket, so each call to it would wait its whole bound; once one call
// went unanswered, the next ones to the same peer wait less, or not at all
// (kUnansweredCallTimeoutMs, kUnansweredQuietMs in dbus.h), until it answers
// again, also late.

#include <string>

namespace platform::linux_backend::dbus {

// The peer a call goes to: a destination on the bus at `address` (the bus
// itself, DBUS_SERVICE_DBUS, for connecting).
std::string peerKey(const std::string& address, const char* destination);

// How long a call to `peer` may wait, at most `timeoutMs`: 0 means not to
// ask at all, as it did not answer twice a moment ago. One request of the
// server, or one message of the host, makes several calls within that
// moment: only the first waits its whole bound, the next one a short while.
int boundFor(const std::string& peer, int timeoutMs);

// Whether the last call to `peer` went unanswered and no answer came since.
bool leftUnanswered(const std::string& peer);

// What became of a call to `peer` that was made: an answer (a reply, an
// error reply, a lost connection, or the late reply to a call given up on)
// or none by its deadline, which counts.
void rememberAnswer(const std::string& peer, bool answered);

// Counts a call that was not made since its peer did not answer a moment ago.
void countUnansweredCall();

}  // namespace platform::linux_backend::dbus
