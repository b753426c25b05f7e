#pragma once
// The four functions of the desktop that the focused-application request
// finds by name at run time, with the C signatures it calls them with. No
// SDK header declares the first three; GetProcessPID is declared in
// HIServices/Processes.h (deprecated since macOS 10.9) and is looked up like
// the others, so that a system without it costs a failed request, not a
// failed start.

#include <sys/types.h>

extern "C" {

// Core Foundation: the message port named `name` that process `pid` offers.
// Core Foundation's own source takes the pid as a CFIndex, a full register.
typedef CFMessagePortRef (*CFMessagePortCreatePerProcessRemoteFunction)(CFAllocatorRef allocator,
                                                                        CFStringRef name,
                                                                        CFIndex pid);

// Carbon (HIToolbox): a property list describing the source, owned by the
// caller, stored in `*flattened`; non-zero on success.
typedef Boolean (*CreateFlattenedInputSourceFunction)(TISInputSourceRef source,
                                                      CFTypeRef* flattened);

// ApplicationServices: the process with keyboard focus; 0 on success.
typedef int32_t (*CPSGetKeyFocusProcessFunction)(ProcessSerialNumber* psn, uint8_t* flag);

// ApplicationServices (HIServices' Process Manager): the pid of a process
// serial number; 0 on success.
typedef OSStatus (*GetProcessPIDFunction)(const ProcessSerialNumber* psn, pid_t* pid);

}  // extern "C"
