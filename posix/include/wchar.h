// The host's <wchar.h> plus the Windows runtime's _wtoi, which the C
// library here lacks.
#ifndef ERRTEXT_POSIX_WCHAR_H
#define ERRTEXT_POSIX_WCHAR_H

// #include_next is an extension; this header stands in for a system one.
#pragma GCC system_header
#include_next <wchar.h>

extern "C" {

int _wtoi(const wchar_t *str);

} // extern "C"

#endif
