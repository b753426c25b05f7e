// The focused application's Text Services Manager port, reached through
// four functions that no SDK header declares. Each is looked up by name in
// the whole process every time its look-up runs (the desktop frameworks are
// loaded first, as they hold three of them) and called with its own C
// signature.

#include "platform/apple_desktop/focus_services.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/macos/core_foundation_values.h"
#include "platform/macos/frameworks.h"
#include "platform/macos/input_source_object.h"

namespace platform::apple {

namespace {

using macos::adoptCF;
using macos::CFOwned;

template <typename FunctionPointer>
FunctionPointer lookUp(const char* name) {
  macos::loadDesktopFrameworks();
  return reinterpret_cast<FunctionPointer>(::dlsym(RTLD_DEFAULT, name));
}

// The platform's name of the default mode stands for Core Foundation's own
// constant; any other mode is passed by its text.
CFOwned<CFStringRef> runLoopMode(const char* mode) {
  if (mode == nullptr || std::strcmp(mode, kCFRunLoopDefaultMode) == 0) {
    return CFOwned<CFStringRef>(static_cast<CFStringRef>(CFRetain(::kCFRunLoopDefaultMode)));
  }
  return macos::createCFString(mode);
}

class RemoteMessagePort : public MessagePort {
 public:
  explicit RemoteMessagePort(CFMessagePortRef port) : port_(port) {}

  int32_t sendRequest(int32_t messageId, const PropertyListData& data, double sendTimeout,
                      double receiveTimeout, const char* replyMode,
                      std::optional<PropertyListData>* reply) override {
    if (reply != nullptr) reply->reset();
    CFOwned<CFDataRef> body =
        adoptCF(CFDataCreate(kCFAllocatorDefault, data.data(), static_cast<CFIndex>(data.size())));
    CFOwned<CFStringRef> mode = runLoopMode(replyMode);
    if (!body || !mode) return kCFMessagePortTransportError;
    // A reply mode makes the request two-way: with a NULL mode it would be
    // sent one-way and no reply awaited. The slot only receives the reply.
    CFDataRef replyData = nullptr;
    int32_t status = CFMessagePortSendRequest(port_.get(), messageId, body.get(), sendTimeout,
                                              receiveTimeout, mode.get(), &replyData);
    CFOwned<CFDataRef> ownedReply = adoptCF(replyData);
    if (status == kCFMessagePortSuccess && ownedReply && reply != nullptr) {
      const UInt8* bytes = CFDataGetBytePtr(ownedReply.get());
      *reply = PropertyListData(bytes, bytes + CFDataGetLength(ownedReply.get()));
    }
    return status;
  }

 private:
  // Released when dropped, never invalidated: the port is the focused
  // application's, only this reference to it is ours.
  CFOwned<CFMessagePortRef> port_;
};

}  // namespace

std::optional<CreatePerProcessRemote> lookUpCreatePerProcessRemote() {
  auto create =
      lookUp<CFMessagePortCreatePerProcessRemoteFunction>("CFMessagePortCreatePerProcessRemote");
  if (create == nullptr) return std::nullopt;
  return CreatePerProcessRemote(
      [create](const std::string& portName, int32_t pid) -> std::unique_ptr<MessagePort> {
        CFOwned<CFStringRef> name = macos::createCFString(portName);
        if (!name) return nullptr;
        CFMessagePortRef port = create(nullptr, name.get(), static_cast<CFIndex>(pid));
        if (port == nullptr) return nullptr;
        return std::make_unique<RemoteMessagePort>(port);
      });
}

std::optional<CreateFlattenedInputSource> lookUpCreateFlattenedInputSource() {
  auto flatten = lookUp<CreateFlattenedInputSourceFunction>("_CreateFlattenedInputSource");
  if (flatten == nullptr) return std::nullopt;
  return CreateFlattenedInputSource(
      [flatten](const TISInputSourceRef& source) -> std::optional<PropertyListValue> {
        if (!source) return std::nullopt;
        CFTypeRef slot = nullptr;
        Boolean created = flatten(source->source, &slot);
        CFOwned<CFTypeRef> flattened = adoptCF(slot);
        if (created == 0 || !flattened) return std::nullopt;
        // A description holding a type the value tree lacks cannot be passed
        // on unchanged, so it counts as a failure.
        return macos::propertyListValueFromCF(flattened.get());
      });
}

std::optional<GetKeyFocusProcess> lookUpGetKeyFocusProcess() {
  auto getFocus = lookUp<CPSGetKeyFocusProcessFunction>("CPSGetKeyFocusProcess");
  if (getFocus == nullptr) return std::nullopt;
  return GetKeyFocusProcess([getFocus](ProcessSerialNumber* psn, uint8_t* flag) -> int32_t {
    if (psn == nullptr || flag == nullptr) return -1;
    ::ProcessSerialNumber serial = {psn->highLongOfPSN, psn->lowLongOfPSN};
    int32_t status = getFocus(&serial, flag);
    psn->highLongOfPSN = serial.highLongOfPSN;
    psn->lowLongOfPSN = serial.lowLongOfPSN;
    return status;
  });
}

std::optional<GetProcessPID> lookUpGetProcessPID() {
  auto getPid = lookUp<GetProcessPIDFunction>("GetProcessPID");
  if (getPid == nullptr) return std::nullopt;
  return GetProcessPID([getPid](const ProcessSerialNumber* psn, int32_t* pid) -> int32_t {
    if (psn == nullptr || pid == nullptr) return -1;
    const ::ProcessSerialNumber serial = {psn->highLongOfPSN, psn->lowLongOfPSN};
    pid_t processId = *pid;
    OSStatus status = getPid(&serial, &processId);
    *pid = processId;
    return status;
  });
}

}  // namespace platform::apple
