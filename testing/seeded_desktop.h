#pragma once
// Identifiers of the sources the stand-in desktop seeds on first use.

#include <string>

namespace testing_support {

inline const std::string kABC = "com.apple.keylayout.ABC";
inline const std::string kUS = "com.apple.keylayout.US";  // installed, disabled
inline const std::string kKorean = "com.apple.inputmethod.Korean.2SetKorean";
inline const std::string kJapanese = "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese";
inline const std::string kPalette = "com.apple.CharacterPaletteIM";

}  // namespace testing_support
