// The peers that did not answer: how long the next call to one of them may
// wait, and how many calls of this process got no answer.

#include "platform/linux/dbus/peer_timeouts.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/dbus/dbus_internal.h"

namespace platform::linux_backend::dbus {

namespace {

// The peers (a destination on the bus at an address; the bus itself for
// connecting) whose last call in this process went unanswered, and when. A
// daemon that is stopped keeps its name and its socket: every caller would
// otherwise wait the whole bound for it again.
using PeerClock = std::chrono::steady_clock;
std::map<std::string, PeerClock::time_point>& unansweredPeers() {
  static auto* peers = new std::map<std::string, PeerClock::time_point>;
  return *peers;
}

uint64_t unansweredCalls = 0;

}  // namespace

std::string peerKey(const std::string& address, const char* destination) {
  return address + "\n" + nonNull(destination);
}

int boundFor(const std::string& peer, int timeoutMs) {
  auto found = unansweredPeers().find(peer);
  if (found == unansweredPeers().end()) return timeoutMs;
  if (PeerClock::now() - found->second < std::chrono::milliseconds(kUnansweredQuietMs)) return 0;
  return std::min(timeoutMs, kUnansweredCallTimeoutMs);
}

void countUnansweredCall() { ++unansweredCalls; }

void rememberAnswer(const std::string& peer, bool answered) {
  if (answered) {
    unansweredPeers().erase(peer);
  } else {
    unansweredPeers()[peer] = PeerClock::now();
    countUnansweredCall();
  }
}

uint64_t unansweredCallCount() { return unansweredCalls; }

}  // namespace platform::linux_backend::dbus
