#include "platform/linux/frameworks/fcitx5/fcitx5_poller.h"

#include <sys/stat.h>

#include "platform/linux/frameworks/fcitx5/fcitx5.h"

namespace platform::linux_backend {

namespace {

// A user's switch reaches observers within this, plus a round trip: well
// inside the quarter second after which a switch looks missed. Each poll is
// two small calls, about a quarter of a millisecond of work all told.
constexpr double kPollSeconds = 0.1;

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && modifiedSeconds == other.modifiedSeconds &&
         modifiedNanoseconds == other.modifiedNanoseconds;
}

FileStamp stampOf(const std::string& path) {
  FileStamp stamp;
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modifiedSeconds = static_cast<long>(status.st_mtim.tv_sec);
  stamp.modifiedNanoseconds = static_cast<long>(status.st_mtim.tv_nsec);
  return stamp;
}

struct Fcitx5Poller::PendingRound {
  int waiting = 2;
  std::optional<std::string> current;
  std::optional<std::string> group;
};

Fcitx5Poller::Fcitx5Poller(dbus::Connection& bus, std::string profilePath, std::string current,
                           std::string group, Handlers handlers)
    : bus_(bus),
      profilePath_(std::move(profilePath)),
      current_(std::move(current)),
      group_(std::move(group)),
      profile_(stampOf(profilePath_)),
      handlers_(std::move(handlers)) {
  // A daemon that quits or is replaced is heard of at once.
  ownerChanged_ = bus_.subscribeNameOwnerChanged(kFcitx5ServiceName,
                                                 [this](const std::string&) { reportLost(); });
  timer_ = addTimer(kPollSeconds, kPollSeconds, [this] { poll(); });
}

// Both questions go out together and never hold the main loop: the host and
// the server keep answering while the daemon thinks.
void Fcitx5Poller::poll() {
  if (inFlight_) return;
  inFlight_ = true;
  auto round = std::make_shared<PendingRound>();
  currentCall_ =
      bus_.callAsync(fcitx5ControllerCall("CurrentInputMethod"), [this, round](DBusMessage* reply) {
        if (reply != nullptr) round->current = dbus::Reader(reply).readString();
        answered(*round);
      });
  groupCall_ = bus_.callAsync(fcitx5ControllerCall("CurrentInputMethodGroup"),
                              [this, round](DBusMessage* reply) {
                                if (reply != nullptr)
                                  round->group = dbus::Reader(reply).readString();
                                answered(*round);
                              });
}

// The handlers are called last: either may destroy this poller.
void Fcitx5Poller::answered(PendingRound& round) {
  if (--round.waiting > 0) return;
  inFlight_ = false;
  if (!round.current || !round.group) {
    // A slow daemon changes nothing; one that left does.
    if (!bus_.isConnected() || !bus_.nameHasOwner(kFcitx5ServiceName).value_or(true)) reportLost();
    return;
  }
  Round found;
  found.currentChanged = *round.current != current_;
  FileStamp profile = stampOf(profilePath_);
  found.enabledChanged = *round.group != group_ || profile != profile_;
  current_ = *round.current;
  group_ = *round.group;
  profile_ = profile;
  // A copy, since the handler may destroy this poller and its handlers.
  std::function<void(Round)> handler = handlers_.answered;
  handler(found);
}

void Fcitx5Poller::reportLost() {
  std::function<void()> handler = handlers_.lost;
  handler();
}

}  // namespace platform::linux_backend
