// sway's own keyboard layouts, for a user without an input method: the
// layouts of the user's keyboard (sway's config: input type:keyboard
// xkb_layout) are the sources, GET_INPUTS reads them with the active one,
// RUN_COMMAND "input type:keyboard xkb_switch_layout N" switches every
// keyboard as the user's binding does, and the input subscription tells of
// each change ("xkb_layout"; "xkb_keymap" when the list changed, which
// makes the first layout active), so nothing polls.
//
// Discovery asks for it last, as for Plasma's layouts: where an input
// method runs it is the framework, and it switches layouts of its own.
//
// sway answers a switch to the layout already active with no event, and
// one to an index it does not have with success and no change: the index
// is looked up here, in the list read then.

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/frameworks/sway/sway_layouts.h"
#include "platform/linux/sway/i3_ipc.h"

namespace platform::linux_backend {

namespace {

using nlohmann::json;
using sway::IpcEvent;
using sway::IpcType;

// What GET_INPUTS and the events keep known while observed.
struct KeyboardState {
  std::string identifier;
  std::vector<InputMethod> layouts;
  std::optional<uint32_t> activeIndex;
};

KeyboardState stateOf(const SwayKeyboard& keyboard) {
  return {keyboard.identifier, swayLayouts(keyboard.layoutNames, systemXkbDescriptions()),
          keyboard.activeIndex};
}

std::optional<InputMethod> layoutAt(const KeyboardState& state) {
  if (!state.activeIndex || *state.activeIndex >= state.layouts.size()) return std::nullopt;
  return state.layouts[*state.activeIndex];
}

std::vector<std::string> namesOf(const std::vector<InputMethod>& layouts) {
  std::vector<std::string> names;
  for (const InputMethod& layout : layouts) names.push_back(layout.name);
  return names;
}

// Every command of a RUN_COMMAND reply succeeded.
bool succeeded(const std::optional<json>& reply) {
  if (!reply || !reply->is_array() || reply->empty()) return false;
  for (const json& result : *reply) {
    auto success = result.is_object() ? result.find("success") : result.end();
    if (!result.is_object() || success == result.end() || !success->is_boolean() ||
        !success->get<bool>())
      return false;
  }
  return true;
}

class SwayFramework final : public InputMethodFramework {
 public:
  explicit SwayFramework(std::string socketPath)
      : path_(std::move(socketPath)), requester_(path_) {}
  ~SwayFramework() override { *alive_ = false; }

  FrameworkKind kind() const override { return FrameworkKind::sway; }

  bool isAlive() const override { return !lost_; }

  // The user's keyboard's layouts; none while sway has no keyboard.
  std::optional<std::vector<InputMethod>> enabledInputMethods() override {
    std::optional<KeyboardState> state = current();
    if (!state) return std::nullopt;
    return state->layouts;
  }

  // sway switches only among the keyboard's layouts.
  std::optional<std::vector<InputMethod>> installedInputMethods() override {
    return enabledInputMethods();
  }

  std::optional<InputMethod> currentInputMethod() override {
    std::optional<KeyboardState> state = current();
    if (!state) return std::nullopt;
    return layoutAt(*state);
  }

  bool selectInputMethod(const std::string& name) override {
    std::optional<KeyboardState> state = current();
    if (!state) return false;
    std::optional<uint32_t> index;
    for (uint32_t i = 0; i < state->layouts.size(); ++i) {
      if (state->layouts[i].name == name) index = i;
    }
    if (!index) return false;
    // Sent even to a compositor that did not answer a moment ago: it
    // carries the switches out in turn when it goes on, the last one last.
    std::optional<json> reply = requester_.request(
        IpcType::runCommand, "input type:keyboard xkb_switch_layout " + std::to_string(*index),
        sway::IpcRequester::Delivery::evenUnanswered);
    noteGone();
    if (!succeeded(reply)) return false;
    // sway has carried it out when it answers; its event, which it writes
    // to another connection, may come later. What is known changes now, and
    // its observers hear of it now: the event then changes nothing. A
    // switch to the active layout is no change, and sway sends no event.
    if (state_ && state_->activeIndex != index) {
      state_->activeIndex = index;
      std::weak_ptr<bool> alive = alive_;
      dispatchAsyncMain([this, alive] {
        if (!alive.expired()) observers_.notify(FrameworkChange::currentInputMethod);
      });
    }
    return true;
  }

  Registration observe(std::function<void(FrameworkChange)> handler) override {
    return observers_.add(std::move(handler));
  }

