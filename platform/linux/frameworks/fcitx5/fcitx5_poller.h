#pragma once
// Fcitx5 broadcasts no change of its current input method or of its groups.
// While somebody observes, this asks for both on a timer and looks at the
// user's profile file, which Fcitx5 replaces whenever the groups are edited.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/dbus/dbus.h"
#include "platform/main_loop.h"

namespace platform::linux_backend {

// What tells a replaced or rewritten file from the one seen before.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;

  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

FileStamp stampOf(const std::string& path);

class Fcitx5Poller {
 public:
  // What one round of questions found, against the round before.
  struct Round {
    bool currentChanged = false;
    bool enabledChanged = false;
  };
  struct Handlers {
    // Every answered round, changed or not: an unchanged one confirms that
    // what the caller keeps of the enabled set still holds.
    std::function<void(Round)> answered;
    // The daemon left or was replaced.
    std::function<void()> lost;
  };

  // `current` and `group` are what observers know now; anything else later
  // is a change. Either handler may destroy the poller.
  Fcitx5Poller(dbus::Connection& bus, std::string profilePath, std::string current,
               std::string group, Handlers handlers);
  Fcitx5Poller(const Fcitx5Poller&) = delete;
  Fcitx5Poller& operator=(const Fcitx5Poller&) = delete;

 private:
  struct PendingRound;

  void poll();
  void answered(PendingRound& round);
  void reportLost();

  dbus::Connection& bus_;
  std::string profilePath_;
  std::string current_;
  std::string group_;
  FileStamp profile_;
  Handlers handlers_;
  bool inFlight_ = false;
  Registration timer_;
  Registration currentCall_;
  Registration groupCall_;
  Registration ownerChanged_;
};

}  // namespace platform::linux_backend
