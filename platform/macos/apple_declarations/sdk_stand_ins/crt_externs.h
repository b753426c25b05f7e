#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles GoogleTest for a Mac target: the process's environment and
// its arguments, as GoogleTest reads them on macOS.

extern "C" {
char*** _NSGetEnviron(void);
int* _NSGetArgc(void);
char*** _NSGetArgv(void);
}
