#include "platform/macos/frameworks.h"

#include <dlfcn.h>

namespace platform::macos {
namespace {

constexpr const char* kFrameworkPaths[] = {
    "/System/Library/Frameworks/AppKit.framework/AppKit",
    "/System/Library/Frameworks/Carbon.framework/Carbon",
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices",
};

bool loadAll() {
  bool loaded = true;
  for (const char* path : kFrameworkPaths) {
    // Never closed: their code and classes are used until the process ends.
    if (::dlopen(path, RTLD_LAZY | RTLD_GLOBAL) == nullptr) loaded = false;
  }
  return loaded;
}

}  // namespace

bool loadDesktopFrameworks() {
  static const bool loaded = loadAll();
  return loaded;
}

void* desktopSymbol(const char* name) {
  loadDesktopFrameworks();
  return ::dlsym(RTLD_DEFAULT, name);
}

Class desktopClass(const char* name) {
  loadDesktopFrameworks();
  NSString* className = [NSString stringWithUTF8String:name];
  return className != nil ? NSClassFromString(className) : nil;
}

}  // namespace platform::macos
