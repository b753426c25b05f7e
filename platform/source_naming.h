#pragma once
// How this desktop names the input sources the browser host prefers. The
// host's choice of a Korean and an English source, and its reading of the
// current source as English, follow the desktop's own identifiers.

#include <string>
#include <vector>

namespace platform {

// Among the Korean sources, whether this one is preferred: the desktop's
// Korean input method in its usual mode (never a Korean keyboard layout,
// which types Latin letters). `type` is the source's type property ("" when
// absent).
bool isPreferredKoreanSource(const std::string& id, const std::string& type);

// Identifiers of the English keyboard layouts to prefer, best first; any
// English keyboard layout comes after them.
std::vector<std::string> preferredEnglishSourceIds();

// Whether a current source whose first language is neither "ko" nor "en"
// still counts as English: a plain keyboard layout of the desktop.
bool countsAsEnglishLayout(const std::string& id, const std::string& type);

}  // namespace platform
