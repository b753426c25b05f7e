#pragma once
// What the focused-application request needs from the desktop: four private
// functions found by name at run time, the focused application's message
// port, and property lists (platform/property_list.h).

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/property_list.h"
#include "platform/text_input_sources.h"

namespace platform {

// Looks a function up by name in the whole process (dlsym with the default
// handle on the target platform); null when it is not found.
void* lookupFunction(const char* name);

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

// A remote message port of one process.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  // Sends one request and waits for its reply. `reply` receives the reply's
  // data, or stays empty when the reply carried none.
  virtual int32_t sendRequest(int32_t messageId, const PropertyListData& data,
                              double sendTimeout, double receiveTimeout,
                              const char* replyMode,
                              std::optional<PropertyListData>* reply) = 0;
};

// Signatures of the functions looked up by name.
using CFMessagePortCreatePerProcessRemoteFn =
    std::unique_ptr<MessagePort> (*)(const void* allocator, const std::string& portName,
                                     int32_t pid);
// On success (non-zero) `slot` holds a property list describing the source.
using CreateFlattenedInputSourceFn =
    uint8_t (*)(const TISInputSourceRef& source, std::optional<PropertyListValue>* slot);
using CPSGetKeyFocusProcessFn = int32_t (*)(ProcessSerialNumber* psn, uint8_t* flag);
using GetProcessPIDFn = int32_t (*)(const ProcessSerialNumber* psn, int32_t* pid);

}  // namespace platform
