#pragma once
// AppKit, Carbon and ApplicationServices, loaded when first needed.
//
// A forwarded `zorvel` call (the hot path of every editor's mode switch)
// needs only the home and temporary directories, a socket and maybe a
// process start, so the executables link nothing heavier than Foundation.
// The local path, the server and the host load the three frameworks here on
// their first input-source, window or notification call, and reach their
// functions, constants and classes by name. The SDK's (or our own)
// declarations still type every call: a function is fetched as a pointer of
// the declared function's own type.

#include <type_traits>

#include "platform/macos/apple_frameworks.h"

namespace platform::macos {

// Loads the three frameworks once, into the process's global symbol scope
// so that a look-up with the default handle finds them. Safe from any
// thread. False when one of them could not be loaded.
bool loadDesktopFrameworks();

// The address of `name` in the whole process once the desktop frameworks
// are loaded (dlsym with the default handle); null when there is none.
void* desktopSymbol(const char* name);

// A function of a desktop framework as a pointer of its declared type, as in
// desktopFunction<decltype(&::TISSelectInputSource)>("TISSelectInputSource").
template <typename FunctionPointer>
FunctionPointer desktopFunction(const char* name) {
  static_assert(std::is_pointer_v<FunctionPointer> &&
                std::is_function_v<std::remove_pointer_t<FunctionPointer>>);
  return reinterpret_cast<FunctionPointer>(desktopSymbol(name));
}

// The value of a constant of a desktop framework (a CFStringRef key, for
// example); `fallback` when the framework lacks it.
template <typename Value>
Value desktopConstant(const char* name, Value fallback) {
  const auto* address = static_cast<const Value*>(desktopSymbol(name));
  return address != nullptr ? *address : fallback;
}

// An Objective-C class of a desktop framework, by name; nil when there is
// none. Messages to it are checked against the class's declared methods.
Class desktopClass(const char* name);

}  // namespace platform::macos
