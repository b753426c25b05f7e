// The GNOME desktop as its user drives it: sources are switched as the
// user's Super+Space does and the list edited as GNOME's settings do
// (org.gnome.desktop.input-sources sources), through the shell's own
// org.gnome.Shell.Eval on a connection of the driver's own, never through
// the project's extension or the layer under test. The private session runs
// the shell with --unsafe-mode for this driver alone.
//
// The driver names sources as the extension does (xkb:us::eng, hangul,
// hangul@latin) and turns them into the shell's pairs itself:
// ('xkb','us'), ('ibus','hangul'). An engine that keeps a mode of its own is
// one of the shell's sources and, for the user, one source per mode: the
// indicator shows the mode by the engine's symbol, and its menu activates
// the engine's properties. The driver reads and changes the mode the same
// way, by its own table of what the engines show.
//
// One shell serves every test of a session (scripts/im-session gnome), so
// each driver starts by putting back the session's sources and its first one.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/test_support/enabled_list.h"
#include "platform/linux/test_support/gnome_shell_eval.h"
#include "testing/desktop_driver.h"

namespace testing_support {

namespace {

namespace dbus = platform::linux_backend::dbus;

constexpr int kUserTimeoutMs = 5000;  // a person waits longer than a switcher

// One mode of an engine as its user tells it: the symbol the engine shows
// for it on its property `key`, and the property activation (key, state)
// that the indicator's menu sends for it.
struct EngineMode {
  std::string mode;  // "" for the mode that types the engine's script
  std::string key;
  std::string symbol;
  std::string activateKey;
  int activateState;
};

// The engines with modes, by IBus name (ibus-hangul, ibus-anthy,
// ibus-libpinyin, ibus-mozc): hangul and libpinyin switch to the other mode
// on any activation; anthy's and mozc's menus set the mode of the item
// activated checked.
const std::map<std::string, std::vector<EngineMode>>& engineModes() {
  static const std::map<std::string, std::vector<EngineMode>> modes = {
      {"hangul",
       {{"", "InputMode", "한", "InputMode", 1}, {"latin", "InputMode", "EN", "InputMode", 0}}},
      {"anthy",
       {{"", "InputMode", "あ", "InputMode.Hiragana", 1},
        {"latin", "InputMode", "_A", "InputMode.Latin", 1},
        {"katakana", "InputMode", "ア", "InputMode.Katakana", 1},
        {"halfwidth-katakana", "InputMode", "_ｱ", "InputMode.HalfWidthKatakana", 1},
        {"wide-latin", "InputMode", "Ａ", "InputMode.WideLatin", 1}}},
      {"libpinyin",
       {{"", "InputMode", "中", "InputMode", 0}, {"latin", "InputMode", "英", "InputMode", 0}}},
      {"mozc-jp",
       {{"", "InputMode", "あ", "InputMode.Hiragana", 1},
        {"latin", "InputMode", "A", "InputMode.Direct", 1},
        {"katakana", "InputMode", "ア", "InputMode.Katakana", 1},
        {"halfwidth-katakana", "InputMode", "_ｱ", "InputMode.HalfWidthKatakana", 1},
        {"halfwidth-latin", "InputMode", "_A", "InputMode.Latin", 1},
        {"wide-latin", "InputMode", "Ａ", "InputMode.WideLatin", 1}}},
  };
  return modes;
}

// IBus's name of a keyboard layout: xkb:LAYOUT:VARIANT:LANGUAGE.
bool isLayout(const std::string& id) { return id.rfind("xkb:", 0) == 0; }

// The sources the session enabled, in order (scripts/im-session).
std::vector<std::string> sessionSources() {
  std::vector<std::string> ids;
  const char* listed = std::getenv("IM_SESSION_ENGINES");
  std::istringstream words(listed != nullptr ? listed : "xkb:us::eng hangul");
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}

// ENGINE@MODE split into the engine's source and the mode ("" for none).
std::pair<std::string, std::string> sourceAndMode(const std::string& id) {
  size_t at = id.find('@');
  if (isLayout(id) || at == std::string::npos) return {id, ""};
  return {id.substr(0, at), id.substr(at + 1)};
}

// The shell's (type, id) of an identifier: xkb:LAYOUT:VARIANT:LANGUAGE is a
// keyboard layout ("us", "de+nodeadkeys"), ENGINE[@MODE] an IBus engine.
std::pair<std::string, std::string> shellPair(const std::string& id) {
  if (!isLayout(id)) return {"ibus", sourceAndMode(id).first};
  std::vector<std::string> fields;
  std::istringstream parts(id.substr(4));
  for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
  fields.resize(2);
  return {"xkb", fields[1].empty() ? fields[0] : fields[0] + "+" + fields[1]};
}

// Text for a JavaScript string literal.
std::string jsString(const std::string& text) { return nlohmann::json(text).dump(); }

// Code that runs `body` with `m`, the shell's input-source manager (what its
// indicator and Super+Space use).
std::string withManager(const std::string& body) {
  return platform::linux_backend::gnomeShellEvalWith(
      "ui/status/keyboard", "k => { const m = k.getInputSourceManager(); " + body + " }");
}

// JavaScript: the symbol of property `key` in an IBus.PropList, searched
// through its menus; null when it has none.
const char* const kSymbolOf =
    "const symbolOf = (props, key) => { if (!props) return null;"
    " for (let i = 0, p; (p = props.get(i)) != null; ++i) {"
    " if (p.get_key() === key) return p.get_symbol ? p.get_symbol().get_text() : null;"
    " const inner = symbolOf(p.get_sub_props(), key); if (inner !== null) return inner; }"
    " return null; };";

// JavaScript that finds the shell's source `s` of an identifier.
std::string findSource(const std::string& id) {
  auto [type, shellId] = shellPair(id);
  return "const s = Object.values(m.inputSources).find(s => s.type === " + jsString(type) +
         " && s.id === " + jsString(shellId) + ");";
}

class GnomeShellDriver final : public DesktopDriver {
 public:
  GnomeShellDriver() : known_(sessionSources()) {
    if (shellIds() != known_) writeSources(known_);
    waitUntil([&] { return shellIds() == known_; });
    if (!known_.empty() && currentId() != known_.front()) selectAsUser(known_.front());
  }

