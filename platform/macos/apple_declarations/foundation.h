/*
 * Declares just enough of Foundation for Objective-C code to type-check calls on strings,
 * notifications, the main bundle and threads. The two directory functions return strings whose
 * bytes are read through UTF8String, and observers are registered with the distributed center by
 * selector and name.
 */
#pragma once
// Foundation as this backend uses it, declared from Apple's public
// documentation for builds without the macOS SDK.

#include "platform/macos/apple_declarations/core_foundation.h"
#include "platform/macos/apple_declarations/objc_runtime.h"

@interface NSString : NSObject
+ (instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
@property(readonly) NSUInteger length;
// The attribute says the bytes belong to the string, so ARC keeps the receiver alive while the
// pointer is in use. Copy the bytes if they must outlive the string.
@property(readonly) const char* UTF8String __attribute__((objc_returns_inner_pointer));
@end

typedef NSString* NSNotificationName;

@interface NSNotification : NSObject
@property(readonly, copy) NSNotificationName name;
@end

@interface NSNotificationCenter : NSObject
- (void)removeObserver:(id)observer name:(NSNotificationName)aName object:(id)anObject;
@end

typedef NSUInteger NSNotificationSuspensionBehavior;
enum : NSUInteger {
  NSNotificationSuspensionBehaviorDrop = 1,
  NSNotificationSuspensionBehaviorCoalesce = 2,
  NSNotificationSuspensionBehaviorHold = 3,
  NSNotificationSuspensionBehaviorDeliverImmediately = 4,
};

// Inherits the removal method and redeclares it with an NSString object, since distributed
// notifications identify their sender by a string.
@interface NSDistributedNotificationCenter : NSNotificationCenter
+ (NSDistributedNotificationCenter*)defaultCenter;
- (void)addObserver:(id)observer
              selector:(SEL)selector
                  name:(NSNotificationName)name
                object:(NSString*)object
    suspensionBehavior:(NSNotificationSuspensionBehavior)suspensionBehavior;
- (void)removeObserver:(id)observer name:(NSNotificationName)aName object:(NSString*)anObject;
@end

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
@property(readonly, copy) NSString* executablePath;
@end

@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
@end

extern "C" {
NSString* NSHomeDirectory(void);
NSString* NSTemporaryDirectory(void);
Class NSClassFromString(NSString* aClassName);
}
