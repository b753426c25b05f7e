#pragma once
// Keyboard input sources as the desktop's text input service offers them:
// list the enabled ones, read their properties, copy the current one, select
// one, and observe changes of the selection and of the enabled set.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/main_loop.h"

namespace platform {

// One input source as the service describes it; defined by the backend.
struct InputSourceObject;

// A reference-counted handle of one input source. Copying retains, dropping
// the last copy releases.
using TISInputSourceRef = std::shared_ptr<const InputSourceObject>;

// A property value: a text, a Boolean or a list of texts.
using PropertyValue = std::variant<std::string, bool, std::vector<std::string>>;

enum class PropertyKey {
  InputSourceID,
  InputSourceLanguages,
  InputSourceIsSelectCapable,
  InputSourceCategory,
  InputSourceType,
  // The name the desktop shows the user, in the user's language.
  InputSourceLocalizedName,
};

extern const char* const kTISCategoryKeyboardInputSource;
extern const char* const kTISCategoryPaletteInputSource;
extern const char* const kTISTypeKeyboardLayout;
extern const char* const kTISTypeKeyboardInputMethodWithoutModes;
extern const char* const kTISTypeKeyboardInputMode;
extern const char* const kTISTypeCharacterPalette;

// The enabled input sources of every category, in the service's order (the
// installed but disabled ones too when `includeAllInstalled`).
std::vector<TISInputSourceRef> TISCreateInputSourceList(bool includeAllInstalled);
// The same, of one category only (kTISCategory…), asked of the service in the
// call itself: every installed source of every category can be a long list
// to build in a process that lives as long as the user's session.
std::vector<TISInputSourceRef> TISCreateInputSourceList(std::string_view category,
                                                        bool includeAllInstalled);

// The property's value, borrowed from the source (valid while the source is
// held), or null when the source lacks it.
const PropertyValue* TISGetInputSourceProperty(const TISInputSourceRef& source, PropertyKey key);

// The property as a `Value` (a text, a Boolean or a list of texts), copied;
// nothing when the source is null, lacks it, or holds another type.
template <typename Value>
std::optional<Value> propertyAs(const TISInputSourceRef& source, PropertyKey key) {
  const PropertyValue* value = source ? TISGetInputSourceProperty(source, key) : nullptr;
  const Value* typed = value != nullptr ? std::get_if<Value>(value) : nullptr;
  if (typed == nullptr) return std::nullopt;
  return *typed;
}

// The current keyboard input source; null when the service has none (an
// input-method framework that is not running, or has nothing selected).
TISInputSourceRef TISCopyCurrentKeyboardInputSource();

// The statuses TISSelectInputSource returns.
inline constexpr int32_t noErr = 0;
inline constexpr int32_t paramErr = -50;

// Makes the source current: noErr, or paramErr when the service refuses, as
// it does for a source that is not select-capable or not enabled, and for an
// input mode whose input method is not enabled. A palette (the character
// viewer) is shown, not made current: the current keyboard source stays.
int32_t TISSelectInputSource(const TISInputSourceRef& source);

// How many calls of this process to the service (the focused application's
// request included) got no answer in time, its daemon stopped or stuck,
// counted from the start of the process. When the count grows across an
// operation, what the operation gave (no source, an empty list, a failed
// selection) tells nothing of the sources. A selection the service did not
// answer is still carried out once it answers, after everything asked of it
// before: the last one asked for is the one that stands.
uint64_t unansweredServiceCalls();

// What the user could do so that the service tells of its changes instead of
// being asked for them over and over (on Linux: have Fcitx5 load the
// project's addon); empty when there is nothing to do. May ask the service:
// for `zorvel --list`, not for every call.
std::string inputSourceServiceAdvice();

enum class DistributedNotification {
  kTISNotifyEnabledKeyboardInputSourcesChanged,
  kTISNotifySelectedKeyboardInputSourceChanged,
};

// Calls `block` on the main loop for each posting of `name` by any process of
// the user. The block gets no contents.
Registration addObserverForName(DistributedNotification name, std::function<void()> block);

}  // namespace platform
