// Reading the conformance program's command line into its options.
#ifndef ERRTEXT_CONFORMANCE_PARSE_OPTIONS_H
#define ERRTEXT_CONFORMANCE_PARSE_OPTIONS_H

#include <windows.h>

#include <span>

#include "base/buffer.h"
#include "base/options.h"

// False, after a line naming the wrong argument and the usage line on
// standard error, when the command line is not one the program takes.
// Given --help, the usage on standard output, and the process exits 0.
bool ParseOptions(std::span<wchar_t *const> Args, Options &Into);

// A path as Windows names it.  Under Wine a caller on the host may give a
// host path, which Wine itself turns into its drive letter's.
bool WindowsPath(LPCWSTR szGiven, WideText &Path);

#endif