  std::string koreanInputMethod() const override { return "hangul"; }
  std::string englishLayout() const override { return "xkb:us::eng"; }
  std::string unknownId() const override { return "xkb:no:such:layout"; }

  // What the user can choose: the shell's list, as its indicator shows it,
  // with each mode of an engine that keeps one.
  std::vector<std::string> enabledIds() override {
    std::vector<std::string> ids;
    for (const auto& id : shellIds()) {
      auto modes = engineModes().find(isLayout(id) ? std::string() : id);
      if (modes == engineModes().end()) {
        ids.push_back(id);
        continue;
      }
      for (const auto& mode : modes->second)
        ids.push_back(mode.mode.empty() ? id : id + "@" + mode.mode);
    }
    return ids;
  }

  // What Super+Space does to the chosen source, then, for an engine with
  // modes, what the indicator's menu does until the engine shows the mode.
  bool selectAsUser(const std::string& id) override {
    // The source's properties before, to tell when its engine (started anew
    // by the switch) has registered its own.
    std::optional<nlohmann::json> done = eval(withManager(
        findSource(id) +
        " if (!s) return false; globalThis.zorvelDriverProperties = s.properties;"
        " if (m.currentSource !== s) s.activate(true); else globalThis.zorvelDriverProperties = "
        "undefined; return m.currentSource === s;"));
    if (!done || !done->is_boolean() || !done->get<bool>()) return false;
    const EngineMode* mode = modeOf(id);
    if (mode == nullptr) return true;
    waitUntil([&] {
      std::optional<nlohmann::json> registered = eval(
          withManager("return m.currentSource.properties !== globalThis.zorvelDriverProperties;"));
      return registered && registered->is_boolean() && registered->get<bool>();
    });
    if (symbolNow(*mode) == mode->symbol) return true;
    std::optional<nlohmann::json> activated = eval(platform::linux_backend::gnomeShellEvalWith(
        "misc/ibusManager", "i => { i.getIBusManager().activateProperty(" +
                                jsString(mode->activateKey) + ", " +
                                std::to_string(mode->activateState) + "); return true; }"));
    if (!activated) return false;
    waitUntil([&] { return symbolNow(*mode) == mode->symbol; });
    return symbolNow(*mode) == mode->symbol;
  }

  std::string currentId() override {
    std::optional<nlohmann::json> pair =
        eval(withManager("const s = m.currentSource; return s ? [s.type, s.id] : null;"));
    if (!pair || !pair->is_array()) return "";
    std::string id = identifierOf(*pair);
    auto modes = engineModes().find(isLayout(id) ? std::string() : id);
    if (modes == engineModes().end()) return id;
    std::string symbol = symbolNow(modes->second.front());
    for (const auto& mode : modes->second) {
      if (mode.symbol == symbol) return mode.mode.empty() ? id : id + "@" + mode.mode;
    }
    return id + "@?" + symbol;
  }

