#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles the tests for a Mac target: forkpty, as its manual page gives it.

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

extern "C" {
pid_t forkpty(int* amaster, char* name, struct termios* termp, struct winsize* winp);
}
