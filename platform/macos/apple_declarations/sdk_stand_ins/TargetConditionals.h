#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles GoogleTest's headers for a Mac target: the platform macros, as
// Apple documents them, for macOS.
#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_SIMULATOR 0
