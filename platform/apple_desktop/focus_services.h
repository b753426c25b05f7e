#pragma once
// What the focused-application request (focused_app_request.cpp) needs from
// an Apple desktop: four private functions found by name at run time and the
// focused application's message port. The stand-in and macOS backends
// provide them; property lists come from platform/property_list.h.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/property_list.h"
#include "platform/text_input_sources.h"

namespace platform::apple {

struct ProcessSerialNumber {
  uint32_t highLongOfPSN = 0;
  uint32_t lowLongOfPSN = 0;
};

// Statuses of CFMessagePortSendRequest.
enum : int32_t {
  kCFMessagePortSuccess = 0,
  kCFMessagePortSendTimeout = -1,
  kCFMessagePortReceiveTimeout = -2,
  kCFMessagePortIsInvalid = -3,
  kCFMessagePortTransportError = -4,
};

extern const char* const kCFRunLoopDefaultMode;
// The run-loop mode the request waits for its reply in: one of its own, in
// which no other source of the loop is registered.
extern const char* const kFocusedAppReplyMode;

// A remote message port of one process; released when dropped, never
// invalidated.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  // Sends one request and waits for its reply. `reply` receives the reply's
  // data, or stays empty when the reply carried none.
  virtual int32_t sendRequest(int32_t messageId, const PropertyListData& data, double sendTimeout,
                              double receiveTimeout, const char* replyMode,
                              std::optional<PropertyListData>* reply) = 0;
};

// Typed entry points of the four private functions. Each lookUp…() looks its
// function up by name (dlsym with the default handle on the target platform)
// at the moment it is called and is absent when the desktop lacks it; the
// entry point calls the function with its own C signature and wraps what it
// returns in the platform's handles.

// "CFMessagePortCreatePerProcessRemote": the remote port named `portName` of
// process `pid`, or null.
using CreatePerProcessRemote =
    std::function<std::unique_ptr<MessagePort>(const std::string& portName, int32_t pid)>;
std::optional<CreatePerProcessRemote> lookUpCreatePerProcessRemote();

// "_CreateFlattenedInputSource": a property list describing the source;
// nothing when the function reports failure or leaves its slot null.
using CreateFlattenedInputSource =
    std::function<std::optional<PropertyListValue>(const TISInputSourceRef& source)>;
std::optional<CreateFlattenedInputSource> lookUpCreateFlattenedInputSource();

// "CPSGetKeyFocusProcess": 0 on success, with `psn` naming the process that
// has keyboard focus.
using GetKeyFocusProcess = std::function<int32_t(ProcessSerialNumber* psn, uint8_t* flag)>;
std::optional<GetKeyFocusProcess> lookUpGetKeyFocusProcess();

// "GetProcessPID": 0 on success, with `pid` filled in.
using GetProcessPID = std::function<int32_t(const ProcessSerialNumber* psn, int32_t* pid)>;
std::optional<GetProcessPID> lookUpGetProcessPID();

}  // namespace platform::apple