  // Asked once at discovery: a compositor that answers GET_INPUTS.
  bool answers() { return read().has_value(); }

 private:
  // What is known while observed (after the events waiting now are
  // handled), else read afresh.
  std::optional<KeyboardState> current() {
    // A subscription that could not be made when the first observer came
    // (the compositor was slow then) is tried again, or its changes would
    // never be told.
    if (!subscription_ && !observers_.empty() && !lost_) subscribe();
    if (subscription_) {
      subscription_->handlePending();
      if (state_ && subscription_) return state_;
    }
    std::optional<KeyboardState> state = read();
    if (subscription_ && state) state_ = state;
    return state;
  }

  std::optional<KeyboardState> read() {
    if (lost_) return std::nullopt;
    std::optional<json> inputs = requester_.request(IpcType::getInputs);
    noteGone();
    if (!inputs || !inputs->is_array()) return std::nullopt;
    std::optional<SwayKeyboard> keyboard = userKeyboardOf(*inputs);
    if (!keyboard) return KeyboardState{};
    return stateOf(*keyboard);
  }

  // A compositor gone from its socket ends the framework: a new one there
  // (sway restarted) is found by the next discovery.
  void noteGone() {
    if (requester_.compositorGone()) lose();
  }

  void lose() {
    if (lost_) return;
    lost_ = true;
    state_.reset();
    observers_.notifyBoth();
  }

  void subscribe() {
    state_.reset();
    subscription_ = sway::IpcSubscription::open(
        path_, {"input"}, [this](IpcEvent type, const json& event) { handle(type, event); },
        [this] {
          // Called from inside the subscription: it is destroyed from the
          // main queue.
          auto ended =
              std::make_shared<std::unique_ptr<sway::IpcSubscription>>(std::move(subscription_));
          dispatchAsyncMain([ended] { ended->reset(); });
          lose();
        });
    if (!subscription_) return;
    state_ = read();
  }

  void unsubscribe() {
    subscription_.reset();
    state_.reset();
  }

  void handle(IpcEvent type, const json& event) {
    if (type != IpcEvent::input || !event.is_object()) return;
    auto inputField = event.find("input");
    if (inputField == event.end()) return;
    std::optional<SwayKeyboard> keyboard = swayKeyboardOf(*inputField);
    if (!keyboard) return;
    std::string change = sway::textOf(event, "change");
    std::optional<KeyboardState> before = state_;
    bool ours = before && keyboard->identifier == before->identifier;
    if (ours && change == "xkb_layout") {
      state_->activeIndex = keyboard->activeIndex;
    } else if (ours && change == "xkb_keymap" && !keyboard->layoutNames.empty()) {
      *state_ = stateOf(*keyboard);
    } else if (change == "xkb_layout" || change == "xkb_keymap" || change == "added" ||
               change == "removed") {
      // Another keyboard, or the user's keyboard itself came or went: which
      // one is the user's is read again.
      state_ = read();
    } else {
      return;
    }
    announceDifferences(before, state_);
  }

  void announceDifferences(const std::optional<KeyboardState>& before,
                           const std::optional<KeyboardState>& after) {
    std::vector<std::string> oldNames, newNames;
    std::optional<std::string> oldCurrent, newCurrent;
    if (before) {
      oldNames = namesOf(before->layouts);
      if (auto layout = layoutAt(*before)) oldCurrent = layout->name;
    }
    if (after) {
      newNames = namesOf(after->layouts);
      if (auto layout = layoutAt(*after)) newCurrent = layout->name;
    }
    // A handler may end this framework: nothing is touched after it.
    bool listChanged = !before || !after || oldNames != newNames;
    bool currentChanged = !before || !after || oldCurrent != newCurrent;
    std::shared_ptr<bool> alive = alive_;
    if (listChanged) observers_.notify(FrameworkChange::enabledInputMethods);
    if (currentChanged && *alive) observers_.notify(FrameworkChange::currentInputMethod);
  }

  std::string path_;
  sway::IpcRequester requester_;
  bool lost_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  FrameworkObserverSet observers_{[this] { subscribe(); }, [this] { unsubscribe(); }};
  std::unique_ptr<sway::IpcSubscription> subscription_;
  // What the events keep known while observed; empty when unknown.
  std::optional<KeyboardState> state_;
};

}  // namespace

std::unique_ptr<InputMethodFramework> openSwayFramework(const std::string& socketPath) {
  auto framework = std::make_unique<SwayFramework>(socketPath);
  if (!framework->answers()) return nullptr;
  return framework;
}

}  // namespace platform::linux_backend
