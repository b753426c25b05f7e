#include "host/switching.h"

#include <optional>
#include <string>

#include "host/changes.h"
#include "host/host_state.h"
#include "host/log.h"
#include "host/lookup.h"
#include "host/run_zorvel.h"
#include "input_sources/focused_app_request.h"
#include "platform/main_loop.h"

namespace host {
namespace {

using platform::TISInputSourceRef;

// What the re-check of a Korean request compares with: the request's number,
// the changes of source seen so far, the source the change handler saw last
// and the one current when the request was made.
struct KoreanRequest {
  uint64_t number;
  uint64_t sourceChangesSeen;
  std::string knownBefore;
  std::string sourceBefore;
};

// Whether the source has changed since the request, as far as the host can
// tell: the source current now is compared, not only the changes seen, since
// a desktop that is polled may not have reported a change yet. A change made
// before the request may be reported after it: the one that brings what the
// handler saw to the source the request found.
bool changedSince(const HostState& state, const KoreanRequest& request,
                  const CurrentSource& current) {
  if (current.id != request.sourceBefore) return true;
  uint64_t seen = state.sourceChanges - request.sourceChangesSeen;
  if (seen == 0) return false;
  bool reportedLate =
      request.knownBefore != request.sourceBefore && state.lastKnownSource == request.sourceBefore;
  return !(seen == 1 && reportedLate);
}

// The focused application may accept the request and still not switch. The
// re-check runs zorvel only while nothing has happened since: a later
// request, whatever it asks for, is the newer wish, and a change of source
// since the request (to Korean and away again, or to any other source, of
// any language) is somebody's choice, mostly the user's, and is not undone.
void recheckKorean(const HostState& state, const TISInputSourceRef& source,
                   const KoreanRequest& request) {
  if (state.requests != request.number) return;
  CurrentSource current = currentSource();
  if (current.lang == "ko") return;
  if (changedSince(state, request, current)) return;
  runZorvel(state, srcID(source));
  log(state.logURL, "한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행");
}

// The language current once the focused application took the request;
// nothing when it did not and zorvel ran instead.
std::optional<std::string> switchToKorean(HostState& state, const TISInputSourceRef& source,
                                          const KoreanRequest& request) {
  if (input_sources::selectInFocusedApp(source)) {
    // A desktop that switches before it answers has switched: nothing is
    // left to check, and a change after this one is somebody else's.
    std::string after = currentLang();
    if (after == "ko") return after;
    // The scheduled work holds its own reference to the source; the state
    // lives as long as the process.
    ++state.pendingRechecks;
    platform::dispatchAfterMain(koreanRecheckDelaySeconds, [&state, source, request] {
      --state.pendingRechecks;
      recheckKorean(state, source, request);
    });
    return after;
  }
  runZorvel(state, srcID(source));
  log(state.logURL, "한글 전환: 앱에 직접 요청 실패 → zorvel 보조 실행");
  return std::nullopt;
}

// Only a request that asks for a change is outstanding: the language
// already current brings no change to be told from the user's.
void noteSwitchRequest(HostState& state, const std::string& lang, const std::string& before) {
  state.expectedLang = lang;
  state.lastSetAt = wallClockNow();
  if (before != lang) noteRequest(state.outstanding, lang, state.lastSetAt);
}

// Whether a switch was called for, and the language current after the
// request where it was read on the way.
struct CarriedOut {
  bool switched;
  std::optional<std::string> langAfter;
};

CarriedOut carryOut(HostState& state, const std::string& lang, const TISInputSourceRef& source,
                    const CurrentSource& before) {
  if (lang == "ko") {
    std::optional<std::string> after = switchToKorean(
        state, source, {state.requests, state.sourceChanges, state.lastKnownSource, before.id});
    return {before.lang != "ko", after};
  }
  if (before.lang == lang) return {false, std::nullopt};
  // A switch the service refused changed nothing: it is no switch.
  if (platform::TISSelectInputSource(source) == platform::noErr) return {true, std::nullopt};
  log(state.logURL, "입력기 전환 거부: " + srcID(source));
  return {false, std::nullopt};
}

}  // namespace

bool switchTo(HostState& state, const std::string& lang) {
  // Every request, whatever comes of it, is newer than the re-checks before.
  ++state.requests;
  TISInputSourceRef source = findSource(lang);
  if (!source) {
    log(state.logURL, "입력기 없음: " + lang);
    return false;
  }
  CurrentSource before = currentSource();
  noteSwitchRequest(state, lang, before.lang);
  CarriedOut carried = carryOut(state, lang, source, before);
  // The desktop showed the language before and this request's after it:
  // the requests for the one before have been carried out, seen or not.
  if (before.lang != lang && (carried.langAfter ? *carried.langAfter : currentLang()) == lang)
    settleOvertaken(state.outstanding, before.lang);
  return carried.switched;
}

}  // namespace host
