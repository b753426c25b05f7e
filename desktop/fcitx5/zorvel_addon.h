#pragma once
// Fcitx5 tells nobody but the focused input context's own client when the
// input method changes, and nobody at all when the groups change. This addon,
// loaded by Fcitx5 itself, watches the instance's events and announces both
// on the session bus from Fcitx5's own connection, where zorvel and
// morvanty-host trust them, and answers the current input method and group in
// one call. It switches nothing: SetCurrentIM on Fcitx5's controller already
// does that in one call.
//
//   object /org/morvanty/Zorvel, interface org.morvanty.Zorvel.Fcitx5
//   Current() -> (s input method, s group, s program)
//   signal CurrentInputMethodChanged(s input method, s group, s program)
//   signal GroupsChanged(s current group)
//
// "Current" is what Fcitx5's controller calls current (CurrentInputMethod):
// the input method of the most recently focused input context, "" when there
// is none; the program is that context's, "" where its client did not say.

#include <fcitx-utils/dbus/bus.h>
#include <fcitx-utils/dbus/objectvtable.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/handlertable.h>
#include <fcitx-utils/signals.h>
#include <fcitx/addoninstance.h>
#include <fcitx/instance.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zorvel_fcitx5 {

inline constexpr const char* kObjectPath = "/org/morvanty/Zorvel";
inline constexpr const char* kInterface = "org.morvanty.Zorvel.Fcitx5";

class Announcer;

class ZorvelAddon final : public fcitx::AddonInstance {
 public:
  explicit ZorvelAddon(fcitx::Instance* instance);
  ~ZorvelAddon() override;

 private:
  struct State {
    std::string inputMethod;
    std::string group;
    std::string program;
  };
  State stateNow();
  std::string currentGroup();
  // Announces the current input method when it is not the one last announced.
  void announceIfChanged();
  // After the event being handled is done with: a context that loses the
  // focus or goes away is still the most recent one while its event runs.
  void announceIfChangedLater();
  void announceGroups();
  void watch(fcitx::EventType type, void (ZorvelAddon::*react)());

  fcitx::Instance* instance_;
  fcitx::dbus::Bus* bus_;
  std::unique_ptr<Announcer> announcer_;
  std::string announced_;
  std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> watchers_;
  std::vector<fcitx::ScopedConnection> groupListChanges_;
  std::unique_ptr<fcitx::EventSource> deferred_;
};

}  // namespace zorvel_fcitx5
