// The host's <wchar.h> plus the two Windows runtime functions errtext
// calls, which the C library here lacks.
#ifndef ERRTEXT_POSIX_WCHAR_H
#define ERRTEXT_POSIX_WCHAR_H

// #include_next is an extension; this header stands in for a system one.
#pragma GCC system_header
#include_next <wchar.h>

#include <stdio.h>

extern "C" {

int _wtoi(const wchar_t *str);
int fwprintf_s(FILE *stream, const wchar_t *format, ...);

} // extern "C"

#endif
