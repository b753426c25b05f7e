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
  platform::CFMessagePortCreatePerProcessRemoteFn createPerProcessRemote = nullptr;
  platform::CreateFlattenedInputSourceFn createFlattenedInputSource = nullptr;
  platform::CPSGetKeyFocusProcessFn getKeyFocusProcess = nullptr;
  platform::GetProcessPIDFn getProcessPID = nullptr;
};

template <typename Function>
bool lookUp(const char* name, Function& function) {
  function = reinterpret_cast<Function>(platform::lookupFunction(name));
  return function != nullptr;
}

std::optional<FocusFunctions> lookUpFocusFunctions() {
  FocusFunctions functions;
  bool found = lookUp("CFMessagePortCreatePerProcessRemote", functions.createPerProcessRemote) &&
               lookUp("_CreateFlattenedInputSource", functions.createFlattenedInputSource) &&
               lookUp("CPSGetKeyFocusProcess", functions.getKeyFocusProcess) &&
               lookUp("GetProcessPID", functions.getProcessPID);
  if (!found) return std::nullopt;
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
  std::optional<platform::PropertyListValue> flattened;
  if (functions.createFlattenedInputSource(source, &flattened) == 0 || !flattened) {
    return std::nullopt;
  }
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
  std::optional<FocusFunctions> functions = lookUpFocusFunctions();
  if (!functions) return false;
  platform::Application::sharedApplication();

  std::optional<int32_t> pid = focusedProcessId(*functions);
  if (!pid) return false;
  std::optional<platform::PropertyListData> request = requestFor(*functions, source);
  if (!request) return false;
  std::unique_ptr<platform::MessagePort> port =
      functions->createPerProcessRemote(nullptr, kPortName, *pid);
  if (!port) return false;

  std::optional<platform::PropertyListData> reply;
  int32_t status = port->sendRequest(kSelectMessageId, *request, kSendTimeoutSeconds,
                                     kReceiveTimeoutSeconds, platform::kCFRunLoopDefaultMode,
                                     &reply);
  if (status != platform::kCFMessagePortSuccess) return false;
  return replyReportsNoError(reply);
}

}  // namespace input_sources
