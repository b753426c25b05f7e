// The focused-application request of an Apple desktop: the focused
// process's Text Services Manager port is sent the flattened source as
// message 7, and the reply's error value decides. Every failure on the way
// is a false result, with nothing printed and nothing kept between calls.

#include "platform/apple_desktop/focused_app_request.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/apple_desktop/app_kit.h"
#include "platform/apple_desktop/focus_services.h"
#include "platform/focused_application.h"

namespace platform::apple {

const char* const kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
// The message port waits for the reply by running the run loop in the reply
// mode. In the default mode every source of the loop could fire inside that
// wait: an enabled-sources notification would rebuild the catalogue in the
// middle of a selection, and the change the request itself causes would be
// handled before its reply.
const char* const kFocusedAppReplyMode = "zorvel.FocusedApplicationReply";

namespace {

constexpr const char* kPortName = "com.apple.tsm.portname";
constexpr int32_t kSelectMessageId = 7;
constexpr double kSendTimeoutSeconds = 0.3;
constexpr double kReceiveTimeoutSeconds = 0.3;
constexpr const char* kRequestKey = "tsmInputSourceSelectedInpSrcKey";
constexpr const char* kReplyErrorKey = "tsmInputModeReplyToServerErrorKey";

// The four private functions, found afresh on every request: the desktop may
// not offer them at all, and nothing about them is worth remembering.
struct FocusFunctions {
  CreatePerProcessRemote createPerProcessRemote;
  CreateFlattenedInputSource createFlattenedInputSource;
  GetKeyFocusProcess getKeyFocusProcess;
  GetProcessPID getProcessPID;
};

// Looked up in this order; the first one missing ends the search.
std::optional<FocusFunctions> lookUpFocusFunctions() {
  FocusFunctions functions;
  auto createPerProcessRemote = lookUpCreatePerProcessRemote();
  if (!createPerProcessRemote) return std::nullopt;
  functions.createPerProcessRemote = std::move(*createPerProcessRemote);
  auto createFlattenedInputSource = lookUpCreateFlattenedInputSource();
  if (!createFlattenedInputSource) return std::nullopt;
  functions.createFlattenedInputSource = std::move(*createFlattenedInputSource);
  auto getKeyFocusProcess = lookUpGetKeyFocusProcess();
  if (!getKeyFocusProcess) return std::nullopt;
  functions.getKeyFocusProcess = std::move(*getKeyFocusProcess);
  auto getProcessPID = lookUpGetProcessPID();
  if (!getProcessPID) return std::nullopt;
  functions.getProcessPID = std::move(*getProcessPID);
  return functions;
}

std::optional<int32_t> focusedProcessId(const FocusFunctions& functions) {
  ProcessSerialNumber psn;
  uint8_t flag = 0;
  int32_t pid = -1;
  if (functions.getKeyFocusProcess(&psn, &flag) != 0) return std::nullopt;
  if (functions.getProcessPID(&psn, &pid) != 0) return std::nullopt;
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::optional<PropertyListData> requestFor(const FocusFunctions& functions,
                                           const TISInputSourceRef& source) {
  std::optional<PropertyListValue> flattened = functions.createFlattenedInputSource(source);
  if (!flattened) return std::nullopt;
  PropertyListValue request{PropertyListDictionary{{kRequestKey, std::move(*flattened)}}};
  return writePropertyList(request);
}

// Numbers are read the way the desktop's number type converts them to a
// 64-bit integer: a real number is cut toward zero. Anything that is not a
// number, and a real that no 64-bit integer can hold, is unreadable.
std::optional<int64_t> integerValue(const PropertyListValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value.value)) return *integer;
  if (const auto* real = std::get_if<double>(&value.value)) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    double truncated = std::trunc(*real);
    if (!std::isfinite(truncated) || truncated < -kTwoTo63 || truncated >= kTwoTo63) {
      return std::nullopt;
    }
    return static_cast<int64_t>(truncated);
  }
  return std::nullopt;
}

}  // namespace

bool replyReportsNoError(const std::optional<PropertyListData>& reply) {
  if (!reply) return true;
  std::optional<PropertyListValue> parsed = readPropertyList(*reply);
  if (!parsed) return true;
  const PropertyListValue* errorValue = parsed->find(kReplyErrorKey);
  if (errorValue == nullptr) return true;
  std::optional<int64_t> error = integerValue(*errorValue);
  return !error || *error == 0;
}

namespace {

bool sendSelectRequest(const TISInputSourceRef& source) {
  std::optional<FocusFunctions> functions = lookUpFocusFunctions();
  if (!functions) return false;
  Application::sharedApplication();

  std::optional<int32_t> pid = focusedProcessId(*functions);
  if (!pid) return false;
  std::optional<PropertyListData> request = requestFor(*functions, source);
  if (!request) return false;
  std::unique_ptr<MessagePort> port = functions->createPerProcessRemote(kPortName, *pid);
  if (!port) return false;

  std::optional<PropertyListData> reply;
  int32_t status = port->sendRequest(kSelectMessageId, *request, kSendTimeoutSeconds,
                                     kReceiveTimeoutSeconds, kFocusedAppReplyMode, &reply);
  if (status != kCFMessagePortSuccess) return false;
  return replyReportsNoError(reply);
}

}  // namespace

}  // namespace platform::apple

namespace platform {

bool askFocusedApplicationToSelect(const TISInputSourceRef& source) {
  return apple::sendSelectRequest(source);
}

}  // namespace platform
