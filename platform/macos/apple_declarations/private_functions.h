#pragma once
// Four functions of the desktop that no SDK header declares; the
// focused-application request finds them by name at run time and calls them
// with these C signatures.

#include <sys/types.h>

extern "C" {

// Core Foundation: the message port named `name` that process `pid` offers.
typedef CFMessagePortRef (*CFMessagePortCreatePerProcessRemoteFunction)(CFAllocatorRef allocator,
                                                                        CFStringRef name,
                                                                        uint32_t pid);

// Carbon (HIToolbox): a property list describing the source, owned by the
// caller, stored in `*flattened`; non-zero on success.
typedef Boolean (*CreateFlattenedInputSourceFunction)(TISInputSourceRef source,
                                                      CFTypeRef* flattened);

// ApplicationServices: the process with keyboard focus; 0 on success.
typedef int32_t (*CPSGetKeyFocusProcessFunction)(ProcessSerialNumber* psn, uint8_t* flag);

// ApplicationServices (Process Manager): the pid of a process serial
// number; 0 on success.
typedef OSStatus (*GetProcessPIDFunction)(const ProcessSerialNumber* psn, pid_t* pid);

}  // extern "C"
