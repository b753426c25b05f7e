#pragma once
// The Apple frameworks this backend is written against. On a Mac the SDK's
// own headers are used; elsewhere (the type-check on Linux) our declarations
// of exactly what the backend uses stand in for them, so a Mac build is what
// checks those declarations against the SDK.

#if __has_include(<Carbon/Carbon.h>) && !defined(ZORVEL_OWN_APPLE_DECLARATIONS)
// Carbon's assertion macros would otherwise take the plain names check,
// verify and require from every C++ header included after it.
#ifndef __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES 0
#endif
#import <AppKit/AppKit.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#else
#include "platform/macos/apple_declarations/app_kit.h"
#include "platform/macos/apple_declarations/core_foundation.h"
#include "platform/macos/apple_declarations/dispatch.h"
#include "platform/macos/apple_declarations/foundation.h"
#include "platform/macos/apple_declarations/text_input_sources.h"
#endif

#include <fcntl.h>
#ifndef O_EVTONLY
// Darwin's "open for event notifications only": the descriptor keeps no
// volume busy. Only a Linux type-check lacks it.
#define O_EVTONLY 0x00008000
#endif

#include "platform/macos/apple_declarations/private_functions.h"
