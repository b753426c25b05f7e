#pragma once
// Telling the extension when the language of the current input source
// changes, whether the host or the user caused it, and whether the browser
// was in front at the time.

#include <deque>
#include <optional>
#include <string>

#include "host/host_state.h"

namespace host {

// A change counts as the host's own within this time of its latest request.
inline constexpr std::chrono::milliseconds ownSwitchWindow{1500};

// Records a request for `lang` made at `at` as outstanding; requests past
// the window are forgotten.
void noteRequest(std::deque<RequestedSwitch>& outstanding, const std::string& lang,
                 WallClockTime at);

// Whether a change to `current`, seen at `now`, is the host's own: it is
// when it reaches the language of a request still outstanding and asked
// less than the window ago, whatever was asked after it (a request can land
// after a later one: a focused application may switch when it likes). The
// oldest such request is then settled, with the requests for the same
// language right after it (carried out on top of it, they change nothing
// that could be seen), so that the user's own change back to that language
// is the user's. A change that matches none settles nothing: the user's
// change does not stop the host's pending requests from landing.
bool settleOwnSwitch(std::deque<RequestedSwitch>& outstanding, const std::string& current,
                     WallClockTime now);

// Settles the requests for `lang` still outstanding once the desktop has
// been seen to carry out a later request for another language: they were
// carried out before it (a desktop that is polled may never have shown
// them), and a later change to `lang` is not theirs but somebody's choice.
void settleOvertaken(std::deque<RequestedSwitch>& outstanding, const std::string& lang);

// True when the host's parent (the browser) is the frontmost application, or
// when no application is.
bool browserIsFront();

// The handler of the desktop's selected-source notification. Main thread.
void inputSourceChanged(HostState& state);

}  // namespace host
