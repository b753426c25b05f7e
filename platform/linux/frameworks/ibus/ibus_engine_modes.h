#pragma once
// The IBus engines that keep an input mode of their own: ibus-hangul's
// Hangul and Latin modes, ibus-anthy's and ibus-mozc's kana, katakana and
// Latin modes, ibus-libpinyin's Chinese and English modes. What the keys type depends on
// the mode as much as on the engine, so each mode is an input source of its
// own: the engine's own name for its script mode ("hangul"), and the
// engine's name, "@" and the mode for the others ("hangul@latin").
//
// An engine shows its mode only to IBus's panel, through its top-level
// property "InputMode" in the RegisterProperties and UpdateProperty signals
// it sends on IBus's bus; any client there may listen to them, and may ask
// the engine's own object to activate a property.

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/frameworks/input_method_framework.h"

namespace platform::linux_backend {

inline constexpr const char* kIBusEngineInterface = "org.freedesktop.IBus.Engine";

// The engine's property "InputMode" as it last announced it.
struct InputModeProperty {
  uint32_t state = 0;
  std::string symbol;
  bool operator==(const InputModeProperty&) const = default;
};

struct EngineMode {
  std::string suffix;       // "" for the script mode; "latin", "katakana"
  std::string language;     // "" keeps the engine's own; "en" for a Latin mode
  std::string displayName;  // appended to the engine's: " (Latin)"
  // How the engine shows this mode: the toggle's state (ibus-hangul), or
  // the symbol it gives the property (ibus-anthy, ibus-libpinyin; its
  // label is translated, the symbol is not).
  std::optional<uint32_t> state;
  std::string symbol;
  // The property that puts an engine whose activation sets a mode (not
  // toggles it) in this mode: ibus-anthy's radio items.
  std::string activationKey;
};

struct ModedEngine {
  std::string engine;        // IBus's engine name: "hangul"
  std::string busName;       // the name its process owns on IBus's bus
  std::string objectFolder;  // its engine objects are <objectFolder>/<n>
  // Activating "InputMode" switches between the two modes whatever state
  // is asked for (ibus-hangul, ibus-libpinyin); otherwise each mode has a
  // property of its own that selects it.
  bool activationToggles = false;
  std::vector<EngineMode> modes;  // the script mode first
};

// The engine `engine` names, when it keeps a mode of its own.
const ModedEngine* findModedEngine(const std::string& engine);

// A source's name taken apart: the moded engine and its mode; nothing when
// the name is not one of a moded engine's modes.
struct EngineAndMode {
  const ModedEngine* engine;
  const EngineMode* mode;
};
std::optional<EngineAndMode> parseModeName(const std::string& name);

std::string modeSourceName(const ModedEngine& engine, const EngineMode& mode);

// The engine as IBus describes it, once per mode when it keeps modes.
std::vector<InputMethod> sourcesOfEngine(const InputMethod& engine);

// The engine's description as the source of one of its modes.
InputMethod describeMode(const InputMethod& engine, const ModedEngine& moded,
                         const EngineMode& mode);

// The mode an engine shows with `property`; nothing when it matches none.
const EngineMode* modeShown(const ModedEngine& engine, const InputModeProperty& property);

// The "InputMode" property a RegisterProperties or UpdateProperty signal
// carries; nothing when it carries none.
std::optional<InputModeProperty> readInputModeProperty(DBusMessage* signal);

// The numbered children of an engine folder in an Introspect reply's XML.
std::vector<std::string> engineObjectNames(const std::string& introspection);

// What the engines last announced of their mode, by the unique name of the
// connection that sent it and the engine object it concerns. Whoever sent
// a signal is recorded under its own unique name, which the bus gives it:
// a reader asks only for the name the engine's bus name belongs to.
class EngineModeRecord {
 public:
  // Records the mode a signal announces; true when it differs from what
  // its sender announced last (a new engine object counts as a change).
  bool record(DBusMessage* signal);
  std::optional<InputModeProperty> lookup(const std::string& owner, const std::string& path) const;

 private:
  struct Entry {
    std::string path;
    InputModeProperty property;
  };
  // One engine object per process while IBus keeps one global engine.
  std::map<std::string, Entry> byOwner_;
};

}  // namespace platform::linux_backend
