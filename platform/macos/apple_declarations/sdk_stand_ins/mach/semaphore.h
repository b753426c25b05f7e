#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles libuv's headers for a Mac target: the Mach semaphore libuv's
// structures hold.

#include <mach/mach_init.h>

typedef mach_port_t semaphore_t;
