// KWin runs a script loaded over D-Bus (org.kde.kwin.Scripting.loadScript,
// then run on the script's own object) and the script calls this process
// back with callDBus: the pid of workspace.activeClient (Plasma 5) or
// workspace.activeWindow (Plasma 6, which renamed it), right for Wayland and
// Xwayland clients alike. The callback may come before run's reply.
//
// A watching script also connects to clientActivated (windowActivated on
// Plasma 6), which fires for each activation (on Plasma 5 twice, first with
// no window): each report replaces the last. It is unloaded when the process
// exits, and unloads itself at the next activation after a process that
// ended otherwise.

#include "platform/linux/kwin/kwin_front_window.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/dbus/dbus.h"

namespace platform::linux_backend::kwin {

namespace {

constexpr const char* kKWinName = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kScriptInterface = "org.kde.kwin.Script";
// Where the script calls back; the interface and method are the script's
// own words, answered whatever they are.
constexpr const char* kReportPath = "/org/morvanty/Zorvel/KWinFront";

// The script that reports the active window's pid to `replyTo` (a unique
// name, which the bus never gives again). A watching script also reports
// each activation, and after each asks the bus whether `replyTo` is still
// there: a process that ended without unloading it (killed, or ended by
// _exit, which runs no exit handler) has its script unload itself at the
// next activation.
std::string scriptText(const std::string& replyTo, const std::string& name, bool watch) {
  std::string text = "(function () {\n  var me = '" + replyTo + "';\n";
  text += "  function report(w) {\n    callDBus(me, '";
  text += kReportPath;
  text +=
      "', 'org.morvanty.Zorvel.KWinFront1', 'Front', w ? w.pid : 0);\n"
      "  }\n"
      "  var plasma6 = workspace.activeWindow !== undefined;\n"
      "  report(plasma6 ? workspace.activeWindow : workspace.activeClient);\n";
  if (watch) {
    text +=
        "  (plasma6 ? workspace.windowActivated : workspace.clientActivated).connect(function (w) "
        "{\n"
        "    report(w);\n"
        "    callDBus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',\n"
        "             'NameHasOwner', me, function (owned) {\n"
        "      if (!owned) callDBus('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting',\n"
        "                           'unloadScript', '" +
        name +
        "');\n"
        "    });\n"
        "  });\n";
  }
  return text + "})();\n";
}

class FrontWindow {
 public:
  std::optional<pid_t> activePid(bool watch) {
    if (!connected()) return std::nullopt;
    if (watching_ && reported_ && bus_->isIdle()) return reported_;
    if (watch) watchWanted_ = true;
    if (watch && !watching_) {
      startWatching();
      if (watching_) return reported_;
    }
    if (watching_) {
      // Reports may wait unread: a round trip to the bus reads what came
      // before its answer, and the tap records each report as it is read.
      syncWithBus();
      if (reported_) return reported_;
    }
    if (std::optional<pid_t> once = runOnce()) return once;
    // A KWin that came after the one this process first found (restarted
    // under it) has told nothing of its windows yet: whatever is in front,
    // nothing says it is the caller's application. KWin itself stands for
    // it, a process that is no application's.
    if (replacedKWin_) return kwinPid_;
    return std::nullopt;
  }

  bool kwinPresent() { return connected() && !kwinOwner_.empty(); }

  static FrontWindow& instance() {
    // Never destroyed: the exit handler still needs it.
    static FrontWindow* front = new FrontWindow;
    return *front;
  }

 private:
  bool connected() {
    if (bus_ && bus_->isConnected()) return true;
    watching_ = false;
    reported_.reset();
    kwinOwner_.clear();
    replacedKWin_ = false;
    kwinPid_.reset();
    ownerWatch_ = {};
    bus_ = dbus::Connection::openSessionBus();
    if (!bus_) return false;
    // Reports count only from KWin's own connection, which runs the
    // scripts: anyone on the bus can call here. KWin may be restarted under
    // a running session (kwin_wayland_wrapper keeps its clients): its owner
    // is followed from here on, and taken in the tap at once, so that no
    // report of the KWin before is taken for one of the new one's, nor the
    // other way round. The subscription brings the bus's signal; the tap
    // sees it as soon as it is read, also while a call waits.
    bus_->setSignalTap([this](DBusMessage* signal) {
      if (std::optional<std::string> owner = kwinOwnerIn(signal)) kwinReplaced(*owner);
    });
    ownerWatch_ = bus_->subscribeNameOwnerChanged(kKWinName, [this](const std::string& owner) {
      // A process that watched the KWin before watches the new one.
      if (!owner.empty() && owner == kwinOwner_ && watchWanted_ && !watching_) startWatching();
    });
    kwinOwner_ = bus_->nameOwner(kKWinName).value_or("");
    bus_->answerCallsAt(kReportPath, [this](DBusMessage* call) {
      const char* sender = dbus_message_get_sender(call);
      if (sender == nullptr || kwinOwner_ != sender) return;
      // A script's number arrives as an "i".
      dbus_int32_t pid = -1;
      if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &pid, DBUS_TYPE_INVALID) ||
          pid < 0)
        return;
      reported_ = static_cast<pid_t>(pid);
      ++reports_;
    });
    return true;
  }

