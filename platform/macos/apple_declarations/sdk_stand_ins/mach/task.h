#pragma once
// Stands in for the SDK header of this name (see mach_init.h).

#include <mach/mach_init.h>

extern "C" kern_return_t task_threads(task_t task, thread_act_array_t* threads,
                                      mach_msg_type_number_t* count);
