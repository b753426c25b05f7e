// The category and type values of input sources, spelt as the target
// platform's constants are named; macOS compares its own constants' texts
// with them.

#include "platform/text_input_sources.h"

namespace platform {

const char* const kTISCategoryKeyboardInputSource = "TISCategoryKeyboardInputSource";
const char* const kTISCategoryPaletteInputSource = "TISCategoryPaletteInputSource";
const char* const kTISTypeKeyboardLayout = "TISTypeKeyboardLayout";
const char* const kTISTypeKeyboardInputMethodWithoutModes =
    "TISTypeKeyboardInputMethodWithoutModes";
const char* const kTISTypeKeyboardInputMode = "TISTypeKeyboardInputMode";
const char* const kTISTypeCharacterPalette = "TISTypeCharacterPalette";

}  // namespace platform
