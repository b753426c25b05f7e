#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles libuv's headers for a Mac target (see mach_init.h).

#include <mach/mach_init.h>
