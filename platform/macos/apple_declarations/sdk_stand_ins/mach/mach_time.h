#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles the test support for a Mac target: the ratio that turns Mach
// time units (what proc_pid_rusage reports) into nanoseconds.

#include <mach/mach_init.h>
#include <stdint.h>

extern "C" {
struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;
kern_return_t mach_timebase_info(mach_timebase_info_t info);
}
