// The conformance program's command line.
#ifndef ERRTEXT_CONFORMANCE_OPTIONS_H
#define ERRTEXT_CONFORMANCE_OPTIONS_H

#include <windows.h>

#include <span>

#include "buffer.h"

// The codes there are: FormatMessage takes 16-bit message numbers from
// the system's table.
constexpr DWORD LAST_CODE = 65535;

struct Options {
	DWORD dwFirst = 0;
	DWORD dwLast = 20000;
	bool bEveryCode = false;
	LONG cWorkers = 4;
	DWORD dwTimeoutSeconds = 60;
	bool bWriteSystem = false;
	// A check that the options ask for and that cannot run fails.
	bool bNoSkip = false;
	WideText Module;
	WideText Errtext;
};

// False, after a line naming the wrong argument and the usage lines on
// standard error, when the command line is not one the program takes.
bool ParseOptions(std::span<wchar_t *const> Args, Options &Into);

// A path as Windows names it.  Under Wine a caller on the host may give a
// host path, which Wine itself turns into its drive letter's.
bool WindowsPath(LPCWSTR szGiven, WideText &Path);

#endif
