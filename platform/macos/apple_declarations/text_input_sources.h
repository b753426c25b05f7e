#pragma once
// The Text Input Sources service of Carbon (HIToolbox) and the process
// serial number of the Process Manager, declared from Apple's public
// documentation for builds without the macOS SDK. The backend calls none of
// these by link: it takes their addresses at run time once Carbon is loaded,
// with these declarations as the types (platform/macos/frameworks.h).

#include "platform/macos/apple_declarations/core_foundation.h"

extern "C" {

typedef struct __TISInputSource* TISInputSourceRef;

struct ProcessSerialNumber {
  UInt32 highLongOfPSN;
  UInt32 lowLongOfPSN;
};
typedef struct ProcessSerialNumber ProcessSerialNumber;

CFArrayRef TISCreateInputSourceList(CFDictionaryRef properties, Boolean includeAllInstalled);
void* TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey);
TISInputSourceRef TISCopyCurrentKeyboardInputSource(void);
OSStatus TISSelectInputSource(TISInputSourceRef inputSource);
OSStatus TISEnableInputSource(TISInputSourceRef inputSource);
OSStatus TISDisableInputSource(TISInputSourceRef inputSource);

extern const CFStringRef kTISPropertyInputSourceID;
extern const CFStringRef kTISPropertyInputSourceLanguages;
extern const CFStringRef kTISPropertyInputSourceIsSelectCapable;
extern const CFStringRef kTISPropertyInputSourceCategory;
extern const CFStringRef kTISPropertyInputSourceType;
extern const CFStringRef kTISPropertyLocalizedName;

extern const CFStringRef kTISCategoryKeyboardInputSource;
extern const CFStringRef kTISCategoryPaletteInputSource;
extern const CFStringRef kTISTypeKeyboardLayout;
extern const CFStringRef kTISTypeKeyboardInputMethodWithoutModes;
extern const CFStringRef kTISTypeKeyboardInputMode;
extern const CFStringRef kTISTypeCharacterPalette;

extern const CFStringRef kTISNotifySelectedKeyboardInputSourceChanged;
extern const CFStringRef kTISNotifyEnabledKeyboardInputSourcesChanged;

}  // extern "C"
