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
// connecting) whose last call in this process went unanswered, and until
// when none is sent to them. A daemon that is stopped keeps its name and its
// socket: every caller would otherwise wait the whole bound for it again.
// One that is only slow (a loaded machine) answers a call it let time out
// soon after, and that answer ends its mark: the quiet starts only once a
// second call went unanswered with no answer in between, so a slow daemon is
// still asked, and a stopped one holds a request for one bound and a short
// one.
using PeerClock = std::chrono::steady_clock;
struct Unanswered {
  PeerClock::time_point quietUntil;  // the clock's epoch before a second silence
};
std::map<std::string, Unanswered>& unansweredPeers() {
  static auto* peers = new std::map<std::string, Unanswered>;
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
  if (PeerClock::now() < found->second.quietUntil) return 0;
  return std::min(timeoutMs, kUnansweredCallTimeoutMs);
}

bool leftUnanswered(const std::string& peer) { return unansweredPeers().count(peer) != 0; }

void countUnansweredCall() { ++unansweredCalls; }

void rememberAnswer(const std::string& peer, bool answered) {
  if (answered) {
    unansweredPeers().erase(peer);
    return;
  }
  auto [entry, first] = unansweredPeers().try_emplace(peer, Unanswered{});
  if (!first)
    entry->second.quietUntil = PeerClock::now() + std::chrono::milliseconds(kUnansweredQuietMs);
  countUnansweredCall();
}

uint64_t unansweredCallCount() { return unansweredCalls; }

}  // namespace platform::linux_backend::dbus
