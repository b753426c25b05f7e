// Text Input Sources (Carbon), loaded on first use, and the distributed
// notifications of its changes.

#include "platform/text_input_sources.h"

#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/macos/core_foundation_values.h"
#include "platform/macos/frameworks.h"
#include "platform/macos/input_source_object.h"

// Receives one distributed notification and hands it to the main loop.
@interface ZRVNotificationObserver : NSObject
- (instancetype)initWithBlock:(std::function<void()>)block;
- (void)notificationPosted:(NSNotification*)notification;
- (void)stop;
@end

@implementation ZRVNotificationObserver {
  std::function<void()> _block;
}

- (instancetype)initWithBlock:(std::function<void()>)block {
  self = [super init];
  if (self != nil) _block = std::move(block);
  return self;
}

- (void)notificationPosted:(NSNotification*)notification {
  (void)notification;
  if ([NSThread isMainThread]) {
    [self deliver];
    return;
  }
  ZRVNotificationObserver* observer = self;
  dispatch_async(dispatch_get_main_queue(), ^{
    [observer deliver];
  });
}

- (void)deliver {
  // A copy: the block may end its own registration while it runs. Its own
  // pool: the host runs the bare run loop, which drains none per event.
  std::function<void()> block = _block;
  if (!block) return;
  @autoreleasepool {
    block();
  }
}

- (void)stop {
  _block = nullptr;
}

@end

// The keys and names are read by name at run time as CFStringRef values;
// the declarations (the SDK's on a Mac) must agree.
static_assert(std::is_same_v<decltype(::kTISPropertyInputSourceID), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISPropertyInputSourceLanguages), const CFStringRef>);
static_assert(
    std::is_same_v<decltype(::kTISPropertyInputSourceIsSelectCapable), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISPropertyInputSourceCategory), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISPropertyInputSourceType), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISPropertyLocalizedName), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISCategoryKeyboardInputSource), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISCategoryPaletteInputSource), const CFStringRef>);
static_assert(std::is_same_v<decltype(::kTISTypeKeyboardLayout), const CFStringRef>);
static_assert(
    std::is_same_v<decltype(::kTISNotifySelectedKeyboardInputSourceChanged), const CFStringRef>);
static_assert(
    std::is_same_v<decltype(::kTISNotifyEnabledKeyboardInputSourcesChanged), const CFStringRef>);

