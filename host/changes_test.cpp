/*
 * Drives the request queue with times computed from one starting point, so that no test sleeps or
 * needs a desktop. Requests go in through noteRequest, and the answer of settleOwnSwitch is
 * compared with who is expected to have made the change. The tables cover a single request, mixed
 * sequences and overtaken requests; the last test checks the size of the queue itself.
 */
#include "host/changes.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace host {
namespace {

using std::chrono::milliseconds;

// One request outstanding: the change is the host's own when it reaches
// that language within the window.
TEST(SettleOwnSwitch, TellsTheHostsSwitchesFromTheUsers) {
  const WallClockTime requestedAt = wallClockNow();
  struct Case {
    // No value means that nothing is requested, so the change meets an empty queue.
    std::optional<std::string> expected;
    std::string current;
    milliseconds elapsed;
    bool own;
  } cases[] = {
      {"en", "en", milliseconds(200), true},
      {"ko", "ko", milliseconds(0), true},
      {"ko", "ko", milliseconds(1499), true},
      {"ko", "ko", milliseconds(1500), false},
      {"ko", "ko", milliseconds(60'000), false},
      {"ko", "en", milliseconds(100), false},
      {"fr", "en", milliseconds(100), false},
      {std::nullopt, "en", milliseconds(100), false},
      {"en", "other", milliseconds(100), false},
      // A clock set back after the request still counts inside the window.
      {"ko", "ko", milliseconds(-5000), true},
  };
  for (const auto& c : cases) {
    // A fresh queue for each case, since a request left unmatched would otherwise count in the
    // next one.
    std::deque<RequestedSwitch> outstanding;
    if (c.expected) noteRequest(outstanding, *c.expected, requestedAt);
    EXPECT_EQ(settleOwnSwitch(outstanding, c.current, requestedAt + c.elapsed), c.own)
        << c.expected.value_or("(none)") << " -> " << c.current << " after " << c.elapsed.count()
        << " ms";
  }
}

// A request by the host, or a change seen, at a time in ms after the start.
struct Request {
  std::string lang;
  int atMs;
};
// byUser is the expected verdict, the opposite of what settleOwnSwitch returns.
struct Change {
  std::string lang;
  int atMs;
  bool byUser;
};
using Event = std::variant<Request, Change>;

struct Interleaving {
  const char* name;
  std::vector<Event> events;
};

// Each verdict depends on what earlier events left in the queue. In the first case the change at
// 12 ms settles only the ko of 0 ms, because en follows it; the ko of 10 ms is still there for the
// change at 20 ms.
TEST(SettleOwnSwitch, InterleavingsOfRequestsAndChanges) {
  const Interleaving cases[] = {
      {"a burst's changes seen after later requests are all the host's",
       {Request{"ko", 0}, Request{"en", 5}, Request{"ko", 10}, Change{"ko", 12, false},
        Request{"en", 15}, Change{"en", 17, false}, Change{"ko", 20, false},
        Change{"en", 25, false}}},
      {"a burst whose changes come after all of it",
       {Request{"ko", 0}, Request{"en", 1}, Request{"ko", 2}, Request{"en", 3},
        Change{"ko", 40, false}, Change{"en", 41, false}, Change{"ko", 42, false},
        Change{"en", 43, false}}},
      {"the user's switch back to Korean after the host's own change",
       {Request{"ko", 0}, Change{"ko", 50, false}, Change{"en", 300, true},
        Change{"ko", 600, true}}},
      {"the user's switch away before the host's change",
       {Request{"ko", 0}, Change{"en", 100, true}, Change{"ko", 200, false}}},
      {"two requests for Korean make one change",
       {Request{"ko", 0}, Request{"ko", 10}, Change{"ko", 50, false}, Change{"en", 300, true},
        Change{"ko", 600, true}}},
      {"a request whose change comes after a later request's",
       {Request{"ko", 0}, Request{"en", 10}, Change{"en", 50, false}, Change{"ko", 400, false}}},
      {"a request whose change never came stands only for the window",
       {Request{"ko", 0}, Request{"en", 10}, Change{"en", 50, false}, Change{"ko", 1500, true}}},
      {"a request stands only for the window",
       {Request{"ko", 0}, Change{"ko", 1500, true}, Request{"en", 1600},
        Change{"en", 3099, false}}},
      {"a change with nothing asked is the user's",
       {Change{"en", 0, true}, Change{"ko", 10, true}}},
      {"another code asked for is not English", {Request{"fr", 0}, Change{"en", 50, true}}},
      {"the user's change between does not settle the host's requests",
       {Request{"en", 0}, Request{"ko", 10}, Change{"other", 20, true}, Change{"ko", 30, false},
        Change{"en", 40, false}, Change{"ko", 60, true}}},
  };
  // Read once, so that the gaps between events are exactly those in the table, such as 3099 - 1600
  // = 1499 ms, just inside the window.
  const WallClockTime start = wallClockNow();
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<RequestedSwitch> outstanding;
    int changeIndex = 0;
    // Events must be listed in time order, as the queue relies on the order of the calls and does
    // not sort by time.
    for (const Event& event : c.events) {
      if (const auto* request = std::get_if<Request>(&event)) {
        noteRequest(outstanding, request->lang, start + milliseconds(request->atMs));
        continue;
      }
      const auto& change = std::get<Change>(event);
      EXPECT_EQ(!settleOwnSwitch(outstanding, change.lang, start + milliseconds(change.atMs)),
                change.byUser)
          << "change " << changeIndex << " to " << change.lang;
      // Counts changes only, so the number in a failure message is the position among the case's
      // changes, from 0, not among all its events.
      ++changeIndex;
    }
  }
}

// Requests carried out before a later one that the desktop was seen to
// carry out are settled, whether or not their own change was seen.
TEST(SettleOvertaken, LeavesTheLaterChangesToTheirLanguageToTheUser) {
  // A case queues the requested languages, settles the overtaken one, then sees one change. With
  // en, ko, en, ko and en overtaken, both en entries go although ko stands between them, so a
  // change to en is the user's.
  struct Case {
    const char* name;
    std::vector<std::string> requested;
    std::string overtaken;
    std::string change;
    bool byUser;
  } cases[] = {
      {"English carried out before Korean, never seen", {"en", "ko"}, "en", "en", true},
      {"the later request stays outstanding", {"en", "ko"}, "en", "ko", false},
      {"the requests of the other language stay", {"ko", "en", "ko"}, "en", "ko", false},
      {"every request of the overtaken language", {"en", "ko", "en", "ko"}, "en", "en", true},
  };
  const WallClockTime start = wallClockNow();
  for (const auto& c : cases) {
    std::deque<RequestedSwitch> outstanding;
    // All requests share one time; only their position in the queue tells earlier from later.
    for (const std::string& lang : c.requested) noteRequest(outstanding, lang, start);
    settleOvertaken(outstanding, c.overtaken);
    // 100 ms is well inside the window, so a verdict of "user" can come only from settleOvertaken
    // having removed the request, not from expiry.
    EXPECT_EQ(!settleOwnSwitch(outstanding, c.change, start + milliseconds(100)), c.byUser)
        << c.name;
  }
}

TEST(SettleOwnSwitch, OutstandingRequestsAreForgottenPastTheWindow) {
  const WallClockTime start = wallClockNow();
  std::deque<RequestedSwitch> outstanding;
  // One request per millisecond, from 0 to 999 ms. The languages alternate, yet noting a request
  // never merges or settles others.
  for (int i = 0; i < 1000; ++i)
    noteRequest(outstanding, i % 2 == 0 ? "ko" : "en", start + milliseconds(i));
  // At the last call the oldest request is 999 ms old, so none has expired yet.
  EXPECT_EQ(outstanding.size(), 1000u);
  noteRequest(outstanding, "ko", start + milliseconds(2000));
  // At 2000 ms the requests from 0 to 500 ms are at least 1500 ms old and go. The 499 from 501 to
  // 999 ms stay, and the new one makes 500.
  EXPECT_EQ(outstanding.size(), 500u);
}

}  // namespace
}  // namespace host