  // The new owner of org.kde.KWin that `signal` announces, when it is the
  // bus's NameOwnerChanged for that name.
  static std::optional<std::string> kwinOwnerIn(DBusMessage* signal) {
    const char* sender = dbus_message_get_sender(signal);
    if (!dbus_message_is_signal(signal, DBUS_INTERFACE_DBUS, "NameOwnerChanged") ||
        sender == nullptr || std::string(sender) != DBUS_SERVICE_DBUS)
      return std::nullopt;
    dbus::Reader reader(signal);
    if (reader.readString() != kKWinName) return std::nullopt;
    reader.readString();
    return reader.readString();
  }

  // Called from inside libdbus's dispatch: records, and calls nothing. The
  // scripts went with the KWin before, and what they reported with them.
  void kwinReplaced(const std::string& owner) {
    if (owner == kwinOwner_) return;
    kwinOwner_ = owner;
    replacedKWin_ = true;
    watching_ = false;
    reported_.reset();
    kwinPid_.reset();
  }

  void startWatching() {
    watching_ = runScript(true);
    if (!watching_) return;
    static bool unloadAtExit = [] { return std::atexit([] { instance().unloadWatch(); }) == 0; }();
    (void)unloadAtExit;
  }

  std::optional<pid_t> runOnce() {
    reported_.reset();
    if (replacedKWin_ && !kwinPid_ && !kwinOwner_.empty()) {
      if (std::optional<uint32_t> pid = bus_->connectionProcessId(kwinOwner_))
        kwinPid_ = static_cast<pid_t>(*pid);
    }
    return runScript(false) ? reported_ : std::nullopt;
  }

  // Loads the script, runs it and waits for its first report; a script for
  // one answer is unloaded after it.
  bool runScript(bool watch) {
    std::string name = "zorvel-front-" + std::to_string(getpid()) + (watch ? "-watch" : "");
    std::string file = scriptFile(name);
    if (file.empty()) return false;
    {
      std::ofstream out(file, std::ios::trunc);
      out << scriptText(bus_->uniqueName(), name, watch);
      if (!out) return false;
    }
    std::optional<int32_t> id = load(file, name);
    if (id && *id < 0) {
      // A script of that name is loaded already: left by an earlier process
      // with this pid that ended before its script noticed.
      unload(name, true);
      id = load(file, name);
    }
    bool ran = false;
    if (id && *id >= 0) {
      uint64_t before = reports_;
      // Plasma 5 puts the script's object at /<id>, Plasma 6 at
      // /Scripting/Script<id>.
      std::string number = std::to_string(*id);
      std::string plasma5Path = "/", plasma6Path = "/Scripting/Script";
      plasma5Path += number;
      plasma6Path += number;
      for (const std::string& path : {plasma5Path, plasma6Path}) {
        dbus::Message run = dbus::methodCall(kKWinName, path, kScriptInterface, "run");
        if (!run) break;
        bus_->callAwaiting(std::move(run), [&] { return reports_ > before; });
        if (reports_ > before) {
          ran = true;
          break;
        }
      }
    }
    std::remove(file.c_str());
    if (!watch || !ran) unload(name);
    if (watch && ran) watchName_ = name;
    return ran;
  }

  // KWin's id for the script loaded from `file` as `name`: -1 when a
  // script of that name is loaded already; nothing when KWin did not answer.
  std::optional<int32_t> load(const std::string& file, const std::string& name) {
    dbus::Message request =
        dbus::methodCall(kKWinName, kScriptingPath, kScriptingInterface, "loadScript");
    if (!request || !dbus::appendString(request.get(), file) ||
        !dbus::appendString(request.get(), name))
      return std::nullopt;
    dbus::Message reply = bus_->call(std::move(request));
    dbus_int32_t id = -1;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID))
      return std::nullopt;
    return id;
  }

  // Waits for KWin's answer only when `wait` holds.
  void unload(const std::string& name, bool wait = false) {
    dbus::Message request =
        dbus::methodCall(kKWinName, kScriptingPath, kScriptingInterface, "unloadScript");
    if (!request || !dbus::appendString(request.get(), name)) return;
    if (wait) {
      bus_->call(std::move(request));
      return;
    }
    dbus_message_set_no_reply(request.get(), TRUE);
    bus_->send(std::move(request));
  }

  void syncWithBus() {
    bus_->call(dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId"));
  }

  // The unload is sent before the bus's answer comes back, so it has left.
  void unloadWatch() {
    if (!watching_ || !bus_ || !bus_->isConnected()) return;
    unload(watchName_);
    syncWithBus();
  }

  // In the user's own runtime folder, which KWin (the same user) reads and
  // nobody else can write; empty where the session has none.
  static std::string scriptFile(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return "";
    return std::string(runtime) + "/" + name + ".js";
  }

  std::unique_ptr<dbus::Connection> bus_;
  bool watching_ = false;
  std::string watchName_;
  std::optional<pid_t> reported_;
  uint64_t reports_ = 0;
  std::string kwinOwner_;
  Registration ownerWatch_;
  // Whether this process asked to watch: it watches each KWin that comes.
  bool watchWanted_ = false;
  // Whether org.kde.KWin changed owner since this connection first read it,
  // and the process of its owner now, read once it is needed.
  bool replacedKWin_ = false;
  std::optional<pid_t> kwinPid_;
};

}  // namespace

bool runsOnKWinWayland() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || wayland[0] == '\0') return false;
  return FrontWindow::instance().kwinPresent();
}

std::optional<pid_t> activeWindowPid(bool watch) {
  return FrontWindow::instance().activePid(watch);
}

}  // namespace platform::linux_backend::kwin
