#pragma once
// Stands in for the SDK header of this name (see mach_init.h).

#include <mach/mach_init.h>

extern "C" kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size);
