// The IBus engines with a mode of their own, how each shows its mode in its
// "InputMode" property, and the sources their modes make.

#include "platform/linux/frameworks/ibus/ibus_engine_modes.h"

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/ibus/ibus.h"

namespace platform::linux_backend {

namespace {

// Each engine as Debian 12 ships it, read from the properties it announces.
// ibus-hangul's toggle is checked in Hangul mode; ibus-anthy names its
// current mode by the symbol of its "InputMode" menu (the states of the
// menu's items are not kept in step), and selects a mode through the item's
// own key; ibus-libpinyin shows "中" or "英". ibus-mozc shows its mode as
// anthy does, by the symbol of its "InputMode" menu, and selects it through
// the item's key; its direct input ("A") is its Latin mode, which types the
// plain layout's letters, while its own Latin mode ("_A") composes them as
// anything else it types and is listed as half-width Latin.
const std::vector<ModedEngine>& modedEngines() {
  static const auto* engines = new std::vector<ModedEngine>{
      {"hangul",
       "org.freedesktop.IBus.Hangul",
       "/org/freedesktop/IBus/Engine",
       true,
       {{"", "", "", 1u, "", ""}, {"latin", "en", " (Latin)", 0u, "", ""}}},
      {"anthy",
       "org.freedesktop.IBus.Anthy",
       "/com/redhat/IBus/engines/Anthy/Engine",
       false,
       {{"", "", "", std::nullopt, "あ", "InputMode.Hiragana"},
        {"latin", "en", " (Latin)", std::nullopt, "_A", "InputMode.Latin"},
        {"katakana", "", " (Katakana)", std::nullopt, "ア", "InputMode.Katakana"},
        {"halfwidth-katakana", "", " (Halfwidth Katakana)", std::nullopt, "_ｱ",
         "InputMode.HalfWidthKatakana"},
        {"wide-latin", "", " (Wide Latin)", std::nullopt, "Ａ", "InputMode.WideLatin"}}},
      {"libpinyin",
       "org.freedesktop.IBus.Libpinyin",
       "/org/freedesktop/IBus/Engine",
       true,
       {{"", "", "", std::nullopt, "中", ""}, {"latin", "en", " (Latin)", std::nullopt, "英", ""}}},
      {"mozc-jp",
       "com.google.IBus.Mozc",
       "/org/freedesktop/IBus/Engine",
       false,
       {{"", "", "", std::nullopt, "あ", "InputMode.Hiragana"},
        {"latin", "en", " (Latin)", std::nullopt, "A", "InputMode.Direct"},
        {"katakana", "", " (Katakana)", std::nullopt, "ア", "InputMode.Katakana"},
        {"halfwidth-katakana", "", " (Halfwidth Katakana)", std::nullopt, "_ｱ",
         "InputMode.HalfWidthKatakana"},
        {"halfwidth-latin", "", " (Halfwidth Latin)", std::nullopt, "_A", "InputMode.Latin"},
        {"wide-latin", "", " (Wide Latin)", std::nullopt, "Ａ", "InputMode.WideLatin"}}},
  };
  return *engines;
}

constexpr const char* kModeProperty = "InputMode";

// An IBusText as IBus serialises it: ("IBusText", attachments, text, attributes).
std::optional<std::string> readText(dbus::Reader& reader) {
  std::optional<dbus::Reader> fields = enterIBusObject(reader, "IBusText");
  if (!fields) return std::nullopt;
  return fields->readString();
}

// An IBusProperty: ("IBusProperty", attachments, key, type, label, icon,
// tooltip, sensitive, visible, state, sub-properties, symbol). Its key, and
// the mode property's state and symbol when it is that one.
struct PropertyRead {
  std::string key;
  InputModeProperty mode;
};

std::optional<PropertyRead> readProperty(dbus::Reader& reader) {
  std::optional<dbus::Reader> fields = enterIBusObject(reader, "IBusProperty");
  if (!fields) return std::nullopt;
  std::optional<std::string> key = fields->readString();
  if (!key) return std::nullopt;
  PropertyRead read;
  read.key = *key;
  if (read.key != kModeProperty) return read;
  // type, label, icon, tooltip, sensitive, visible
  for (int i = 0; i < 6; ++i)
    if (!fields->skip()) return std::nullopt;
  std::optional<uint32_t> state = fields->readUint32();
  if (!state || !fields->skip()) return std::nullopt;
  read.mode.state = *state;
  // Older engines send no symbol.
  if (!fields->atEnd()) read.mode.symbol = readText(*fields).value_or("");
  return read;
}

// An IBusPropList: ("IBusPropList", attachments, properties).
std::optional<InputModeProperty> readModeFromList(dbus::Reader& reader) {
  std::optional<dbus::Reader> fields = enterIBusObject(reader, "IBusPropList");
  if (!fields) return std::nullopt;
  std::optional<dbus::Reader> properties = fields->enter();
  while (properties && !properties->atEnd()) {
    std::optional<PropertyRead> property = readProperty(*properties);
    if (!property) return std::nullopt;
    if (property->key == kModeProperty) return property->mode;
  }
  return std::nullopt;
}

}  // namespace

const ModedEngine* findModedEngine(const std::string& engine) {
  for (const ModedEngine& moded : modedEngines())
    if (moded.engine == engine) return &moded;
  return nullptr;
}

std::optional<EngineAndMode> parseModeName(const std::string& name) {
  size_t at = name.find('@');
  const ModedEngine* engine = findModedEngine(name.substr(0, at));
  if (engine == nullptr) return std::nullopt;
  std::string suffix = at == std::string::npos ? "" : name.substr(at + 1);
  // "hangul@" names nothing: the script mode is the engine's own name.
  if (at != std::string::npos && suffix.empty()) return std::nullopt;
  for (const EngineMode& mode : engine->modes)
    if (mode.suffix == suffix) return EngineAndMode{engine, &mode};
  return std::nullopt;
}

std::string modeSourceName(const ModedEngine& engine, const EngineMode& mode) {
  return mode.suffix.empty() ? engine.engine : engine.engine + "@" + mode.suffix;
}

InputMethod describeMode(const InputMethod& engine, const ModedEngine& moded,
                         const EngineMode& mode) {
  InputMethod source = engine;
  source.name = modeSourceName(moded, mode);
  source.displayName += mode.displayName;
  if (!mode.language.empty()) {
    source.language = mode.language;
    // A Latin mode types the plain layout's letters, as a layout does.
    source.isKeyboardLayout = true;
  }
  return source;
}

std::vector<InputMethod> sourcesOfEngine(const InputMethod& engine) {
  const ModedEngine* moded = findModedEngine(engine.name);
  if (moded == nullptr) return {engine};
  std::vector<InputMethod> sources;
  for (const EngineMode& mode : moded->modes) sources.push_back(describeMode(engine, *moded, mode));
  return sources;
}

const EngineMode* modeShown(const ModedEngine& engine, const InputModeProperty& property) {
  for (const EngineMode& mode : engine.modes) {
    if (mode.state ? *mode.state == property.state : mode.symbol == property.symbol) return &mode;
  }
  return nullptr;
}

std::optional<InputModeProperty> readInputModeProperty(DBusMessage* signal) {
  dbus::Reader reader(signal);
  if (dbus_message_is_signal(signal, kIBusEngineInterface, "RegisterProperties"))
    return readModeFromList(reader);
  if (dbus_message_is_signal(signal, kIBusEngineInterface, "UpdateProperty")) {
    std::optional<PropertyRead> property = readProperty(reader);
    if (property && property->key == kModeProperty) return property->mode;
  }
  return std::nullopt;
}

std::vector<std::string> engineObjectNames(const std::string& introspection) {
  // Each child object is an element <node name="…"/>; the engines' are numbers.
  static const std::string opening = "<node name=\"";
  std::vector<std::string> names;
  for (size_t at = introspection.find(opening); at != std::string::npos;
       at = introspection.find(opening, at + 1)) {
    size_t begin = at + opening.size();
    size_t end = introspection.find('"', begin);
    if (end == std::string::npos) break;
    std::string name = introspection.substr(begin, end - begin);
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      names.push_back(name);
  }
  return names;
}

bool EngineModeRecord::record(DBusMessage* signal) {
  std::optional<InputModeProperty> property = readInputModeProperty(signal);
  const char* sender = dbus_message_get_sender(signal);
  const char* path = dbus_message_get_path(signal);
  if (!property || sender == nullptr || path == nullptr) return false;
  // Anyone may send such signals; a flood of senders must not grow this.
  constexpr size_t kMostSenders = 64;
  if (byOwner_.size() >= kMostSenders && byOwner_.find(sender) == byOwner_.end()) byOwner_.clear();
  auto [entry, added] = byOwner_.try_emplace(sender, Entry{path, *property});
  if (added) return true;
  if (entry->second.path == path && entry->second.property == *property) return false;
  entry->second = Entry{path, *property};
  return true;
}

std::optional<InputModeProperty> EngineModeRecord::lookup(const std::string& owner,
                                                          const std::string& path) const {
  auto found = byOwner_.find(owner);
  if (found == byOwner_.end() || found->second.path != path) return std::nullopt;
  return found->second.property;
}

}  // namespace platform::linux_backend
