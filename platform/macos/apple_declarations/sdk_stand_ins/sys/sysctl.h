#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles the test support for a Mac target: the kernel's view of a
// process's arguments and environment, as the sysctl(3) manual page gives it.

#include <stddef.h>

extern "C" {
#define CTL_KERN 1
#define KERN_ARGMAX 8
#define KERN_PROCARGS2 49
int sysctl(int* name, unsigned int length, void* old, size_t* oldLength, void* replacement,
           size_t replacementLength);
}
