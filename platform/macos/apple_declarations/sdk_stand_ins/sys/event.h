#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles the stand-in backend for a Mac target: a kernel queue of vnode
// events, as the kqueue(2) manual page gives it. The values only have to be
// distinct here: what is built against this header never runs.

#include <stdint.h>
#include <time.h>

extern "C" {
struct kevent {
  uintptr_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void* udata;
};

#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent* __kevp = (kevp);    \
    __kevp->ident = (a);               \
    __kevp->filter = (b);              \
    __kevp->flags = (c);               \
    __kevp->fflags = (d);              \
    __kevp->data = (e);                \
    __kevp->udata = (f);               \
  } while (0)

#define EVFILT_READ (-1)
#define EVFILT_VNODE (-4)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ENABLE 0x0004
#define EV_CLEAR 0x0020
#define EV_ERROR 0x4000

#define NOTE_DELETE 0x00000001
#define NOTE_WRITE 0x00000002
#define NOTE_EXTEND 0x00000004
#define NOTE_ATTRIB 0x00000008
#define NOTE_LINK 0x00000010
#define NOTE_RENAME 0x00000020
#define NOTE_REVOKE 0x00000040

int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist,
           int nevents, const struct timespec* timeout);
}
