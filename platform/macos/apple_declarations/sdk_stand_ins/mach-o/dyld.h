#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles the stand-in backend for a Mac target: the path the main
// executable was started by, as the dyld(3) manual page gives it.

#include <stdint.h>

extern "C" {
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
}
