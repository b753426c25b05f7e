// The GNOME desktop as its user drives it: sources are switched as the
// user's Super+Space does and the list edited as GNOME's settings do
// (org.gnome.desktop.input-sources sources), through the shell's own
// org.gnome.Shell.Eval on a connection of the driver's own, never through
// the project's extension or the layer under test. The private session runs
// the shell with --unsafe-mode for this driver alone.
//
// The driver names sources as the extension does (xkb:us::eng, hangul) and
// turns them into the shell's pairs itself: ('xkb','us'), ('ibus','hangul').
//
// One shell serves every test of a session (scripts/im-session gnome), so
// each driver starts by putting back the session's sources and its first one.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/linux/dbus.h"
#include "platform/linux/gnome_shell_eval.h"
#include "testing/desktop_driver.h"

namespace testing_support {

namespace {

namespace dbus = platform::linux_backend::dbus;

constexpr int kUserTimeoutMs = 5000;  // a person waits longer than a switcher

// The sources the session enabled, in order (scripts/im-session).
std::vector<std::string> sessionSources() {
  std::vector<std::string> ids;
  const char* listed = std::getenv("IM_SESSION_ENGINES");
  std::istringstream words(listed != nullptr ? listed : "xkb:us::eng hangul");
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}

// The shell's (type, id) of an identifier: xkb:LAYOUT:VARIANT:LANGUAGE is a
// keyboard layout ("us", "de+nodeadkeys"), anything else an IBus engine.
std::pair<std::string, std::string> shellPair(const std::string& id) {
  if (id.rfind("xkb:", 0) != 0) return {"ibus", id};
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

class GnomeShellDriver final : public DesktopDriver {
 public:
  GnomeShellDriver() : known_(sessionSources()) {
    if (enabledIds() != known_) writeSources(known_);
    waitUntil([&] { return enabledIds() == known_; });
    if (!known_.empty() && currentId() != known_.front()) selectAsUser(known_.front());
  }

  std::string koreanInputMethod() const override { return "hangul"; }
  std::string englishLayout() const override { return "xkb:us::eng"; }
  std::string unknownId() const override { return "xkb:no:such:layout"; }

  // The shell's own list, as its indicator shows it.
  std::vector<std::string> enabledIds() override {
    std::optional<nlohmann::json> pairs =
        eval(withManager("return Object.keys(m.inputSources).sort((a, b) => a - b)"
                         ".map(i => [m.inputSources[i].type, m.inputSources[i].id]);"));
    std::vector<std::string> ids;
    if (!pairs || !pairs->is_array()) return ids;
    for (const auto& pair : *pairs) ids.push_back(identifierOf(pair));
    return ids;
  }

  // What Super+Space does to the chosen source.
  bool selectAsUser(const std::string& id) override {
    auto [type, shellId] = shellPair(id);
    std::optional<nlohmann::json> done = eval(withManager(
        "const s = Object.values(m.inputSources).find(s => s.type === " + jsString(type) +
        " && s.id === " + jsString(shellId) +
        "); if (!s) return false; s.activate(true); return m.currentSource === s;"));
    return done && done->is_boolean() && done->get<bool>();
  }

  std::string currentId() override {
    std::optional<nlohmann::json> pair =
        eval(withManager("const s = m.currentSource; return s ? [s.type, s.id] : null;"));
    if (!pair || !pair->is_array()) return "";
    return identifierOf(*pair);
  }

  bool knowsDisabledSources() const override { return false; }

  bool setEnabled(const std::string& id, bool enabled) override {
    std::vector<std::string> ids = enabledIds();
    auto found = std::find(ids.begin(), ids.end(), id);
    if (enabled == (found != ids.end())) return true;
    if (enabled) {
      ids.push_back(id);
      if (std::find(known_.begin(), known_.end(), id) == known_.end()) known_.push_back(id);
    } else {
      ids.erase(found);
    }
    return writeSources(ids);
  }

  bool setMainScreen(const std::optional<platform::Rect>&) override { return false; }
  bool setFrontmost(const std::optional<pid_t>&) override { return false; }

 private:
  template <typename Done>
  static void waitUntil(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) usleep(25000);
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
    if (shell.first == "ibus") return shell.second;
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
