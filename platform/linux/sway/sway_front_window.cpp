// The focused window's pid from the compositor's tree, kept from its window
// and workspace events while the process observes the desktop.
//
// sway sends a window event "focus" with the newly focused container for
// each change of the focused window, and a workspace event "focus" alone
// when the focus moves to an empty workspace. Other events that can move the
// focus (a window closed or moved) tell where it went only by the events
// after them, if any: the answer is then read from the tree again.

#include "platform/linux/sway/sway_front_window.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/sway/i3_ipc.h"

namespace platform::linux_backend::sway {

namespace {

using nlohmann::json;

bool flagOf(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A window's pid; 0 for a node that is no window (a workspace, an output, a
// split container).
pid_t windowPidOf(const json& node) {
  std::string type = textOf(node, "type");
  if (type != "con" && type != "floating_con") return 0;
  auto pid = node.find("pid");
  if (pid == node.end() || !pid->is_number_integer()) return 0;
  int64_t value = pid->get<int64_t>();
  return value > 0 && value <= INT32_MAX ? static_cast<pid_t>(value) : 0;
}

const json* focusedNode(const json& node) {
  if (!node.is_object()) return nullptr;
  if (flagOf(node, "focused")) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    for (const json& child : *list) {
      if (const json* found = focusedNode(child)) return found;
    }
  }
  return nullptr;
}

bool hasWindows(const json& workspace) {
  for (const char* children : {"nodes", "floating_nodes"}) {
    auto list = workspace.find(children);
    if (list != workspace.end() && list->is_array() && !list->empty()) return true;
  }
  return false;
}

class FrontWindow {
 public:
  std::optional<pid_t> focusedPid(bool watch) {
    std::string path = compositorSocketPath();
    if (path.empty()) return std::nullopt;
    if (path != path_) {
      subscription_.reset();
      pushed_.reset();
      path_ = path;
      requester_ = std::make_unique<IpcRequester>(path);
    }
    if (subscription_ && (subscription_->lost() || !watch)) {
      subscription_.reset();
      pushed_.reset();
    }
    if (watch && !subscription_) subscribe();
    if (subscription_) {
      // Events sent before this question are known before it is answered.
      subscription_->handlePending();
      if (pushed_ && !subscription_->lost()) return pushed_;
    }
    std::optional<json> tree = requester_->request(IpcType::getTree);
    if (!tree) return std::nullopt;
    std::optional<pid_t> pid = focusedPidOfTree(*tree);
    if (subscription_ && !subscription_->lost()) pushed_ = pid;
    return pid;
  }

  static FrontWindow& instance() {
    // Never destroyed: the main loop may still hold its subscription's
    // source while the process exits.
    static FrontWindow* front = new FrontWindow;
    return *front;
  }

 private:
  void subscribe() {
    pushed_.reset();
    subscription_ = IpcSubscription::open(
        path_, {"window", "workspace"},
        [this](IpcEvent type, const json& event) { handle(type, event); },
        [this] { pushed_.reset(); });
  }

  void handle(IpcEvent type, const json& event) {
    std::string change = textOf(event, "change");
    if (type == IpcEvent::window) {
      auto container = event.find("container");
      if (change == "focus" && container != event.end()) {
        pushed_ = windowPidOf(*container);
      } else if (change != "title" && change != "mark" && change != "urgent") {
        pushed_.reset();
      }
    } else if (type == IpcEvent::workspace) {
      auto current = event.find("current");
      if (change == "focus" && current != event.end() && current->is_object() &&
          !hasWindows(*current)) {
        pushed_ = 0;
      } else if (change != "rename" && change != "urgent") {
        // A window focus event for a workspace with windows may come before
        // or after this one.
        pushed_.reset();
      }
    }
  }

  std::string path_;
  std::unique_ptr<IpcRequester> requester_;
  std::unique_ptr<IpcSubscription> subscription_;
  // What the events said last; unknown when they did not say it.
  std::optional<pid_t> pushed_;
};

}  // namespace

std::optional<pid_t> focusedPidOfTree(const json& tree) {
  if (!tree.is_object()) return std::nullopt;
  const json* focused = focusedNode(tree);
  return focused != nullptr ? windowPidOf(*focused) : 0;
}

bool runsOnSway() { return !compositorSocketPath().empty(); }

std::optional<pid_t> focusedWindowPid(bool watch) {
  return FrontWindow::instance().focusedPid(watch);
}

}  // namespace platform::linux_backend::sway
