#include "input_sources/focused_app_request.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/application.h"
#include "platform/focus_services.h"

namespace input_sources {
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
  platform::CreatePerProcessRemote createPerProcessRemote;
  platform::CreateFlattenedInputSource createFlattenedInputSource;
  platform::GetKeyFocusProcess getKeyFocusProcess;
  platform::GetProcessPID getProcessPID;
};

// Looked up in this order; the first one missing ends the search.
std::optional<FocusFunctions> lookUpFocusFunctions() {
  FocusFunctions functions;
  auto createPerProcessRemote = platform::lookUpCreatePerProcessRemote();
  if (!createPerProcessRemote) return std::nullopt;
  functions.createPerProcessRemote = std::move(*createPerProcessRemote);
  auto createFlattenedInputSource = platform::lookUpCreateFlattenedInputSource();
  if (!createFlattenedInputSource) return std::nullopt;
  functions.createFlattenedInputSource = std::move(*createFlattenedInputSource);
  auto getKeyFocusProcess = platform::lookUpGetKeyFocusProcess();
  if (!getKeyFocusProcess) return std::nullopt;
  functions.getKeyFocusProcess = std::move(*getKeyFocusProcess);
  auto getProcessPID = platform::lookUpGetProcessPID();
  if (!getProcessPID) return std::nullopt;
  functions.getProcessPID = std::move(*getProcessPID);
  return functions;
}

std::optional<int32_t> focusedProcessId(const FocusFunctions& functions) {
  platform::ProcessSerialNumber psn;
  uint8_t flag = 0;
  int32_t pid = -1;
  if (functions.getKeyFocusProcess(&psn, &flag) != 0) return std::nullopt;
  if (functions.getProcessPID(&psn, &pid) != 0) return std::nullopt;
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::optional<platform::PropertyListData> requestFor(const FocusFunctions& functions,
                                                     const platform::TISInputSourceRef& source) {
  std::optional<platform::PropertyListValue> flattened =
      functions.createFlattenedInputSource(source);
  if (!flattened) return std::nullopt;
  platform::PropertyListValue request{
      platform::PropertyListDictionary{{kRequestKey, std::move(*flattened)}}};
  return platform::CFPropertyListCreateXMLData(request);
}

// Numbers are read the way the desktop's number type converts them to a
// 64-bit integer: a real number is cut toward zero. Anything that is not a
// number, and a real that no 64-bit integer can hold, is unreadable.
std::optional<int64_t> integerValue(const platform::PropertyListValue& value) {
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

bool replyReportsNoError(const std::optional<platform::PropertyListData>& reply) {
  if (!reply) return true;
  std::optional<platform::PropertyListValue> parsed = platform::CFPropertyListCreateWithData(*reply);
  if (!parsed) return true;
  const platform::PropertyListValue* errorValue = parsed->find(kReplyErrorKey);
  if (errorValue == nullptr) return true;
  std::optional<int64_t> error = integerValue(*errorValue);
  return !error || *error == 0;
}

bool selectInFocusedApp(const platform::TISInputSourceRef& source) {
  // An input-method framework that switches the focused input context itself
  // answers for the application.
  if (std::optional<bool> answered = platform::switchFocusedInputContext(source)) return *answered;
  std::optional<FocusFunctions> functions = lookUpFocusFunctions();
  if (!functions) return false;
  platform::Application::sharedApplication();

  std::optional<int32_t> pid = focusedProcessId(*functions);
  if (!pid) return false;
  std::optional<platform::PropertyListData> request = requestFor(*functions, source);
  if (!request) return false;
  std::unique_ptr<platform::MessagePort> port =
      functions->createPerProcessRemote(kPortName, *pid);
  if (!port) return false;

  std::optional<platform::PropertyListData> reply;
  int32_t status = port->sendRequest(kSelectMessageId, *request, kSendTimeoutSeconds,
                                     kReceiveTimeoutSeconds, platform::kCFRunLoopDefaultMode,
                                     &reply);
  if (status != platform::kCFMessagePortSuccess) return false;
  return replyReportsNoError(reply);
}

}  // namespace input_sources
