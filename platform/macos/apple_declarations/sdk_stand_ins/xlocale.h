#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles libc++'s headers for a Mac target over Debian's C library: the
// character-class masks of Darwin's ctype tables and the locale-taking
// functions libc++'s inline code calls, as the BSD manual pages document
// them. Debian's ctype.h makes the *_l classifiers macros over glibc's own
// tables; Darwin has them as functions.

#include <ctype.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#undef isalnum_l
#undef isalpha_l
#undef isblank_l
#undef iscntrl_l
#undef isdigit_l
#undef isgraph_l
#undef islower_l
#undef isprint_l
#undef ispunct_l
#undef isspace_l
#undef isupper_l
#undef isxdigit_l
#undef tolower_l
#undef toupper_l

#define _CTYPE_A 0x00000100L
#define _CTYPE_C 0x00000200L
#define _CTYPE_D 0x00000400L
#define _CTYPE_G 0x00000800L
#define _CTYPE_L 0x00001000L
#define _CTYPE_P 0x00002000L
#define _CTYPE_S 0x00004000L
#define _CTYPE_U 0x00008000L
#define _CTYPE_X 0x00010000L
#define _CTYPE_B 0x00020000L
#define _CTYPE_R 0x00040000L

extern "C" {
size_t ___mb_cur_max_l(locale_t locale);
#define MB_CUR_MAX_L(locale) (___mb_cur_max_l(locale))
int sscanf_l(const char* string, locale_t locale, const char* format, ...);
int snprintf_l(char* buffer, size_t size, locale_t locale, const char* format, ...);
int asprintf_l(char** result, locale_t locale, const char* format, ...);
}