namespace platform {

namespace {

using macos::CFOwned;
using macos::desktopConstant;
using macos::desktopFunction;

// The service's constants, each looked up once (main thread only).
CFStringRef tisConstant(const char* name) {
  static std::map<std::string, CFStringRef> found;
  auto known = found.find(name);
  if (known != found.end()) return known->second;
  CFStringRef value = desktopConstant<CFStringRef>(name, nullptr);
  found.emplace(name, value);
  return value;
}

const char* propertyKeyName(PropertyKey key) {
  switch (key) {
    case PropertyKey::InputSourceID:
      return "kTISPropertyInputSourceID";
    case PropertyKey::InputSourceLanguages:
      return "kTISPropertyInputSourceLanguages";
    case PropertyKey::InputSourceIsSelectCapable:
      return "kTISPropertyInputSourceIsSelectCapable";
    case PropertyKey::InputSourceCategory:
      return "kTISPropertyInputSourceCategory";
    case PropertyKey::InputSourceType:
      return "kTISPropertyInputSourceType";
    case PropertyKey::InputSourceLocalizedName:
      return "kTISPropertyLocalizedName";
  }
  return "";
}

std::optional<PropertyValue> stringList(CFTypeRef object) {
  if (object == nullptr || CFGetTypeID(object) != CFArrayGetTypeID()) return std::nullopt;
  auto array = static_cast<CFArrayRef>(object);
  std::vector<std::string> texts;
  for (CFIndex index = 0, count = CFArrayGetCount(array); index < count; ++index) {
    if (auto text = macos::stringFromCF(CFArrayGetValueAtIndex(array, index))) {
      texts.push_back(std::move(*text));
    }
  }
  return PropertyValue{std::move(texts)};
}

std::optional<PropertyValue> boolean(CFTypeRef object) {
  if (object == nullptr || CFGetTypeID(object) != CFBooleanGetTypeID()) return std::nullopt;
  return PropertyValue{CFBooleanGetValue(static_cast<CFBooleanRef>(object)) != 0};
}

// Categories and types are reported by the platform's names for them, so
// callers compare with the platform constants whatever the service's texts.
std::optional<PropertyValue> namedConstant(
    CFTypeRef object, std::initializer_list<std::pair<const char*, const char*>> names) {
  std::optional<std::string> text = macos::stringFromCF(object);
  if (!text) return std::nullopt;
  for (const auto& [serviceName, platformName] : names) {
    CFStringRef constant = tisConstant(serviceName);
    if (constant != nullptr && CFEqual(constant, object)) return PropertyValue{platformName};
  }
  return PropertyValue{std::move(*text)};
}

std::optional<PropertyValue> readProperty(::TISInputSourceRef source, PropertyKey key) {
  static const auto getProperty =
      desktopFunction<decltype(&::TISGetInputSourceProperty)>("TISGetInputSourceProperty");
  CFStringRef keyName = tisConstant(propertyKeyName(key));
  if (getProperty == nullptr || keyName == nullptr) return std::nullopt;
  auto value = static_cast<CFTypeRef>(getProperty(source, keyName));
  switch (key) {
    case PropertyKey::InputSourceID:
    case PropertyKey::InputSourceLocalizedName: {
      auto text = macos::stringFromCF(value);
      return text ? std::optional<PropertyValue>(std::move(*text)) : std::nullopt;
    }
    case PropertyKey::InputSourceLanguages:
      return stringList(value);
    case PropertyKey::InputSourceIsSelectCapable:
      return boolean(value);
    case PropertyKey::InputSourceCategory:
      return namedConstant(value,
                           {{"kTISCategoryKeyboardInputSource", kTISCategoryKeyboardInputSource},
                            {"kTISCategoryPaletteInputSource", kTISCategoryPaletteInputSource}});
    case PropertyKey::InputSourceType:
      return namedConstant(value, {{"kTISTypeKeyboardLayout", kTISTypeKeyboardLayout},
                                   {"kTISTypeKeyboardInputMethodWithoutModes",
                                    kTISTypeKeyboardInputMethodWithoutModes},
                                   {"kTISTypeKeyboardInputMode", kTISTypeKeyboardInputMode},
                                   {"kTISTypeCharacterPalette", kTISTypeCharacterPalette}});
  }
  return std::nullopt;
}

TISInputSourceRef wrap(::TISInputSourceRef owned) {
  if (owned == nullptr) return nullptr;
  return std::make_shared<const InputSourceObject>(owned);
}

// The service's own constant for a category the platform names.
CFStringRef serviceCategory(std::string_view category) {
  if (category == kTISCategoryKeyboardInputSource)
    return tisConstant("kTISCategoryKeyboardInputSource");
  if (category == kTISCategoryPaletteInputSource)
    return tisConstant("kTISCategoryPaletteInputSource");
  return nullptr;
}

std::vector<TISInputSourceRef> createInputSourceList(CFDictionaryRef properties,
                                                     bool includeAllInstalled) {
  static const auto createList =
      desktopFunction<decltype(&::TISCreateInputSourceList)>("TISCreateInputSourceList");
  std::vector<TISInputSourceRef> sources;
  if (createList == nullptr) return sources;
  CFOwned<CFArrayRef> list = macos::adoptCF(createList(properties, includeAllInstalled));
  if (!list) return sources;
  for (CFIndex index = 0, count = CFArrayGetCount(list.get()); index < count; ++index) {
    auto element = static_cast<::TISInputSourceRef>(
        const_cast<void*>(CFArrayGetValueAtIndex(list.get(), index)));
    if (element == nullptr) continue;
    CFRetain(element);
    sources.push_back(wrap(element));
  }
  return sources;
}

const char* notificationName(DistributedNotification name) {
  switch (name) {
    case DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged:
      return "kTISNotifyEnabledKeyboardInputSourcesChanged";
    case DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged:
      return "kTISNotifySelectedKeyboardInputSourceChanged";
  }
  return "";
}

}  // namespace

InputSourceObject::InputSourceObject(::TISInputSourceRef owned) : source(owned) {
  for (PropertyKey key : {PropertyKey::InputSourceID, PropertyKey::InputSourceLanguages,
                          PropertyKey::InputSourceIsSelectCapable, PropertyKey::InputSourceCategory,
                          PropertyKey::InputSourceType, PropertyKey::InputSourceLocalizedName}) {
    properties[static_cast<size_t>(key)] = readProperty(source, key);
  }
}

InputSourceObject::~InputSourceObject() {
  if (source != nullptr) CFRelease(source);
}

std::vector<TISInputSourceRef> TISCreateInputSourceList(bool includeAllInstalled) {
  return createInputSourceList(nullptr, includeAllInstalled);
}

std::vector<TISInputSourceRef> TISCreateInputSourceList(std::string_view category,
                                                        bool includeAllInstalled) {
  CFStringRef key = tisConstant("kTISPropertyInputSourceCategory");
  CFStringRef value = serviceCategory(category);
  if (key == nullptr || value == nullptr) return {};
  const void* keys[] = {key};
  const void* values[] = {value};
  CFOwned<CFDictionaryRef> properties = macos::adoptCF(CFDictionaryCreate(
      nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  if (!properties) return {};
  return createInputSourceList(properties.get(), includeAllInstalled);
}

const PropertyValue* TISGetInputSourceProperty(const TISInputSourceRef& source, PropertyKey key) {
  if (!source) return nullptr;
  const std::optional<PropertyValue>& value = source->properties[static_cast<size_t>(key)];
  return value ? &*value : nullptr;
}

TISInputSourceRef TISCopyCurrentKeyboardInputSource() {
  static const auto copyCurrent = desktopFunction<decltype(&::TISCopyCurrentKeyboardInputSource)>(
      "TISCopyCurrentKeyboardInputSource");
  if (copyCurrent == nullptr) return nullptr;
  return wrap(copyCurrent());
}

int32_t TISSelectInputSource(const TISInputSourceRef& source) {
  static const auto select =
      desktopFunction<decltype(&::TISSelectInputSource)>("TISSelectInputSource");
  if (select == nullptr || !source) return paramErr;
  return select(source->source);
}

// The Text Input Sources service answers within the calling process.
uint64_t unansweredServiceCalls() { return 0; }

// The service tells of every change.
std::string inputSourceServiceAdvice() { return {}; }

// Registered to be delivered at once even while the process is not the
// active application: the host and the server never are.
Registration addObserverForName(DistributedNotification name, std::function<void()> block) {
  CFStringRef cfName = tisConstant(notificationName(name));
  if (cfName == nullptr) return Registration();
  NSString* notification = (__bridge NSString*)cfName;
  ZRVNotificationObserver* observer =
      [[ZRVNotificationObserver alloc] initWithBlock:std::move(block)];
  NSDistributedNotificationCenter* center = [NSDistributedNotificationCenter defaultCenter];
  [center addObserver:observer
                selector:@selector(notificationPosted:)
                    name:notification
                  object:nil
      suspensionBehavior:NSNotificationSuspensionBehaviorDeliverImmediately];
  return Registration([observer, notification] {
    [observer stop];
    [[NSDistributedNotificationCenter defaultCenter] removeObserver:observer
                                                               name:notification
                                                             object:nil];
  });
}

}  // namespace platform
