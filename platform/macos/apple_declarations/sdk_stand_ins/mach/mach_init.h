#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles GoogleTest for a Mac target: the Mach types and the task port
// GoogleTest's thread count uses, as Apple's kernel documentation gives them.

#include <stdint.h>

extern "C" {
typedef unsigned int mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t thread_t;
typedef mach_port_t thread_act_t;
typedef thread_act_t* thread_act_array_t;
typedef mach_port_t vm_map_t;
typedef unsigned int mach_msg_type_number_t;
typedef int kern_return_t;
typedef uintptr_t vm_address_t;
typedef uintptr_t vm_size_t;
#define KERN_SUCCESS 0

extern mach_port_t mach_task_self_;
#define mach_task_self() mach_task_self_
}
