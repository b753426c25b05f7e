#pragma once
// Identifiers of the sources the stand-in desktop seeds on first use.

#include <string>

namespace testing_support {

inline const std::string kABC = "com.apple.keylayout.ABC";
inline const std::string kUS = "com.apple.keylayout.US";  // installed, disabled
inline const std::string kKorean = "com.apple.inputmethod.Korean.2SetKorean";
inline const std::string kJapanese = "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese";
// A second keyboard layout, enabled.
inline const std::string kBritish = "com.apple.keylayout.British";
// The character viewer: enabled, select-capable, but no keyboard source.
inline const std::string kPalette = "com.apple.CharacterPaletteIM";

// What `zorvel --list` prints for the seeded desktop, ABC current.
inline const std::string kSeededList =
    "* com.apple.keylayout.ABC\tABC\ten\n"
    "  com.apple.inputmethod.Korean.2SetKorean\t2-Set Korean\tko\n"
    "  com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese\tRomaji\tja\n"
    "  com.apple.inputmethod.SCIM.ITABC\tPinyin - Simplified\tzh-Hans\n"
    "  com.apple.inputmethod.VietnameseIM.VietnameseSimpleTelex\tSimple Telex\tvi\n"
    "  com.apple.keylayout.British\tBritish\ten\n";

}  // namespace testing_support
