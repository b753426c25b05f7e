#pragma once
// The Objective-C runtime's basic types and the root class, declared from
// Apple's public documentation for builds without the macOS SDK. `id`,
// `Class`, `SEL` and blocks are the compiler's own.

#if !__has_feature(objc_arc)
#error "The macOS backend is compiled with automatic reference counting (-fobjc-arc)"
#endif

// BOOL is a one-byte C++ bool on arm64 and a signed char on x86_64.
#if defined(__arm64__) || defined(__aarch64__)
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifndef nil
#define nil nullptr
#endif

typedef long NSInteger;
typedef unsigned long NSUInteger;

@class NSString;

@protocol NSObject
- (BOOL)isEqual:(id)object;
- (BOOL)isKindOfClass:(Class)aClass;
- (BOOL)respondsToSelector:(SEL)aSelector;
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject> {
  Class isa;
}
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
@end
