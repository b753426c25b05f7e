// The focused application of the stand-in desktop and the four functions
// callers look up by name. A fully static executable has no dynamic symbol
// table to search, so each look-up hands out the stand-in's own function; the
// state can mark one of them missing.

#include "platform/apple_desktop/focus_services.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/sim/desktop_state.h"
#include "platform/sim/input_source_object.h"
#include "platform/sim/journal.h"

namespace platform::apple {

namespace {

using nlohmann::json;
using sim::FocusBehaviour;

// Plays the focused application and the functions that lead to it. A caller looks the functions
// up, asks for the focused process and its pid, flattens an input source, opens a port for that
// pid and sends the request. The look-ups, the port's creation and each request read the shared
// desktop state anew, so a change between two steps shows in the next. A request to a live port is
// journalled first and then answered as the configured behaviour says, which may switch the
// current source.
constexpr const char* kPortName = "com.apple.tsm.portname";
constexpr const char* kRequestKey = "tsmInputSourceSelectedInpSrcKey";
constexpr const char* kErrorKey = "tsmInputModeReplyToServerErrorKey";
constexpr int32_t kProcessNotFound = -600;

// Recurses through arrays and dictionaries to give the journal a readable body. A key that occurs
// twice keeps its last value, since each one is assigned in turn.
json plistToJson(const PropertyListValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PropertyListData>) {
          return json{{"data", json::binary_t(std::vector<uint8_t>(v.begin(), v.end()))}};
        } else if constexpr (std::is_same_v<T, PropertyListArray>) {
          json array = json::array();
          for (const auto& element : v) array.push_back(plistToJson(element));
          return array;
        } else if constexpr (std::is_same_v<T, PropertyListDictionary>) {
          json object = json::object();
          for (const auto& [key, element] : v) object[key] = plistToJson(element);
          return object;
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no number for infinity or NaN, so these become null.
          return std::isfinite(v) ? json(v) : json(nullptr);
        } else {
          return json(v);
        }
      },
      value.value);
}

// Follows the request down to the id: the body, the flattened source under its key, then the
// identifier, which must be text. A gap at any step gives nothing, and the request then counts as
// naming an unknown source.
std::optional<std::string> requestedSourceId(const std::optional<PropertyListValue>& body) {
  if (!body) return std::nullopt;
  const PropertyListValue* flattened = body->find(kRequestKey);
  if (flattened == nullptr) return std::nullopt;
  const PropertyListValue* id = flattened->find("TISInputSourceID");
  if (id == nullptr) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&id->value)) return *text;
  return std::nullopt;
}

// A value that cannot be written gives empty data, so the caller still gets a reply, with no bytes
// in it.
PropertyListData encode(const PropertyListValue& value) {
  return writePropertyList(value).value_or(PropertyListData{});
}

// The answer is a dictionary with one number: 0 for an accepted request, another value for a
// refusal.
PropertyListData errorReply(int64_t error) {
  return encode(PropertyListValue{PropertyListDictionary{{kErrorKey, PropertyListValue{error}}}});
}

// The application switches through the text input service, which refuses
// what it would refuse anyone.
bool isSelectableSource(const sim::DesktopState& state, const std::string& id) {
  for (size_t index = 0; index < state.sources.size(); ++index)
    if (state.sources[index].id == id) return sim::canBecomeCurrent(state, index);
  return false;
}

// Switches to `id` as the focused application does after accepting.
bool selectInApplication(const std::string& id) {
  bool found = false;
  sim::updateState([&](sim::DesktopState& state) {
    for (size_t index = 0; index < state.sources.size(); ++index) {
      if (state.sources[index].id == id && sim::canBecomeCurrent(state, index)) {
        found = true;
        sim::journalCall("focusedAppSelect", {{"id", id}});
        if (state.currentIndex == index) return false;
        state.currentIndex = index;
        return true;
      }
    }
    return false;
  });
  return found;
}

// A delay longer than the clock can count to is due at the end of time.
void scheduleSwitch(const std::string& id, int64_t delayMs) {
  int64_t now = sim::wallClockMs();
  // Cut to what is left before the maximum, so that the sum below cannot overflow. With `now` at
  // 1000 the largest delay loses 1000 and falls due exactly at the maximum.
  int64_t delay = std::clamp<int64_t>(delayMs, 0, std::numeric_limits<int64_t>::max() - now);
  sim::updateState([&](sim::DesktopState& state) {
    // There is one slot, so a later request replaces a switch that is still waiting.
    state.pendingSwitch = sim::PendingSwitch{id, now + delay};
    return true;
  });
}

