#include "host/switching.h"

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

constexpr double koreanRecheckDelaySeconds = 0.25;

// The focused application may accept the request and still not switch. A
// later request for anything but Korean calls the check off, and so does a
// change the user made after the request: the user's choice is not undone.
void recheckKorean(const HostState& state, const TISInputSourceRef& source,
                   uint64_t userChangesWhenAsked) {
  if (currentLang() == "ko") return;
  if (state.expectedLang != "ko") return;
  if (state.userChanges != userChangesWhenAsked) return;
  runZorvel(state, srcID(source));
  log(state.logURL, "한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행");
}

void switchToKorean(HostState& state, const TISInputSourceRef& source) {
  // Changes are seen on the main thread, so none comes between the request
  // and this count.
  uint64_t userChanges = state.userChanges;
  if (input_sources::selectInFocusedApp(source)) {
    // The scheduled work holds its own reference to the source; the state
    // lives as long as the process.
    platform::dispatchAfterMain(koreanRecheckDelaySeconds, [&state, source, userChanges] {
      recheckKorean(state, source, userChanges);
    });
    return;
  }
  runZorvel(state, srcID(source));
  log(state.logURL, "한글 전환: 앱에 직접 요청 실패 → zorvel 보조 실행");
}

}  // namespace

bool switchTo(HostState& state, const std::string& lang) {
  TISInputSourceRef source = findSource(lang);
  if (!source) {
    log(state.logURL, "입력기 없음: " + lang);
    return false;
  }
  std::string before = currentLang();
  // The language that is already current brings no change to be told from
  // the user's: what the host expects, and since when, stays as it was.
  if (before != lang) {
    state.expectedLang = lang;
    state.lastSetAt = wallClockNow();
    noteRequest(state.outstanding, lang, state.lastSetAt);
  }

  if (lang == "ko") {
    switchToKorean(state, source);
    return before != "ko";
  }
  if (before == lang) return false;
  // A switch the service refused changed nothing: it is no switch.
  if (platform::TISSelectInputSource(source) == platform::noErr) return true;
  log(state.logURL, "입력기 전환 거부: " + srcID(source));
  return false;
}

}  // namespace host
