#pragma once
// Darwin's extensions to the POSIX headers that the shared sources use,
// declared from Apple's public documentation (the posix_spawn manual pages),
// and what Debian's C library headers need to stand in for the SDK's: only
// scripts/check-macos includes this, ahead of every source, so that those
// headers also take the sources' Darwin branches and the objects name the
// symbols libSystem exports. A Mac build never sees it.

// Debian's string.h and wchar.h give C++ the const-correct overloads of
// strchr and its kin as asm labels spelled without the leading underscore
// Mach-O symbols take; told that clang is too old for them, they declare the
// C functions, and libc++ adds the overloads as on a Mac.
#include <sys/cdefs.h>
#undef __glibc_clang_prereq
#define __glibc_clang_prereq(major, minor) 0

// Darwin's ctype functions are libSystem's; Debian's inline versions read
// glibc's own tables.
#define __NO_CTYPE 1

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif

#ifndef O_EVTONLY
#define O_EVTONLY 0x00008000
#endif

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd);

// Darwin's struct stat names its times st_atimespec, st_mtimespec and
// st_ctimespec (the stat(2) manual page), where Debian's names them st_*tim.
#define st_atimespec st_atim
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim

// Darwin's errno is the thread's slot that __error() returns; Debian's
// header would name glibc's __errno_location, which libSystem lacks.
#undef errno
extern "C" int* __error(void);
#define errno (*__error())
