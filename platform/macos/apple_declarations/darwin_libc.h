#pragma once
// Darwin's extensions to the POSIX headers that the shared sources use,
// declared from Apple's public documentation (the posix_spawn manual pages).
// Only scripts/check-macos includes this, ahead of every source, so that
// Debian's C library headers, which stand in for the SDK's there, also take
// the sources' Darwin branches. A Mac build never sees it.

#include <fcntl.h>
#include <spawn.h>

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif

#ifndef O_EVTONLY
#define O_EVTONLY 0x00008000
#endif

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions,
                                                      int fd);
