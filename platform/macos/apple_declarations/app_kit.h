#pragma once
// AppKit, and the Core Graphics geometry it takes, as this backend uses them,
// declared from Apple's public documentation for builds without the macOS
// SDK. The backend never names these classes as message receivers: it looks
// them up by name once AppKit is loaded (platform/macos/frameworks.h), so
// these declarations give the compiler the methods' types only.

#include <sys/types.h>

#include "platform/macos/apple_declarations/foundation.h"

typedef double CGFloat;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGPoint CGPoint;
typedef struct CGSize CGSize;
typedef struct CGRect CGRect;
typedef CGRect NSRect;

inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
  NSRect r;
  r.origin.x = x;
  r.origin.y = y;
  r.size.width = w;
  r.size.height = h;
  return r;
}

typedef NSInteger NSApplicationActivationPolicy;
enum : NSInteger {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

typedef NSUInteger NSWindowStyleMask;
enum : NSUInteger {
  NSWindowStyleMaskBorderless = 0,
  NSWindowStyleMaskTitled = 1 << 0,
};

typedef NSUInteger NSBackingStoreType;
enum : NSUInteger {
  NSBackingStoreBuffered = 2,
};

typedef NSInteger NSWindowLevel;

typedef NSUInteger NSWindowCollectionBehavior;
enum : NSUInteger {
  NSWindowCollectionBehaviorCanJoinAllSpaces = 1 << 0,
  NSWindowCollectionBehaviorStationary = 1 << 4,
};

@interface NSResponder : NSObject
@end

@interface NSApplication : NSResponder
@property(class, readonly, strong) NSApplication* sharedApplication;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activateIgnoringOtherApps:(BOOL)flag;
- (void)activate __attribute__((availability(macos, introduced = 14.0)));
@property(getter=isActive, readonly) BOOL active;
- (void)run;
- (void)terminate:(id)sender;
@end

@interface NSColor : NSObject
@property(class, strong, readonly) NSColor* purpleColor;
@end

@interface NSScreen : NSObject
@property(class, readonly, strong) NSScreen* mainScreen;
@property(readonly) NSRect visibleFrame;
@end

@interface NSWindow : NSResponder
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag;
@property(getter=isOpaque) BOOL opaque;
@property(strong) NSColor* backgroundColor;
@property BOOL titlebarAppearsTransparent;
@property NSWindowLevel level;
@property NSWindowCollectionBehavior collectionBehavior;
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed;
- (void)makeKeyAndOrderFront:(id)sender;
@property(getter=isKeyWindow, readonly) BOOL keyWindow;
- (void)close;
@end

@interface NSRunningApplication : NSObject
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, strong) NSRunningApplication* frontmostApplication;
@end
