// Stands between libc++'s wchar.h and Debian's when scripts/check-macos
// compiles for a Mac target. libc++ asks glibc for its const-correct C++
// overloads of wcsstr and its kin, which glibc declares as asm labels spelled
// without the leading underscore Mach-O symbols take; without them glibc
// declares the plain C functions that libSystem exports.
// (No include guard: the C library's own header has one and wants to be
// reached for each of its parts.)

#undef __CORRECT_ISO_CPP_WCHAR_H_PROTO
#include_next <wchar.h>