void sleepFor(double seconds) {
  // Written as a negation so that NaN is turned away along with zero and negative values.
  if (!(seconds > 0)) return;
  // The cap also keeps the cast to time_t in range when the timeout is huge or infinite.
  seconds = std::min(seconds, 3600.0);
  // Whole seconds and the rest in nanoseconds: 1.25 gives 1 and 250000000.
  timespec pause{static_cast<time_t>(seconds),
                 static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
  // nanosleep writes the time left into its second argument, so a sleep of 0.3 s that a signal
  // breaks off after 0.1 s goes on for the remaining 0.2 s.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

class SimMessagePort : public MessagePort {
 public:
  explicit SimMessagePort(int32_t pid) : pid_(pid) {}

  int32_t sendRequest(int32_t messageId, const PropertyListData& data, double,
                      double receiveTimeout, const char* replyMode,
                      std::optional<PropertyListData>* reply) override {
    if (reply != nullptr) reply->reset();
    auto snapshot = sim::readState();
    const sim::FocusedApp& app = snapshot->state.focusedApp;
    // The application behind the port has gone or no longer has one.
    if (app.pid != pid_ || app.behaviour == FocusBehaviour::noPort ||
        app.behaviour == FocusBehaviour::noFocusedProcess)
      return kCFMessagePortIsInvalid;

    auto body = readPropertyList(data);
    auto id = requestedSourceId(body);
    bool knownSource = id && isSelectableSource(snapshot->state, *id);
    const char* outcome = sim::behaviourName(app.behaviour);
    bool accepting = app.behaviour == FocusBehaviour::accept ||
                     app.behaviour == FocusBehaviour::acceptWithoutSwitch ||
                     app.behaviour == FocusBehaviour::acceptAfterDelay;
    // An application cannot switch to a source the request does not name.
    if (accepting && !knownSource) outcome = "unknownSource";
    // The application switches through the text input service: while that
    // is stopped, the switch waits with it and the application's answer
    // does not come in time.
    bool serviceStopped = snapshot->state.serviceStopped && accepting && knownSource;
    if (serviceStopped) outcome = "serviceStopped";
    sim::journalCall("focusedAppRequest",
                     {{"focusedPid", pid_},
                      {"messageId", messageId},
                      {"body", body ? plistToJson(*body) : json(nullptr)},
                      {"replyMode", replyMode != nullptr ? json(replyMode) : json(nullptr)},
                      {"outcome", outcome}});
    if (serviceStopped && sim::holdWhileStopped(*id)) return kCFMessagePortReceiveTimeout;
    std::optional<PropertyListData> answer;
    if (accepting && !knownSource) {
      answer = errorReply(1);
    } else {
      switch (app.behaviour) {
        case FocusBehaviour::accept:
          selectInApplication(*id);
          answer = errorReply(0);
          break;
        case FocusBehaviour::acceptWithoutSwitch:
          answer = errorReply(0);
          break;
        case FocusBehaviour::acceptAfterDelay:
          scheduleSwitch(*id, app.delayMs);
          answer = errorReply(0);
          break;
        case FocusBehaviour::errorValue:
          answer = errorReply(app.errorValue);
          break;
        case FocusBehaviour::noData:
          break;
        case FocusBehaviour::notPropertyList: {
          const char garbage[] = "\x01\x02 this is no property list <plist";
          answer = PropertyListData(garbage, garbage + sizeof garbage - 1);
          break;
        }
        case FocusBehaviour::notDictionary:
          answer = encode(PropertyListValue{PropertyListArray{PropertyListValue{int64_t{1}}}});
          break;
        case FocusBehaviour::noErrorKey:
          answer = encode(PropertyListValue{
              PropertyListDictionary{{"tsmOtherKey", PropertyListValue{int64_t{1}}}}});
          break;
        case FocusBehaviour::nonNumericError:
          answer = encode(PropertyListValue{
              PropertyListDictionary{{kErrorKey, PropertyListValue{std::string("busy")}}}});
          break;
        case FocusBehaviour::timeout:
          sleepFor(receiveTimeout);
          return kCFMessagePortReceiveTimeout;
        case FocusBehaviour::noPort:
        case FocusBehaviour::noFocusedProcess:
          return kCFMessagePortIsInvalid;
      }
    }
    if (reply != nullptr) *reply = std::move(answer);
    return kCFMessagePortSuccess;
  }

 private:
  int32_t pid_;
};

// The flattened form names the source by its identifier and languages.
std::optional<PropertyListValue> createFlattenedInputSource(const TISInputSourceRef& source) {
  if (!source) return std::nullopt;
  PropertyListDictionary flattened;
  // A property that is missing or of another type is left out, so such a source still gives a
  // dictionary, possibly an empty one.
  if (source->id)
    if (const auto* id = std::get_if<std::string>(&*source->id))
      flattened.push_back({"TISInputSourceID", PropertyListValue{*id}});
  if (source->languages) {
    if (const auto* languages = std::get_if<std::vector<std::string>>(&*source->languages)) {
      PropertyListArray list;
      for (const auto& language : *languages) list.push_back(PropertyListValue{language});
      flattened.push_back({"TISInputSourceLanguages", PropertyListValue{std::move(list)}});
    }
  }
  return PropertyListValue{std::move(flattened)};
}

// Gives a port only for the one known name and the pid that has the focus now; otherwise the
// result is null and the caller has nothing to send on.
std::unique_ptr<MessagePort> createPerProcessRemote(const std::string& portName, int32_t pid) {
  // The snapshot is held while `app` is read: a desktop whose state cannot be
  // stored gives a snapshot that nothing else keeps alive.
  auto snapshot = sim::readState();
  const sim::FocusedApp& app = snapshot->state.focusedApp;
  if (portName != kPortName || pid != app.pid || app.behaviour == FocusBehaviour::noPort ||
      app.behaviour == FocusBehaviour::noFocusedProcess)
    return nullptr;
  return std::make_unique<SimMessagePort>(pid);
}

// The serial number names the focused process by its pid.
int32_t getKeyFocusProcess(ProcessSerialNumber* psn, uint8_t*) {
  auto snapshot = sim::readState();
  const sim::FocusedApp& app = snapshot->state.focusedApp;
  if (app.behaviour == FocusBehaviour::noFocusedProcess || psn == nullptr) return kProcessNotFound;
  psn->highLongOfPSN = 0;
  // A negative pid is carried over bit for bit: -5 becomes 4294967291 here, and getProcessPID
  // turns it back into -5.
  psn->lowLongOfPSN = static_cast<uint32_t>(app.pid);
  return 0;
}

// Undoes what getKeyFocusProcess stored, from the low half alone. The state is not read, so any
// serial number is accepted and the caller has to judge the pid.
int32_t getProcessPID(const ProcessSerialNumber* psn, int32_t* pid) {
  if (psn == nullptr || pid == nullptr) return kProcessNotFound;
  *pid = static_cast<int32_t>(psn->lowLongOfPSN);
  return 0;
}

// The desktop can be told to lack any one of the functions, as an older or
// newer system might.
template <typename Function>
std::optional<Function> lookUp(const char* name, Function function) {
  // Copied out, as the snapshot may be gone after this statement. The mark is checked at look-up
  // only, so a function handed out earlier can still be called after it is marked missing.
  auto missing = sim::readState()->state.missingFunction;
  if (missing && *missing == name) return std::nullopt;
  return function;
}

}  // namespace

// The type is spelled out so that the plain function is converted to the one callers hold;
// deduced, it would be the function's own pointer type.
std::optional<CreatePerProcessRemote> lookUpCreatePerProcessRemote() {
  return lookUp<CreatePerProcessRemote>("CFMessagePortCreatePerProcessRemote",
                                        createPerProcessRemote);
}

std::optional<CreateFlattenedInputSource> lookUpCreateFlattenedInputSource() {
  return lookUp<CreateFlattenedInputSource>("_CreateFlattenedInputSource",
                                            createFlattenedInputSource);
}

std::optional<GetKeyFocusProcess> lookUpGetKeyFocusProcess() {
  return lookUp<GetKeyFocusProcess>("CPSGetKeyFocusProcess", getKeyFocusProcess);
}

std::optional<GetProcessPID> lookUpGetProcessPID() {
  return lookUp<GetProcessPID>("GetProcessPID", getProcessPID);
}

}  // namespace platform::apple