  bool knowsDisabledSources() const override { return false; }

  // Turns the shell's source on or off: for a mode, its engine's.
  bool setEnabled(const std::string& given, bool enabled) override {
    const std::string id = sourceAndMode(given).first;
    std::optional<std::vector<std::string>> ids = listWithEnabled(shellIds(), id, enabled);
    if (!ids) return true;
    if (enabled && std::find(known_.begin(), known_.end(), id) == known_.end())
      known_.push_back(id);
    return writeSources(*ids);
  }

  bool setMainScreen(const std::optional<platform::Rect>&) override { return false; }
  bool setFrontmost(const std::optional<pid_t>&) override { return false; }

 private:
  template <typename Done>
  static void waitUntil(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) usleep(25000);
  }

  // The shell's own list, one identifier per source.
  std::vector<std::string> shellIds() {
    std::optional<nlohmann::json> pairs =
        eval(withManager("return Object.keys(m.inputSources).sort((a, b) => a - b)"
                         ".map(i => [m.inputSources[i].type, m.inputSources[i].id]);"));
    std::vector<std::string> ids;
    if (!pairs || !pairs->is_array()) return ids;
    for (const auto& pair : *pairs) ids.push_back(identifierOf(pair));
    return ids;
  }

  // The mode an identifier names, for an engine with modes.
  static const EngineMode* modeOf(const std::string& id) {
    auto [source, mode] = sourceAndMode(id);
    if (isLayout(source)) return nullptr;
    auto modes = engineModes().find(source);
    if (modes == engineModes().end()) return nullptr;
    for (const auto& candidate : modes->second) {
      if (candidate.mode == mode) return &candidate;
    }
    return nullptr;
  }

  // The symbol the current source's engine shows on the mode's property.
  std::string symbolNow(const EngineMode& mode) {
    std::optional<nlohmann::json> symbol = eval(withManager(
        std::string(kSymbolOf) + " const s = m.currentSource; return s ? symbolOf(s.properties, " +
        jsString(mode.key) + ") : null;"));
    return symbol && symbol->is_string() ? symbol->get<std::string>() : "";
  }

  // The identifier of one of the shell's [type, id] pairs, among the ones
  // this driver knows; "type:id" for any other.
  std::string identifierOf(const nlohmann::json& pair) const {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return "";
    std::pair<std::string, std::string> shell{pair[0].get<std::string>(),
                                              pair[1].get<std::string>()};
    for (const auto& id : known_) {
      if (shellPair(id) == shell) return id;
    }
    return shell.first + ":" + shell.second;
  }

  // What GNOME's settings do: the list goes to dconf, and the shell follows.
  bool writeSources(const std::vector<std::string>& ids) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& id : ids) {
      auto [type, shellId] = shellPair(id);
      pairs.push_back({type, shellId});
    }
    std::optional<nlohmann::json> done = eval(
        "(() => { const s = new imports.gi.Gio.Settings({schema_id: "
        "'org.gnome.desktop.input-sources'}); s.set_value('sources', new "
        "imports.gi.GLib.Variant('a(ss)', " +
        pairs.dump() + ")); imports.gi.Gio.Settings.sync(); return true; })()");
    return done.has_value();
  }

  // org.gnome.Shell.Eval: the value as JSON; nothing when the shell refused
  // or did not answer.
  std::optional<nlohmann::json> eval(const std::string& code) {
    dbus::Message request =
        dbus::methodCall("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval");
    if (!request || !dbus::appendString(request.get(), code)) return std::nullopt;
    if (!bus_ || !bus_->isConnected()) {
      bus_ = dbus::Connection::openSessionBus();
      if (!bus_) return std::nullopt;
    }
    dbus::Message reply = bus_->call(std::move(request), kUserTimeoutMs);
    if (!reply) return std::nullopt;
    dbus::Reader reader(reply.get());
    std::optional<bool> success = reader.readBool();
    std::optional<std::string> value = reader.readString();
    if (!success || !*success || !value) return std::nullopt;
    if (value->empty()) return nlohmann::json();
    return nlohmann::json::parse(*value, nullptr, false);
  }

  std::vector<std::string> known_;
  std::unique_ptr<dbus::Connection> bus_;
};

}  // namespace

std::unique_ptr<DesktopDriver> makeGnomeShellDesktopDriver() {
  return std::make_unique<GnomeShellDriver>();
}

}  // namespace testing_support
